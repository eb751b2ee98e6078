// analyze_disk_space and monitor_disk_space: the usage of the volume holding a folder, and the
// largest folders and files directly inside it.
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "actions/common/parallel_walk.hpp"
#include "actions/common/path_helpers.hpp"
#include "actions/common/tree_size.hpp"
#include "actions/files/file_actions.hpp"
#include "actions/files/system_figures.hpp"
#include "storage/logger.hpp"
#include "util/display_form.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"
#include "util/number_text.hpp"
#include "util/system_error.hpp"
#include "util/terminal.hpp"
#include "util/unique_fd.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// Sizes are shown in powers of 1024: 1073741824 is 1024³ bytes and 1048576 is 1024², so 5368709120
// bytes show as 5.00 GB.
constexpr double kGigabyte = 1073741824.0;
constexpr double kMegabyte = 1048576.0;

// The volume's figures in GB (2 decimals) and its used share (1 decimal).
struct VolumeReport {
  double total_gb = 0;
  double used_gb = 0;
  double free_gb = 0;
  double percent_used = 0;
};

// The usage is read once. The percentage comes from the unrounded byte counts, so rounding the GB
// figures never shifts it: 250 GiB used of 1000 GiB gives 25.0.
VolumeReport volume_report(const fs::path& path) {
  const VolumeUsage usage = read_volume_usage(path);
  return VolumeReport{
      round_to(static_cast<double>(usage.total) / kGigabyte, 2),
      round_to(static_cast<double>(usage.used) / kGigabyte, 2),
      round_to(static_cast<double>(usage.free) / kGigabyte, 2),
      round_to(percent_of(static_cast<double>(usage.used), static_cast<double>(usage.total)), 1)};
}

// A folder or file directly inside the analysed folder, with the bytes it holds.
struct SizedItem {
  std::string name;
  std::uintmax_t bytes = 0;
};

// The direct entries of a folder: its sub-folders (not links to folders) and its regular files
// with their sizes. Entries whose figures cannot be read are logged and passed over.
struct DirectEntries {
  std::vector<std::string> folders;
  std::vector<SizedItem> files;
};

DirectEntries read_direct_entries(const fs::path& folder) {
  // O_DIRECTORY makes the open fail on anything but a folder, and O_CLOEXEC keeps the descriptor
  // out of child processes.
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) throw_system_failure("read the folder", folder, errno);
  // The UniqueFd still owns the descriptor here, so it closes it if fdopendir fails. Once the DIR
  // exists, closedir closes the descriptor, which is why ownership is released only after this
  // check.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd.get()), &::closedir);
  if (!dir) throw_system_failure("read the folder", folder, errno);
  // This descriptor stays valid for as long as `dir` lives. fstatat uses it, so each name is
  // looked up inside the folder that was opened, not through its path again.
  const int dir_fd = fd.release();
  DirectEntries entries;
  for (;;) {
    // readdir returns null both at the end and on error, and only a non-zero errno tells the two
    // apart, so errno is cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) throw_system_failure("read the folder", folder, errno);
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat figures {};
    // With AT_SYMLINK_NOFOLLOW a link reports itself rather than its target. A link to a folder is
    // then neither S_ISDIR nor S_ISREG and is passed over below.
    if (::fstatat(dir_fd, entry->d_name, &figures, AT_SYMLINK_NOFOLLOW) != 0) {
      // The entry was removed between readdir and fstatat; it is skipped without a warning.
      if (errno == ENOENT) continue;
      // d_type can be DT_UNKNOWN on some file systems, so the word "directory" appears only when
      // readdir reported it.
      logger().warning("Error scanning {} {}: {}", entry->d_type == DT_DIR ? "directory" : "file",
                       (folder / name).string(), system_error_text(errno));
      continue;
    }
    if (S_ISDIR(figures.st_mode)) {
      entries.folders.push_back(name);
    } else if (S_ISREG(figures.st_mode)) {
      entries.files.push_back(SizedItem{name, static_cast<std::uintmax_t>(figures.st_size)});
    }
  }
  return entries;
}

// Each sub-folder with the bytes of its whole tree, all measured together on the machine's
// processors. A sub-folder that cannot be read is logged and left out; one with unreadable
// parts keeps the size of what could be read, and the log names the parts.
std::vector<SizedItem> measure_folders(const fs::path& folder,
                                       const std::vector<std::string>& names) {
  std::vector<fs::path> roots;
  for (const auto& name : names) roots.push_back(folder / name);
  // The loop below indexes `sizes` by the position of each name, so it relies on one TreeSize per
  // root, in the order of `roots`.
  const std::vector<TreeSize> sizes = measure_trees(roots, parallel_walk_threads());
  std::vector<SizedItem> measured;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const TreeSize& size = sizes[i];
    if (size.failure) {
      logger().warning("Error scanning directory {}: {}", roots[i].string(), *size.failure);
      continue;
    }
    for (const std::string& problem : size.problems) {
      logger().warning("Error scanning directory {}: {}", roots[i].string(), problem);
    }
    // `problems` holds only some of the messages, while problem_count counts them all. A count of
    // 12 with 5 listed adds one line saying 7 more.
    if (size.problem_count > size.problems.size()) {
      logger().warning("Error scanning directory {}: {} more parts could not be read",
                       roots[i].string(), size.problem_count - size.problems.size());
    }
    measured.push_back(SizedItem{names[i], size.bytes});
  }
  return measured;
}

// The items of at least `min_size_mb`, largest first (by name among equals), the first `top_n`.
std::vector<SizedItem> largest(std::vector<SizedItem> items, double min_size_mb,
                               std::int64_t top_n) {
  // The limit is compared in MB before sorting: with min_size_mb of 1, a file of 1048575 bytes is
  // dropped. A limit of 0 or less keeps everything.
  std::erase_if(items, [&](const SizedItem& item) {
    return static_cast<double>(item.bytes) / kMegabyte < min_size_mb;
  });
  std::sort(items.begin(), items.end(), [](const SizedItem& a, const SizedItem& b) {
    return a.bytes != b.bytes ? a.bytes > b.bytes : a.name < b.name;
  });
  // analyze has already clamped top_n to at least 0, so the cast cannot wrap; a top_n of 0 empties
  // the list.
  if (items.size() > static_cast<std::size_t>(top_n)) items.resize(static_cast<std::size_t>(top_n));
  return items;
}

Json size_record(const fs::path& folder, const SizedItem& item, const char* type) {
  // The GB figure is derived from the unrounded MB: 1610612736 bytes are 1536 MB, which gives 1.5
  // GB.
  const double megabytes = static_cast<double>(item.bytes) / kMegabyte;
  return Json{{"name", item.name},
              {"path", (folder / item.name).string()},
              {"size_mb", round_to(megabytes, 2)},
              {"size_gb", round_to(megabytes / 1024.0, 2)},
              {"type", type}};
}

// The heading "Top <n> Largest <what>:" and one numbered line per record, in GB from 1 GB on
// (as rounded) and in MB below.
void print_largest(std::string_view what, const Json& records) {
  // The heading counts the records actually shown, which can be fewer than top_n.
  print_line(fmt::format("  Top {} Largest {}:", records.size(), what));
  int i = 0;
  for (const Json& record : records) {
    const double gb = record["size_gb"].get<double>();
    const std::string name = record["name"].get<std::string>();
    // The test uses the rounded GB value, so 1023.996 MB, stored as 1.00 GB, prints in GB.
    if (gb >= 1.0) {
      print_line(fmt::format("    {}. {}: {:.2f} GB", ++i, name, gb));
    } else {
      print_line(fmt::format("    {}. {}: {:.2f} MB", ++i, name, record["size_mb"].get<double>()));
    }
  }
}

ActionResult analyze(const ActionSettings& settings) {
  const fs::path folder = resolve_path(settings.get_string("folder", "~"));
  // A negative top_n becomes 0, which lists nothing.
  const std::int64_t top_n = std::max<std::int64_t>(0, settings.get_int("top_n", 10));
  const bool include_subdirs = settings.get_bool("include_subdirs", true);
  const double min_size_mb = settings.get_number("min_size_mb", 1);

  std::error_code ec;
  // With the error_code overload, an error counts as "does not exist" rather than throwing, so an
  // unreachable folder gets the same message.
  if (!fs::exists(folder, ec)) {
    return ActionResult::failure(fmt::format("Folder does not exist: {}", folder.string()));
  }

  print_line();
  print_line(fmt::format("  Analyzing disk space for: {}", folder.string()));
  print_line("  This may take a moment...");
  print_line();

  // The volume is read before any scanning. If the reading fails, it throws to analyze_disk_space,
  // and nothing below runs.
  const VolumeReport volume = volume_report(folder);
  print_line("  Disk Space Overview:");
  print_line(fmt::format("    Total:     {} GB", grouped_fixed(volume.total_gb, 2)));
  print_line(fmt::format("    Used:      {} GB ({:.1f}%)", grouped_fixed(volume.used_gb, 2),
                         volume.percent_used));
  print_line(fmt::format("    Available: {} GB", grouped_fixed(volume.free_gb, 2)));
  print_line();

  Json folders = Json::array();
  Json files = Json::array();
  if (include_subdirs) {
    print_line("  Scanning folders and files...");
    DirectEntries entries = read_direct_entries(folder);
    // Every sub-folder is measured in full before min_size_mb filters the results, so a higher
    // limit does not shorten the scan.
    for (const auto& item : largest(measure_folders(folder, entries.folders), min_size_mb, top_n))
      folders.push_back(size_record(folder, item, "folder"));
    for (const auto& item : largest(std::move(entries.files), min_size_mb, top_n))
      files.push_back(size_record(folder, item, "file"));
    print_line();
    print_largest("Folders", folders);
    print_line();
    print_largest("Files", files);
    print_line();
  } else {
    // A root such as "/" has an empty filename, so the whole path is shown instead.
    const std::string name =
        folder.filename().empty() ? folder.string() : folder.filename().string();
    print_line(fmt::format("  Scanning files in {}...", name));
    DirectEntries entries = read_direct_entries(folder);
    for (const auto& item : largest(std::move(entries.files), min_size_mb, top_n))
      files.push_back(size_record(folder, item, "file"));
    print_line();
    print_largest("Files", files);
    print_line();
  }

  Json data = Json::object();
  data["disk_total_gb"] = volume.total_gb;
  data["disk_used_gb"] = volume.used_gb;
  data["disk_free_gb"] = volume.free_gb;
  data["disk_percent_used"] = volume.percent_used;
  data["largest_folders"] = folders;
  data["largest_files"] = files;
  // `data` holds the folders first, then the files. `found` counts both, so it can reach twice
  // top_n.
  Json items = folders;
  for (const Json& file : files) items.push_back(file);
  const std::size_t found = items.size();
  data["data"] = std::move(items);
  data["analyzed_path"] = folder.string();
  return ActionResult::ok(
      fmt::format("Disk analysis complete: {:.2f} GB available, found {} large items",
                  volume.free_gb, found),
      std::move(data));
}

}  // namespace

ActionResult actions::analyze_disk_space(const ActionSettings& settings, ActionContext&,
                                         StateManager&) {
  // Any exception from analyze, including a folder that cannot be read, becomes a failure result,
  // and its trace is logged.
  try {
    return analyze(settings);
  } catch (const std::exception& e) {
    const std::string message = fmt::format("Failed to analyze disk space: {}", e.what());
    logger().error_with_trace(message, e);
    return ActionResult::failure(message);
  }
}

ActionResult actions::monitor_disk_space(const ActionSettings& settings, ActionContext&,
                                         StateManager&) {
  const fs::path path = resolve_path(settings.get_string("path", "~"));
  const double threshold = settings.get_number("threshold_percent", 90);
  // The raw setting is kept beside the number so that the alert text and the data repeat it in the
  // form it was given (90 stays 90). The number serves only for the comparison.
  const Json threshold_value = settings.get("threshold_percent", 90);
  const bool send_alert = settings.get_bool("send_alert", false);
  const std::string alert_email = settings.get_string("alert_email");

  print_line();
  print_line("  💽 Disk Space Monitor");
  print_line();
  // A reading that fails (a path that does not exist) is the registry's to report.
  const VolumeReport volume = volume_report(path);
  print_line(fmt::format("  Total: {:.2f} GB", volume.total_gb));
  print_line(fmt::format("  Used: {:.2f} GB ({:.1f}%)", volume.used_gb, volume.percent_used));
  print_line(fmt::format("  Free: {:.2f} GB", volume.free_gb));

  // Judged on the percentage as shown, so that "90.0%" against 90 alerts.
  const bool triggered = volume.percent_used >= threshold;
  if (triggered) {
    print_line();
    print_line(
        fmt::format("  ⚠️  ALERT: Disk usage above {}%!", display_form(threshold_value)));
    // Only a line is printed here, and only when send_alert is set and an address is given.
    if (send_alert && !alert_email.empty()) {
      print_line(fmt::format("  📧 Sending alert to {}", alert_email));
    }
  }

  Json data = Json::object();
  data["total_gb"] = volume.total_gb;
  data["used_gb"] = volume.used_gb;
  data["free_gb"] = volume.free_gb;
  data["percent_used"] = volume.percent_used;
  data["alert_triggered"] = triggered;
  data["threshold"] = threshold_value;
  std::string message = fmt::format("Disk {:.1f}% full", volume.percent_used);
  if (triggered) message += " - ALERT!";
  // An alert still returns ok; the alert shows only in the message suffix and in alert_triggered.
  return ActionResult::ok(message, std::move(data));
}

}  // namespace pavix
