// find_and_replace_in_files: a literal text replaced in every matching file of a tree. A file is
// rewritten only when something changed, through a temporary file renamed over it (keeping its
// mode), so that an interrupted run leaves each file either as it was or wholly replaced. Links
// are passed over: nothing is ever written through one, and a <name>.bak backup replaces
// whatever held that name (a link included) rather than writing into it.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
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
#include "util/parallel.hpp"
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

// Replaces in one file and returns how many occurrences there were; a file with none is left
// untouched. The backup is made first, so a file is never changed without it.
std::size_t replace_in_file(const fs::path& path, const struct stat& found,
                            const LiteralReplacer& replacer, const std::string& replace,
                            bool backup) {
  const std::string text = read_regular_text(path, found);
  std::size_t count = 0;
  const std::string changed = replacer.replace_all(text, replace, count);
  if (count == 0) return 0;
  if (backup) copy_file_replacing(path, fs::path(path.string() + ".bak"));
  AtomicFileWriter writer(path);
  writer.write(changed);
  writer.commit();
  return count;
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

  // A file listed twice (two patterns, or two names of one file) is changed once; links and
  // anything else that is no regular file are passed over.
  std::vector<fs::path> files;
  std::vector<struct stat> found;
  std::unordered_set<FileId, FileIdHash> seen;
  for (const fs::path& path : matches) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!seen.insert(FileId{st.st_dev, st.st_ino}).second) continue;
    files.push_back(path);
    found.push_back(st);
  }

  // Files are changed on several threads, since most of the time goes into waiting for each
  // new file to reach the disk; what is logged and recorded follows the files' order.
  struct Outcome {
    std::size_t count = 0;
    std::string error;
  };
  std::vector<Outcome> outcomes(files.size());
  parallel_for(
      files.size(),
      [&]() -> IndexTask {
        return [&](std::size_t i) {
          if (stop_requested()) return;
          try {
            outcomes[i].count = replace_in_file(files[i], found[i], replacer, replace, backup);
          } catch (const std::exception& e) {
            outcomes[i].error = e.what();
          }
        };
      },
      std::min(4 * available_processors(), 16u));

  Json modified = Json::array();
  std::size_t total = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!outcomes[i].error.empty()) {
      logger().error("Error processing {}: {}", files[i].string(), outcomes[i].error);
    } else if (outcomes[i].count != 0) {
      modified.push_back(files[i].string());
      total += outcomes[i].count;
      logger().info("Replaced {} occurrences in {}", outcomes[i].count,
                    files[i].filename().string());
    }
  }

  const std::size_t changed_files = modified.size();
  Json data = Json::object();
  data["modified_files"] = std::move(modified);
  data["total_replacements"] = total;
  return ActionResult::ok(fmt::format("Replaced '{}' with '{}' in {} files ({} total replacements)",
                                      find, replace, changed_files, total),
                          std::move(data));
}

}  // namespace pavix
