// create_index: a JSON index of a tree (every matching file and folder with its size and time),
// optionally with a preview of each file's content.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include "actions/common/file_rules.hpp"
#include "actions/common/path_helpers.hpp"
#include "actions/files/file_actions.hpp"
#include "actions/files/organize_common.hpp"
#include "engine/modules.hpp"
#include "formats/pdf_text.hpp"
#include "storage/logger.hpp"
#include "util/errors.hpp"
#include "util/file_io.hpp"
#include "util/json.hpp"
#include "util/stored_json.hpp"
#include "util/system_error.hpp"
#include "util/terminal.hpp"
#include "util/text.hpp"
#include "util/time_text.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kPreviewCharacters = 500;
// This is both the read limit and the size cutoff: a file of this size or larger gets no text
// preview.
constexpr off_t kLargestTextPreview = 1048576;
// The number of PDF pages passed to the pdf module; its text is then cut to kPreviewCharacters.
constexpr int kPreviewPages = 3;

// Seconds and nanoseconds are summed, then cast to Clock's duration; the cast truncates if Clock
// is coarser than nanoseconds.
Clock::time_point time_point_of(const timespec& time) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
}

// The first bytes of a regular file; anything else (a FIFO, a device, a link put in its place)
// is refused without blocking.
std::string read_head(const fs::path& file, std::size_t limit) {
  // O_NOFOLLOW makes the open fail when the last component is a link. O_NONBLOCK keeps the open of
  // a FIFO from waiting for a writer.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) throw_system_failure("read", file, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw_system_failure("read", file, errno);
  // The type is checked with fstat on the opened descriptor, so the file checked is the same one
  // that is read.
  if (!S_ISREG(st.st_mode)) throw Error("not a regular file");
  // Example: for a 300-byte file, the loop reads 300 bytes, the next read returns 0, and the
  // buffer is cut down to 300.
  std::string bytes(limit, '\0');
  std::size_t got = 0;
  while (got < limit) {
    ssize_t n = ::read(fd.get(), bytes.data() + got, limit - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_system_failure("read", file, errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

// Content previews: a PDF's first pages through the pdf module when it is installed, else the
// text of a file under 1 MiB. Only regular files are read.
class Previewer {
 public:
  std::optional<std::string> preview(const fs::path& file, const struct stat& info) {
    // `info` comes from lstat, so folders and links get no preview.
    if (!S_ISREG(info.st_mode)) return std::nullopt;
    try {
      // When the pdf module is missing, pdf_reader() is null and a PDF is handled like any other
      // file below.
      if (ascii_lower(last_suffix(file.filename().string())) == ".pdf" && pdf_reader()) {
        return utf8_prefix(pdf_reader()(file, kPreviewPages), kPreviewCharacters);
      }
      // The size is checked before reading; a file that grows afterwards is still read only up to
      // the limit.
      if (info.st_size >= kLargestTextPreview) return std::nullopt;
      return utf8_prefix_dropping_invalid(read_head(file, kLargestTextPreview), kPreviewCharacters);
    } catch (const std::exception& e) {
      logger().debug("No preview of {}: {}", file.string(), e.what());
      return std::nullopt;
    }
  }

 private:
  using PdfReader = ModuleFunction<std::string(const fs::path&, int)>::Pointer;
  // Looked up once: nothing when the pdf module is not installed.
  PdfReader pdf_reader() {
    // The lookup happens once per Previewer; create_index makes one Previewer per run.
    if (!looked_up_) {
      looked_up_ = true;
      if (!ModuleLoader::instance().problem(Module::pdf))
        reader_ = ModuleLoader::instance().function(kPdfFirstPagesText);
    }
    return reader_;
  }

  bool looked_up_ = false;
  PdfReader reader_ = nullptr;
};

}  // namespace

ActionResult actions::create_index(const ActionSettings& settings, ActionContext&, StateManager&) {
  const std::string folder_text = settings.get_string("folder");
  const std::string output_text = settings.get_string("output_file");
  const bool include_content = settings.get_bool("include_content");
  const std::string patterns = settings.get_string("file_pattern", "*");
  if (folder_text.empty() || output_text.empty())
    return ActionResult::failure("folder and output_file are required");
  const fs::path folder = resolve_path(folder_text);
  if (auto problem = organize::folder_problem(folder, "Folder"))
    return ActionResult::failure(*problem);

  print_line();
  print_line("  📇 File Indexer");
  print_line(fmt::format("  Indexing {}...", folder.string()));
  print_line();

  // The recursive match returns folders as well as files, and each match becomes a record.
  const std::vector<fs::path> entries = glob_with_patterns(folder, patterns, /*recursive=*/true);
  Previewer previewer;
  Json files = Json::array();
  for (const fs::path& entry : entries) {
    const std::string name = entry.filename().string();
    // The entry itself, never what a link points to.
    struct stat info {};
    // A skipped entry gets no record but still counts in file_count and indexed_count, which use
    // entries.size().
    if (::lstat(entry.c_str(), &info) != 0) {
      logger().error("Failed to index {}: {}", name, system_error_text(errno));
      continue;
    }
    Json record = Json::object();
    record["path"] = entry.lexically_relative(folder).string();
    record["name"] = name;
    record["extension"] = last_suffix(name);
    // For a link, this is the size of the link itself, not of its target.
    record["size_bytes"] = info.st_size;
    record["modified"] = iso_local(time_point_of(info.st_mtim));
    if (include_content) {
      if (auto preview = previewer.preview(entry, info)) record["content_preview"] = *preview;
    }
    files.push_back(std::move(record));
  }

  Json index = Json::object();
  index["created"] = iso_now();
  index["folder"] = folder.string();
  index["file_count"] = entries.size();
  index["files"] = std::move(files);
  const fs::path output = resolve_path(output_text);
  // The output path is resolved only after the walk, and the whole index is written in one call.
  write_file_atomically(output, to_stored_json(index));

  const std::string count = fmt::format("Indexed {} file(s)", entries.size());
  print_line(fmt::format("  ✓ {}", count));
  print_line(fmt::format("  💾 Saved index to {}", output.string()));
  Json data = Json::object();
  data["indexed_count"] = entries.size();
  data["output_file"] = output.string();
  return ActionResult::ok(count, data);
}

}  // namespace pavix
