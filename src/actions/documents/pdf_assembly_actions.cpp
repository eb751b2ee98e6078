/*
 * Gathers PDFs from the previous step, a folder or a list, puts them in the chosen order and joins
 * them into one document with PdfMerger, or cuts one document into fixed-size parts with
 * PdfPageSource. Both actions write through AtomicFileWriter and hand each writer to
 * commit_output, so an output takes its name only once it has been fully written. gather_pdfs
 * returns either the file list or the failure that ends merge_pdfs, and sort_files reorders that
 * list in place before any file is read.
 */
#include "actions/documents/pdf_assembly_actions.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <variant>

#include "actions/common/file_selection.hpp"
#include "actions/common/output_commit.hpp"
#include "actions/common/path_helpers.hpp"
#include "formats/pdf_assembly.hpp"
#include "storage/logger.hpp"
#include "util/atomic_file.hpp"
#include "util/json.hpp"
#include "util/path_text.hpp"
#include "util/terminal.hpp"
#include "util/text.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// The test ignores case, so "Scan.PDF" counts. Only the name is looked at, not the contents.
bool has_pdf_ending(const fs::path& path) {
  return ascii_lower(path.filename().string()).ends_with(".pdf");
}

// stat follows symbolic links, so a link to a regular file is kept, while folders and broken links
// are not.
bool names_regular_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The files to merge in their gathered order, or the failure that ends the action.
std::variant<std::vector<fs::path>, ActionResult> gather_pdfs(const ActionSettings& settings) {
  // The sources are tried in a fixed order: the previous step's files when used, then
  // input_folder, then input_files. The first one that is set decides, and a source that yields
  // nothing fails the action rather than falling through to the next.
  if (PreviousFiles previous = previous_data_files(settings); previous.used) {
    std::vector<fs::path> files;
    for (auto& file : previous.files) {
      // Files from the previous step are kept by their name alone. Whether they exist is not
      // checked here.
      if (has_pdf_ending(file)) files.push_back(std::move(file));
    }
    if (files.empty()) {
      return ActionResult::failure("No valid PDF files found in previous action data");
    }
    return files;
  }
  if (const std::string folder_text = settings.get_string("input_folder"); !folder_text.empty()) {
    const fs::path folder = resolve_path(folder_text);
    std::error_code ec;
    if (!fs::exists(folder, ec)) {
      return ActionResult::failure("Input folder does not exist: " + folder.string());
    }
    if (auto problem = own_folder_problem(folder)) return ActionResult::failure(*problem);
    std::vector<fs::path> files;
    // The recursive glob's matches are kept only if they stat as regular files.
    for (auto& path : glob_with_patterns(folder, "*.pdf", /*recursive=*/true)) {
      if (names_regular_file(path)) files.push_back(std::move(path));
    }
    if (files.empty()) {
      return ActionResult::failure("No PDF files found in folder: " + folder.string());
    }
    return files;
  }
  const std::vector<std::string> listed = settings.get_string_list("input_files");
  if (!listed.empty()) {
    std::vector<fs::path> files;
    // Each listed path is checked on its own. A missing or non-PDF entry is logged and skipped,
    // and only an empty result fails. A path listed twice stays in the list twice.
    for (const auto& text : listed) {
      fs::path path = resolve_path(text);
      std::error_code ec;
      if (!fs::exists(path, ec)) {
        logger().warning("File not found: {}", path.string());
      } else if (!has_pdf_ending(path)) {
        logger().warning("Skipping non-PDF file: {}", path.string());
      } else {
        files.push_back(std::move(path));
      }
    }
    if (files.empty()) return ActionResult::failure("No valid PDF files provided");
    return files;
  }
  return ActionResult::failure(
      "Must specify either 'input_files', 'input_folder', or use_previous_data");
}

// Any sort_by other than "name", "date" or "size", such as the default "custom", leaves the
// gathered order untouched. Every sort is stable, so equal keys keep their gathered order.
void sort_files(std::vector<fs::path>& files, const std::string& sort_by) {
  // stat's result is not checked. A file that cannot be stat'ed keeps the zeroed struct, so it
  // sorts as size 0 and time 0, ahead of the others.
  auto stat_of = [](const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st;
  };
  if (sort_by == "name") {
    std::stable_sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
      return ascii_lower(a.filename().string()) < ascii_lower(b.filename().string());
    });
  } else if (sort_by == "date" || sort_by == "size") {
    // Each file is stat'ed once up front rather than inside the comparator. The paths are moved
    // into the pairs and back, so files is rebuilt in sorted order.
    std::vector<std::pair<struct stat, fs::path>> keyed;
    for (auto& file : files) keyed.emplace_back(stat_of(file), std::move(file));
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
      if (sort_by == "size") return a.first.st_size < b.first.st_size;
      const auto& ta = a.first.st_mtim;
      const auto& tb = b.first.st_mtim;
      // Modification time is compared by seconds first, with nanoseconds only breaking ties: 10.5
      // s sorts before 11.1 s, and 10.2 s before 10.7 s.
      return ta.tv_sec != tb.tv_sec ? ta.tv_sec < tb.tv_sec : ta.tv_nsec < tb.tv_nsec;
    });
    files.clear();
    for (auto& [st, file] : keyed) files.push_back(std::move(file));
  }
}

}  // namespace

ActionResult actions::merge_pdfs(const ActionSettings& settings, ActionContext&,
                                 StateManager& state) {
  // The output's folder is made before the inputs are gathered, so it exists even when gathering
  // then fails.
  const fs::path output = resolve_path(settings.get_string("output_file", "~/merged.pdf"));
  const std::string sort_by = settings.get_string("sort_by", "custom");
  if (output.has_parent_path()) fs::create_directories(output.parent_path());

  auto gathered = gather_pdfs(settings);
  if (auto* failure = std::get_if<ActionResult>(&gathered)) return std::move(*failure);
  std::vector<fs::path> files = std::move(std::get<std::vector<fs::path>>(gathered));
  sort_files(files, sort_by);
  const std::size_t count = files.size();

  print_line();
  print_line(fmt::format("  Merging {} PDF files...", count));
  print_line(fmt::format("  Output: {}", output.string()));
  print_line();

  try {
    // Every input is read before the output replaces anything, so the output may be one of
    // them.
    PdfMerger merger;
    std::size_t merged = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string name = files[i].filename().string();
      print_line(fmt::format("  [{}/{}] Adding {}...", i + 1, count, name));
      try {
        // A PdfError leaves out only this document and the loop goes on. Any other exception from
        // add ends the whole merge through the outer catch.
        std::size_t pages = merger.add(files[i]);
        ++merged;
        print_line(fmt::format("       ({} pages)", pages));
      } catch (const PdfError& e) {
        logger().error("Error adding {}: {}", name, e.what());
        print_line(fmt::format("       ✗ Error: {}", e.what()));
      }
    }
    // When no document could be read, the merge stops here, before a writer is made, so nothing is
    // written.
    if (merged == 0) {
      throw Error(count == 1 ? "the only PDF could not be read"
                             : fmt::format("none of the {} PDFs could be read", count));
    }
    AtomicFileWriter writer(output_target(output));
    merger.write(writer);
    commit_output(state, writer);

    logger().info("Merged {} PDFs into {}", count, output.string());
    print_line();
    print_line(fmt::format("  ✓ Successfully merged {} PDFs ({} total pages)", count,
                           merger.page_count()));
    print_line(fmt::format("  ✓ Output: {}", output.string()));
    print_line();

    Json data = Json::object();
    data["output_file"] = output.string();
    // count is the number of gathered files, including any left out after a read error, and files
    // lists all of them. total_pages comes from the merger, so it holds only the pages actually
    // added.
    data["input_count"] = count;
    data["total_pages"] = merger.page_count();
    Json paths = Json::array();
    for (const auto& file : files) paths.push_back(path_to_stored_text(file));
    data["files"] = std::move(paths);
    return ActionResult::ok(
        fmt::format("Merged {} PDFs into {}", count, output.filename().string()), data);
  } catch (const std::exception& e) {
    logger().error("Error merging PDFs: {}", e.what());
    return ActionResult::failure(fmt::format("Failed to merge PDFs: {}", e.what()));
  }
}

ActionResult actions::pdf_split_by_pages(const ActionSettings& settings, ActionContext&,
                                         StateManager& state) {
  const fs::path input = resolve_path(settings.get_string("input_file"));
  const std::int64_t per_file = settings.get_int("pages_per_file", 10);
  const std::string prefix = settings.get_string("prefix", "part");
  // Both settings are checked before anything is read. A '/' in prefix would let part names reach
  // into other folders.
  if (per_file < 1) {
    return ActionResult::failure(
        fmt::format("pages_per_file must be a whole number of at least 1, not {}", per_file));
  }
  if (prefix.find('/') != std::string::npos) {
    return ActionResult::failure(fmt::format("prefix must not hold a '/': {}", prefix));
  }
  std::error_code ec;
  if (!fs::exists(input, ec))
    return ActionResult::failure("Input file not found: " + input.string());
  const std::string output_text = settings.get_string("output_folder");
  // Without output_folder the parts go next to the input: /docs/report.pdf is split into
  // /docs/report_split.
  const fs::path folder = output_text.empty()
                              ? input.parent_path() / (input.stem().string() + "_split")
                              : resolve_path(output_text);

  try {
    print_line();
    print_line(fmt::format("  ✂️  Splitting PDF: {}...", input.filename().string()));
    PdfPageSource source(input);
    const std::size_t total = source.page_count();
    print_line(fmt::format("  Total pages: {}", total));
    // Made once the input has been read: an input that is no PDF leaves no empty folder.
    fs::create_directories(folder);

    // Every part is written before any is put in place: a failure leaves none behind.
    const auto step = static_cast<std::size_t>(per_file);
    std::vector<std::unique_ptr<AtomicFileWriter>> writers;
    Json records = Json::array();
    // Each part covers pages [first, last), counted from 0. For example, 25 pages at 10 per file
    // give part_1 (pages 1-10), part_2 (11-20) and part_3 (21-25, page_count 5). A PDF with no
    // pages makes no parts and still succeeds.
    for (std::size_t first = 0; first < total; first += step) {
      const std::size_t last = std::min(total, first + step);
      // One writer is pushed per part, so writers.size() + 1 numbers the parts from 1 in page
      // order.
      const fs::path part = folder / fmt::format("{}_{}.pdf", prefix, writers.size() + 1);
      auto writer = std::make_unique<AtomicFileWriter>(output_target(part));
      source.write_pages(first, last, *writer);
      writer->sync();
      writers.push_back(std::move(writer));
      Json record = Json::object();
      record["file"] = part.string();
      record["pages"] = fmt::format("{}-{}", first + 1, last);
      record["page_count"] = last - first;
      records.push_back(std::move(record));
    }
    // Commits happen in part order, and only after every part has been written. The Created lines
    // are printed after the commits, so they name only parts that are in place.
    for (auto& writer : writers) commit_output(state, *writer);
    for (const Json& record : records) {
      print_line(fmt::format("  ✓ Created: {} (pages {})",
                             fs::path(record["file"].get<std::string>()).filename().string(),
                             record["pages"].get<std::string>()));
    }

    print_line();
    print_line(fmt::format("  ✓ Split into {} files", writers.size()));
    print_line();
    Json data = Json::object();
    data["total_pages"] = total;
    data["files_created"] = writers.size();
    data["output_folder"] = folder.string();
    data["files"] = std::move(records);
    return ActionResult::ok(fmt::format("Split PDF into {} files", writers.size()), data);
  } catch (const std::exception& e) {
    logger().error("Error splitting PDF: {}", e.what());
    return ActionResult::failure(fmt::format("Failed to split PDF: {}", e.what()));
  }
}

}  // namespace pavix
