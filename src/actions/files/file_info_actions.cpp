// get_file_info, hash_file and file_metadata_extractor: what one file, or every file of a tree,
// is made of.
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include "actions/common/file_rules.hpp"
#include "actions/common/path_helpers.hpp"
#include "actions/files/duplicate_finder.hpp"
#include "actions/files/file_records.hpp"
#include "actions/common/report_file.hpp"
#include "actions/files/search_actions.hpp"
#include "storage/logger.hpp"
#include "util/control_chars.hpp"
#include "util/digest.hpp"
#include "util/display_form.hpp"
#include "util/json.hpp"
#include "util/number_text.hpp"
#include "util/system_error.hpp"
#include "util/terminal.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// Only ASCII a to z are raised, byte by byte, so multibyte UTF-8 text passes through unchanged;
// e.g. "sha256" is shown as "SHA256".
std::string ascii_upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The file setting, required and existing (a symbolic link counts by what it names): the
// resolved path, or the failure to return.
struct RequiredFile {
  fs::path path;
  // Set when the setting is empty or its status cannot be read; in the empty case path is left
  // default.
  std::optional<ActionResult> failure;
};

// The path goes through resolve_path and is checked with stat, which follows links, so a dangling
// link fails as not found, while a directory passes.
RequiredFile required_file(const ActionSettings& settings) {
  RequiredFile file;
  const std::string text = settings.get_string("file_path");
  if (text.empty()) {
    file.failure = ActionResult::failure("file_path is required");
    return file;
  }
  file.path = resolve_path(text);
  struct stat st {};
  if (::stat(file.path.c_str(), &st) != 0) {
    file.failure = ActionResult::failure(fmt::format("File not found: {}", file.path.string()));
  }
  return file;
}

}  // namespace

ActionResult actions::get_file_info(const ActionSettings& settings, ActionContext&, StateManager&) {
  RequiredFile file = required_file(settings);
  if (file.failure) return *file.failure;
  struct stat st {};
  // The status is read again because required_file keeps only the path; a file removed in between
  // is reported here with the system's error text.
  if (::stat(file.path.c_str(), &st) != 0) {
    return ActionResult::failure(
        fmt::format("Error getting file info: {}",
                    system_failure_text("read the status of", file.path, errno)));
  }
  const std::string name = file.path.filename().string();
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Two places, e.g. 1572864 bytes gives 1.5 MB; the GB value below divides by 2^30 and keeps four
  // places.
  const double size_mb = round_to(size_in_mb(size), 2);

  Json record = Json::object();
  record["name"] = name;
  record["path"] = file.path.string();
  record["size_bytes"] = size;
  record["size_mb"] = size_mb;
  record["size_gb"] = round_to(static_cast<double>(size) / 1073741824.0, 4);
  // st_ctim is the status-change time, reported under the name created.
  record["created"] = iso_file_time(st.st_ctim);
  record["modified"] = iso_file_time(st.st_mtim);
  record["accessed"] = iso_file_time(st.st_atim);
  record["permissions"] = mode_string(st.st_mode);
  record["is_file"] = S_ISREG(st.st_mode);
  record["is_dir"] = S_ISDIR(st.st_mode);
  record["extension"] = last_suffix(name);

  print_line("File Information:");
  // Name and path are printed with control characters stripped, while the JSON record keeps them
  // as they are.
  print_line(fmt::format("  Name: {}", strip_control_chars(name)));
  print_line(fmt::format("  Path: {}", strip_control_chars(file.path.string())));
  print_line(fmt::format("  Size: {} MB", float_text(size_mb)));
  print_line(fmt::format("  Created: {}", record["created"].get<std::string>()));
  print_line(fmt::format("  Modified: {}", record["modified"].get<std::string>()));
  print_line(fmt::format("  Permissions: {}", record["permissions"].get<std::string>()));
  print_line();
  return ActionResult::ok(fmt::format("File info: {}", name), record);
}

ActionResult actions::hash_file(const ActionSettings& settings, ActionContext&, StateManager&) {
  RequiredFile file = required_file(settings);
  if (file.failure) return *file.failure;
  const std::string algorithm = settings.get_string("algorithm", "sha256");
  std::string hex;
  // Any exception from file_digest, whether from reading or from the algorithm name, becomes a
  // failure result rather than escaping.
  try {
    hex = file_digest(file.path, algorithm);
  } catch (const std::exception& e) {
    return ActionResult::failure(fmt::format("Error generating hash: {}", e.what()));
  }
  const std::string shown = ascii_upper(algorithm);
  // Only the shown algorithm name is stripped of control characters; the hex digest is printed as
  // it is.
  print_line(fmt::format("{}: {}", strip_control_chars(shown), hex));
  Json data = Json::object();
  data["file"] = file.path.string();
  data["algorithm"] = algorithm;
  data["hash"] = hex;
  return ActionResult::ok(fmt::format("Generated {} hash", shown), data);
}

ActionResult actions::file_metadata_extractor(const ActionSettings& settings, ActionContext&,
                                              StateManager&) {
  const std::string folder_text = settings.get_string("input_folder");
  const std::string output_file = settings.get_string("output_file");
  const bool include_hash = settings.get_bool("include_hash");
  if (folder_text.empty()) return ActionResult::failure("input_folder is required");
  const fs::path folder = resolve_path(folder_text);
  std::error_code ec;
  // exists, not is_directory, so a regular file given as the folder also passes this check.
  if (!fs::exists(folder, ec)) {
    return ActionResult::failure(fmt::format("Folder does not exist: {}", folder.string()));
  }

  print_line();
  print_line("  📊 Metadata Extractor");
  print_line();

  // Links are not followed. Digests, when asked for, are computed for all files in one parallel
  // call, and digests[i] belongs to files[i] because md5_digests keeps the order of paths.
  std::vector<TreeFile> files = regular_files_of_tree(folder);
  std::vector<DigestOutcome> digests;
  if (include_hash) {
    std::vector<fs::path> paths;
    paths.reserve(files.size());
    for (const auto& file : files) paths.push_back(file.path);
    digests = md5_digests(paths);
  }

  Json metadata = Json::array();
  for (std::size_t i = 0; i < files.size(); ++i) {
    const TreeFile& file = files[i];
    const std::string name = file.path.filename().string();
    // A file whose digest failed is left out entirely rather than listed without a hash, so
    // file_count counts only files that were read.
    if (include_hash && !digests[i].ok()) {
      logger().error("Failed to extract metadata from {}: {}", name, digests[i].error);
      continue;
    }
    const auto size = static_cast<std::uint64_t>(file.status.st_size);
    Json record = Json::object();
    // Relative to the input folder, e.g. folder /a and file /a/b/c.txt give b/c.txt.
    record["path"] = file.path.lexically_relative(folder).string();
    record["name"] = name;
    record["extension"] = last_suffix(name);
    record["size_bytes"] = size;
    record["size_mb"] = round_to(size_in_mb(size), 2);
    record["created"] = iso_file_time(file.status.st_ctim);
    record["modified"] = iso_file_time(file.status.st_mtim);
    record["accessed"] = iso_file_time(file.status.st_atim);
    // Moved out, since digests[i] is not read again.
    if (include_hash) record["md5_hash"] = std::move(digests[i].hex);
    metadata.push_back(std::move(record));
  }

  const std::size_t count = metadata.size();
  print_line(fmt::format("  ✓ Extracted metadata from {} file(s)", count));
  std::optional<fs::path> written;
  if (!output_file.empty()) {
    // The path write_json_report returns is the one printed and put in the data; without
    // output_file the data holds null.
    written = write_json_report(output_file, metadata);
    print_line(fmt::format("  💾 Saved to {}", strip_control_chars(written->string())));
  }
  Json data = Json::object();
  data["file_count"] = count;
  data["metadata"] = std::move(metadata);
  data["output_file"] = written ? Json(written->string()) : Json(nullptr);
  return ActionResult::ok(fmt::format("Extracted metadata from {} file(s)", count), data);
}

}  // namespace pavix
