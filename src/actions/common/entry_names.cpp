/*
 * Checks that an outside name can name a single entry in a folder, and uses lstat to tell what a
 * path itself is.
 */
#include "actions/common/entry_names.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "util/utf8.hpp"

namespace pavix {

std::optional<std::string> entry_name_problem(std::string_view name) {
  if (name.empty()) return "is empty";
  if (name == "." || name == "..") return "names a folder itself ('.' or '..')";
  if (name.find('/') != std::string_view::npos) return "holds a '/'";
  std::size_t i = 0;
  char32_t c = 0;
  while (i < name.size()) {
    // Rejects C0 controls (NUL included), DEL and the C1 range 0x80–0x9F.
    if (next_code_point(name, i, c) && (c < 0x20 || (c >= 0x7F && c <= 0x9F))) {
      return c == 0 ? "holds a NUL character" : "holds a control character";
    }
  }
  return std::nullopt;
}

EntryKind entry_kind(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // Any lstat failure other than ENOENT, a permission error for one, counts as other, not
    // missing.
    return errno == ENOENT ? EntryKind::missing : EntryKind::other;
  }
  return S_ISDIR(st.st_mode) ? EntryKind::plain_folder : EntryKind::other;
}

}  // namespace pavix
