// compress_files and extract_archive: packing files into a zip or tar archive, and unpacking one
// safely.
#include <fmt/format.h>
#include <sys/stat.h>

#include <set>

#include "actions/common/file_rules.hpp"
#include "actions/common/file_selection.hpp"
#include "actions/common/path_helpers.hpp"
#include "actions/files/archive_output.hpp"
#include "actions/files/file_actions.hpp"
#include "formats/archive_extract.hpp"
#include "storage/logger.hpp"
#include "util/control_chars.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"
#include "util/terminal.hpp"
#include "util/text.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// Packs files into an archive and unpacks one. compress_files gathers Packed entries from the
// previous step's files, from a folder matched by a pattern, or from a single file. It gives each
// entry a distinct name through EntryNames and adds them to a PendingArchive, which is committed
// after the last add. extract_archive takes its archive from the previous step or from the
// settings and picks the destination folder. It chooses a reader by the lower-cased last suffix
// and leaves the unpacking to extract_archive_safely, reporting any special files it skipped.
struct Packed {
  // The name stored in the archive; it may include folder parts.
  std::string name;
  // The file on disk whose contents go into that entry.
  fs::path path;
};

// Entry names are kept apart: a second file of one name (the previous step's files come from
// many folders) is stored as `<stem>_<n><ext>`, so that unpacking loses neither.
class EntryNames {
 public:
  std::string claim(const std::string& wanted) {
    // The first file keeps its wanted name.
    if (used_.insert(wanted).second) return wanted;
    const std::size_t slash = wanted.rfind('/');
    // Only the last path part is renamed; the folder part, slash included, is kept in front.
    const std::string folder = slash == std::string::npos ? "" : wanted.substr(0, slash + 1);
    const std::string name = wanted.substr(folder.size());
    // A name with no suffix gets the number at its end, so "README" becomes "README_1".
    const std::string suffix = last_suffix(name);
    const std::string stem = name.substr(0, name.size() - suffix.size());
    // Numbers are tried from 1 upward until one is unused. A second "docs/report.pdf" becomes
    // "docs/report_1.pdf", and a third becomes "docs/report_2.pdf".
    for (unsigned long n = 1;; ++n) {
      std::string candidate = fmt::format("{}{}_{}{}", folder, stem, n, suffix);
      // Generated names are recorded as used too, so a later file actually named "report_1.pdf" is
      // itself moved on to another number.
      if (used_.insert(candidate).second) return candidate;
    }
  }

 private:
  std::set<std::string> used_;
};

// The files of a folder that the pattern matches (in the folder itself, or in its whole tree),
// under their paths relative to the folder's parent.
std::vector<Packed> folder_files(const fs::path& folder, const std::string& pattern,
                                 bool top_level_only) {
  std::vector<Packed> files;
  const fs::path top = folder.filename();
  for (const fs::path& path : glob_one_pattern(folder, pattern, !top_level_only)) {
    struct stat st {};
    // lstat leaves out links, including links to regular files, as well as anything that can no
    // longer be examined.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    files.push_back(Packed{entry_name(top, path.lexically_relative(folder)), path});
  }
  return files;
}

std::optional<ArchiveReaderKind> reader_for(const std::string& suffix) {
  if (suffix == ".zip") return ArchiveReaderKind::zip;
  // .bz2 and .xz (and their short forms) name the compressed tar archives that the tar reader
  // detects, just like .gz.
  for (const char* tar : {".tar", ".gz", ".tgz", ".bz2", ".tbz", ".tbz2", ".xz", ".txz"}) {
    if (suffix == tar) return ArchiveReaderKind::tar;
  }
  return std::nullopt;
}

// The archive named by the first of the previous step's entries; a failure message instead.
struct ArchiveSource {
  fs::path path;
  std::optional<std::string> error;
};
ArchiveSource archive_source(const ActionSettings& settings, const std::string& archive_text) {
  const Json data = settings.get("data");
  // The previous step's data is used only when use_previous_data is set and data is a non-empty
  // array; otherwise archive_file is required.
  if (settings.get_bool("use_previous_data") && data.is_array() && !data.empty()) {
    const Json& first = data.front();
    // Only the first entry counts. A falsy first entry is reported as an error rather than falling
    // back to archive_file.
    if (!is_truthy(first)) return {{}, "No files provided from previous action"};
    const std::string text = previous_entry_path(first);
    if (text.empty()) return {{}, "Could not extract archive path from previous data"};
    return {expand_previous_path(text), std::nullopt};
  }
  if (archive_text.empty()) return {{}, "Must specify 'archive_file'"};
  return {resolve_path(archive_text), std::nullopt};
}

}  // namespace

ActionResult actions::compress_files(const ActionSettings& settings, ActionContext&,
                                     StateManager&) {
  const std::string source_text = settings.get_string("source", "~/Documents");
  const std::string output_text = settings.get_string("output_file", "~/archive.zip");
  const std::string format_text = settings.get_string("format", "zip");
  const std::string pattern = settings.get_string("file_pattern", "*");
  const bool top_level_only = settings.get_bool("top_level_only");
  try {
    const fs::path output = resolve_path(output_text);
    // The output's folder is made before anything else, even when the action later fails.
    if (output.has_parent_path()) fs::create_directories(output.parent_path());

    std::vector<Packed> files;
    PreviousFiles previous = previous_data_files(settings);
    if (previous.used) {
      // Files from the previous step keep only their file names, so EntryNames is what keeps two
      // equal names apart.
      for (const fs::path& file : previous.files)
        files.push_back(Packed{file.filename().string(), file});
    } else {
      const fs::path source = resolve_path(source_text);
      std::error_code ec;
      if (!fs::exists(source, ec))
        return ActionResult::failure(fmt::format("Source does not exist: {}", source.string()));
      if (fs::is_directory(source, ec)) {
        files = folder_files(source, pattern, top_level_only);
      } else {
        // A single file is stored under its file name and read from its canonical path.
        files.push_back(Packed{source.filename().string(), fs::canonical(source)});
      }
    }
    // The format is checked only after the files have been gathered.
    const std::optional<ArchiveFormat> format = archive_format_named(format_text);
    if (!format)
      return ActionResult::failure(fmt::format("Unsupported archive format: {}", format_text));

    PendingArchive archive(output, *format);
    EntryNames names;
    for (const Packed& file : files) {
      // is_itself keeps the archive being written out of its own entries, for instance when the
      // output lies inside the source folder.
      if (!archive.is_itself(file.path)) archive.add(names.claim(file.name), file.path);
    }
    archive.commit();
    // The count comes from the archive, so files skipped by is_itself are not included.
    logger().info("Created {} archive {} with {} files", format_text, output.string(),
                  archive.entries());

    print_line();
    print_line(fmt::format("  📦 Archive saved to: {}", escape_control_chars(output.string())));
    Json data = Json::object();
    data["archive"] = output.string();
    data["format"] = format_text;
    data["files_added"] = archive.entries();
    return ActionResult::ok(fmt::format("Created {} archive with {} files → {}", format_text,
                                        archive.entries(), output.string()),
                            data);
  } catch (const std::exception& e) {
    // Any failure, from path resolution to commit, is logged with its trace and becomes a failure
    // result.
    logger().error_with_trace(fmt::format("Failed to create archive: {}", e.what()), e);
    return ActionResult::failure(fmt::format("Failed to create archive: {}", e.what()));
  }
}

ActionResult actions::extract_archive(const ActionSettings& settings, ActionContext&,
                                      StateManager&) {
  const std::string archive_text = settings.get_string("archive_file");
  const std::string destination_text = settings.get_string("destination");
  const bool create_folder = settings.get_bool("create_folder", true);
  try {
    const ArchiveSource source = archive_source(settings, archive_text);
    if (source.error) return ActionResult::failure(*source.error);
    const fs::path& archive = source.path;
    std::error_code ec;
    if (!fs::exists(archive, ec)) {
      return ActionResult::failure(
          fmt::format("Archive file does not exist: {}", archive.string()));
    }

    const std::string archive_name = archive.filename().string();
    const std::string suffix = last_suffix(archive_name);
    // By default the archive's own folder is the destination.
    fs::path destination =
        destination_text.empty() ? archive.parent_path() : resolve_path(destination_text);
    // create_folder adds a folder named after the archive minus its last suffix: "backup.zip"
    // gives "backup", and "photos.tar.gz" gives "photos.tar".
    if (create_folder) destination /= archive_name.substr(0, archive_name.size() - suffix.size());
    // An archive given by a bare file name has an empty parent, so without create_folder the
    // destination becomes the current folder.
    if (destination.empty()) destination = ".";
    fs::create_directories(destination);

    // The lookup uses the lower-cased suffix, so "DATA.ZIP" gets the zip reader while the folder
    // name keeps the original case.
    const std::optional<ArchiveReaderKind> kind = reader_for(ascii_lower(suffix));
    if (!kind) return ActionResult::failure(fmt::format("Unsupported archive format: {}", suffix));

    const ExtractReport report =
        extract_archive_safely(archive, *kind, destination, extract_limits_for(destination));
    logger().info("Extracted {} entries from {} into {}", report.entries, archive.string(),
                  destination.string());
    if (!report.skipped.empty()) {
      std::string list;
      for (const std::string& skipped : report.skipped)
        list += (list.empty() ? "" : ", ") + skipped;
      logger().warning("Skipped special files of {}: {}", archive.string(), list);
      print_line(fmt::format("  ⚠ Skipped {} special file(s): {}", report.skipped.size(), list));
    }
    Json data = Json::object();
    data["archive"] = archive.string();
    data["destination"] = destination.string();
    // This counts the entries the report gives, not the entries in the archive, so skipped special
    // files are not included.
    data["files_extracted"] = report.entries;
    return ActionResult::ok(fmt::format("Extracted {} files from {}", report.entries, archive_name),
                            data);
  } catch (const std::exception& e) {
    logger().error_with_trace(fmt::format("Failed to extract archive: {}", e.what()), e);
    return ActionResult::failure(fmt::format("Failed to extract archive: {}", e.what()));
  }
}

}  // namespace pavix
