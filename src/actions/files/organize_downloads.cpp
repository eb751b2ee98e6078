// organize_downloads: a one-level tidy-up of the Downloads folder into type and month folders,
// previewing unless told otherwise.
#include <fmt/format.h>

#include <algorithm>
#include <ctime>

#include "actions/common/file_selection.hpp"
#include "actions/common/file_times.hpp"
#include "actions/common/path_helpers.hpp"
#include "actions/files/file_actions.hpp"
#include "actions/files/organize_common.hpp"
#include "util/control_chars.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"
#include "util/terminal.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// Built once, on first use. An extension listed in none of these rows falls to "Other" in the loop
// below; lookups take the lower-cased extension, so "Photo.PNG" goes to Images.
const organize::CategoryTable& downloads_table() {
  static const organize::CategoryTable table({
      {"Documents", {".pdf", ".doc", ".docx", ".txt", ".xlsx", ".pptx"}},
      {"Images", {".jpg", ".jpeg", ".png", ".gif", ".bmp", ".svg"}},
      {"Videos", {".mp4", ".mov", ".avi", ".mkv", ".webm"}},
      {"Audio", {".mp3", ".wav", ".aac", ".flac", ".m4a"}},
      {"Archives", {".zip", ".rar", ".7z", ".tar", ".gz"}},
      {"Code", {".py", ".js", ".java", ".cpp", ".html", ".css"}},
  });
  return table;
}

// "YYYY-MM" of the file's modification time, in local time.
std::string month_of(const fs::path& file) {
  const std::time_t seconds = read_file_times(file).modified.tv_sec;
  std::tm local{};
  // The Error thrown here is caught in the loop, so a date that cannot be converted fails only
  // this file.
  if (!::localtime_r(&seconds, &local)) throw Error("cannot convert the file's date");
  // tm_year counts from 1900 and tm_mon from 0, hence the two shifts.
  return fmt::format("{:04}-{:02}", local.tm_year + 1900, local.tm_mon + 1);
}

// The regular files lying directly in the folder, by name.
std::vector<fs::path> direct_files(const fs::path& folder) {
  // The "*" pattern reads one level only, so sub-folders, including category folders made by an
  // earlier run, are never descended into; sorting gives the preview and the live run the same
  // name order.
  std::vector<fs::path> files = unique_regular_files(glob_one_pattern(folder, "*"));
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

ActionResult actions::organize_downloads(const ActionSettings& settings, ActionContext&,
                                         StateManager& state) {
  // Reads the files lying directly in the folder in name order, picks each one's target folder
  // from its category and the scheme, and in a live run moves it there through the placer; a dry
  // run only lists where each file would go.
  const fs::path folder = resolve_path(settings.get_string("downloads_folder", "~/Downloads"));
  // "type" sorts into category folders, "date" into month folders, and any other value nests a
  // month folder inside the category folder.
  const std::string scheme = settings.get_string("organization_scheme", "type");
  // Previewing is the default, so files move only when dry_run is set to false.
  const bool dry_run = settings.get_bool("dry_run", true);
  if (auto problem = organize::folder_problem(folder, "Downloads folder"))
    return ActionResult::failure(*problem);

  print_line();
  print_line("  📂 Downloads Organizer");
  print_line(dry_run ? "  [DRY RUN]" : "  [LIVE]");
  print_line();

  // The placer records each move for undo and creates a missing target folder with its parents.
  organize::FilePlacer placer(state, /*move=*/true);
  Json files = Json::array();
  FileBatch failures;
  for (const fs::path& file : direct_files(folder)) {
    // Only a live run can be stopped between files; a preview always lists every file.
    if (!dry_run && failures.should_stop()) break;
    const std::string name = file.filename().string();
    const std::string shown = escape_control_chars(name);
    const std::string* found = downloads_table().find(organize::extension_of(file));
    // The category is computed and reported under every scheme, including "date", whose target
    // does not use it.
    const std::string category = found ? *found : "Other";
    try {
      // month_of runs inside the try, so a file whose time cannot be read fails on its own without
      // ending the loop.
      const fs::path target = scheme == "type"   ? folder / category
                              : scheme == "date" ? folder / month_of(file)
                                                 : folder / category / month_of(file);
      if (!dry_run) placer.place(file, target);
      // The record is added only after place returns, so a file that failed is counted under
      // "failed" and not in "files".
      files.push_back(
          Json{{"file", name}, {"category", category}, {"destination", target.string()}});
      print_line(fmt::format("  {} → {}/", shown, category));
    } catch (const std::exception& e) {
      failures.failed(file, "organize", e);
      print_line(fmt::format("  ✗ Failed: {} - {}", shown, escape_control_chars(e.what())));
    }
  }

  // With 10 files of which 2 fail in a live run, this gives "Organized 8 file(s), 2 failed".
  std::string message =
      fmt::format("{} {} file(s)", dry_run ? "Would organize" : "Organized", files.size());
  if (failures.failed_count() > 0) message += fmt::format(", {} failed", failures.failed_count());
  message += failures.stop_note();
  Json data = Json::object();
  data["organized_count"] = files.size();
  data["files"] = std::move(files);
  data["failed"] = failures.failed_count();
  data["failed_files"] = failures.failed_files();
  data["dry_run"] = dry_run;
  if (failures.interrupted()) data["interrupted"] = true;
  // Success needs no failure and no stop; a preview can still fail on a file whose month cannot be
  // read.
  return ActionResult(failures.failed_count() == 0 && !failures.stopped(), message, data);
}

}  // namespace pavix
