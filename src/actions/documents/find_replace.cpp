// find_and_replace_in_files: a literal text replaced in every matching file of a tree. A file is
// rewritten only when something changed, through a temporary file renamed over it (keeping its
// mode), so that an interrupted run leaves each file either as it was or wholly replaced. Links
// are passed over: nothing is ever written through one, and a <name>.bak backup replaces
// whatever held that name (a link included) rather than writing into it.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <unordered_set>

#include "actions/common/file_rules.hpp"
#include "actions/common/file_selection.hpp"
#include "actions/common/path_helpers.hpp"
#include "actions/documents/text_actions.hpp"
#include "engine/stop_flag.hpp"
#include "storage/logger.hpp"
#include "util/atomic_file.hpp"
#include "util/errors.hpp"
#include "util/file_io.hpp"
#include "util/json.hpp"
#include "util/literal_replace.hpp"
#include "util/system_error.hpp"
#include "util/unique_fd.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// The file's text, read without following a link (the file must still be the regular file the
// search found), checked to be UTF-8.
std::string read_regular_text(const fs::path& path, const struct stat& found) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
  if (!fd) throw_system_failure("open", path, errno);
  struct stat now {};
  if (::fstat(fd.get(), &now) != 0) throw_system_failure("read the status of", path, errno);
  if (!S_ISREG(now.st_mode) || now.st_dev != found.st_dev || now.st_ino != found.st_ino) {
    throw Error(fmt::format("{} changed while it was being read", path.string()));
  }
  std::string text = read_open_file(fd.get(), path);
  check_utf8_text(text, path);
  return text;
}

}  // namespace

ActionResult actions::find_and_replace_in_files(const ActionSettings& settings, ActionContext&,
                                                StateManager&) {
  const std::string folder_text = settings.get_string("folder");
  const std::string find = settings.get_string("find");
  if (folder_text.empty() || find.empty() || settings.find("replace").is_null()) {
    return ActionResult::failure("folder, find, and replace are required");
  }
  const std::string replace = settings.get_string("replace");
  const std::string patterns = settings.get_string("file_pattern", "*");
  const bool case_sensitive = settings.get_bool("case_sensitive", true);
  const bool backup = settings.get_bool("backup", false);

  const fs::path folder = resolve_path(folder_text);
  std::error_code ec;
  if (!fs::exists(folder, ec)) return ActionResult::failure("Folder not found: " + folder.string());
  const std::vector<fs::path> matches = glob_with_patterns(folder, patterns, true);
  if (matches.empty()) {
    return ActionResult::failure("No files found matching pattern: " + patterns);
  }
  const LiteralReplacer replacer(find, case_sensitive);

  Json modified = Json::array();
  std::size_t total = 0;
  // A file listed twice (two patterns, or two names of one file) is changed once.
  std::unordered_set<FileId, FileIdHash> seen;
  for (const fs::path& path : matches) {
    if (stop_requested()) break;
    struct stat found {};
    if (::lstat(path.c_str(), &found) != 0 || !S_ISREG(found.st_mode)) continue;
    if (!seen.insert(FileId{found.st_dev, found.st_ino}).second) continue;
    try {
      const std::string text = read_regular_text(path, found);
      std::size_t count = 0;
      const std::string changed = replacer.replace_all(text, replace, count);
      if (count == 0) continue;
      if (backup) copy_file_replacing(path, fs::path(path.string() + ".bak"));
      AtomicFileWriter writer(path);
      writer.write(changed);
      writer.commit();
      modified.push_back(path.string());
      total += count;
      logger().info("Replaced {} occurrences in {}", count, path.filename().string());
    } catch (const std::exception& e) {
      logger().error("Error processing {}: {}", path.string(), e.what());
    }
  }

  const std::size_t files = modified.size();
  Json data = Json::object();
  data["modified_files"] = std::move(modified);
  data["total_replacements"] = total;
  return ActionResult::ok(fmt::format("Replaced '{}' with '{}' in {} files ({} total replacements)",
                                      find, replace, files, total),
                          std::move(data));
}

}  // namespace pavix
