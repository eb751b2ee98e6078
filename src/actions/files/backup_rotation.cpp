// backup_rotation: a new timestamped copy of a folder, then the oldest `backup_*` copies beyond
// the count deleted. Errors reach the registry; nothing is deleted unless the new copy is
// complete.
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>

#include "actions/common/file_tree.hpp"
#include "actions/common/path_helpers.hpp"
#include "actions/files/file_actions.hpp"
#include "storage/logger.hpp"
#include "util/control_chars.hpp"
#include "util/json.hpp"
#include "util/terminal.hpp"
#include "util/time_text.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// The copies: real sub-folders (never links) whose names begin with "backup_", by name.
std::vector<std::string> backup_copies(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("backup_")) continue;
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

ActionResult actions::backup_rotation(const ActionSettings& settings, ActionContext&,
                                      StateManager&) {
  const std::string source_text = settings.get_string("source_folder");
  const std::string backups_text = settings.get_string("backup_folder");
  const std::int64_t keep = settings.get_int("keep_daily", 7);
  if (source_text.empty() || backups_text.empty())
    return ActionResult::failure("source_folder and backup_folder are required");
  const fs::path source = resolve_path(source_text);
  const fs::path backups = resolve_path(backups_text);
  std::error_code ec;
  if (!fs::exists(source, ec))
    return ActionResult::failure(fmt::format("Source folder does not exist: {}", source.string()));
  fs::create_directories(backups);

  print_line();
  print_line("  💾 Backup Rotation");
  print_line();
  const std::string name = "backup_" + local_strftime(Clock::now(), "%Y%m%d_%H%M%S");
  print_line(fmt::format("  Creating backup: {}", name));
  // Backups kept inside the folder they copy are not copied again into every new backup.
  WalkExclusions excluded;
  if (lies_inside(backups, source)) excluded.add(backups);
  const fs::path new_backup = backups / name;
  copy_tree_as_new(source, new_backup, excluded);
  logger().info("Created backup {} of {}", new_backup.string(), source.string());

  std::vector<std::string> copies = backup_copies(backups);
  std::size_t kept = copies.size();
  std::size_t deleted = 0;
  if (keep >= 1 && copies.size() > static_cast<std::size_t>(keep)) {
    kept = static_cast<std::size_t>(keep);
    for (std::size_t i = 0; i + kept < copies.size(); ++i) {
      remove_tree(backups / copies[i]);
      logger().info("Deleted old backup {}", (backups / copies[i]).string());
      print_line(fmt::format("  🗑️  Deleted old backup: {}", escape_control_chars(copies[i])));
      ++deleted;
    }
  }

  print_line();
  print_line(fmt::format("  ✓ Created backup: {}", name));
  print_line(fmt::format("  ✓ Keeping {} backup(s)", kept));
  Json data = Json::object();
  data["new_backup"] = new_backup.string();
  data["kept_backups"] = kept;
  data["deleted_backups"] = deleted;
  return ActionResult::ok(fmt::format("Created backup, keeping {} backup(s)", kept), data);
}

}  // namespace pavix
