/*
 * Reads PDFs for their embedded images, their tables and the images taken as signatures, writing
 * each result as its own file through write_output, which replaces any file of the same name.
 * gather_pdfs picks the documents for image extraction, and single_input picks the one document of
 * the table and signature actions. chosen_pages turns page_numbers into the zero-based pages those
 * two actions read. Each action reports what it wrote in the Json data of its ActionResult. Image
 * extraction carries on past a document that fails but then marks the result failed, and table
 * extraction reports failure when it finds no table.
 */
#include "actions/documents/pdf_extraction_actions.hpp"

#include <fmt/format.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <variant>
#include <vector>

#include "actions/common/file_selection.hpp"
#include "actions/common/output_commit.hpp"
#include "actions/common/path_helpers.hpp"
#include "formats/csv_writer.hpp"
#include "formats/pdf_images.hpp"
#include "formats/pdf_tables.hpp"
#include "formats/pdf_text.hpp"
#include "storage/logger.hpp"
#include "util/atomic_file.hpp"
#include "util/json.hpp"
#include "util/path_text.hpp"
#include "util/terminal.hpp"
#include "util/text.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// Writes a file the action makes, replacing one of the same name (the action's own output of
// an earlier run).
void write_output(StateManager& state, const fs::path& path, std::string_view bytes) {
  AtomicFileWriter writer(output_target(path));
  writer.write(bytes);
  commit_output(state, writer);
}

// The PDFs to read, or the failure that ends the action.
std::variant<std::vector<fs::path>, ActionResult> gather_pdfs(const ActionSettings& settings) {
  // The sources are tried in order: the previous step's files when used, then input_file, then
  // input_folder. The first one that is set decides.
  if (PreviousFiles previous = previous_data_files(settings); previous.used) {
    std::vector<fs::path> files;
    for (auto& file : previous.files) {
      if (ascii_lower(file.filename().string()).ends_with(".pdf")) files.push_back(std::move(file));
    }
    if (files.empty())
      return ActionResult::failure("No valid PDF files found in previous action data");
    return files;
  }
  std::error_code ec;
  // A single input_file is only checked to exist, not for a .pdf ending.
  if (const std::string file_text = settings.get_string("input_file"); !file_text.empty()) {
    fs::path file = resolve_path(file_text);
    if (!fs::exists(file, ec)) {
      return ActionResult::failure("Input file does not exist: " + file.string());
    }
    return std::vector<fs::path>{file};
  }
  if (const std::string folder_text = settings.get_string("input_folder"); !folder_text.empty()) {
    const fs::path folder = resolve_path(folder_text);
    if (!fs::exists(folder, ec)) {
      return ActionResult::failure("Input folder does not exist: " + folder.string());
    }
    if (auto problem = own_folder_problem(folder)) return ActionResult::failure(*problem);
    std::vector<fs::path> files =
        unique_regular_files(glob_with_patterns(folder, "*.pdf", /*recursive=*/true));
    if (files.empty()) return ActionResult::failure("No PDF files found in " + folder.string());
    return files;
  }
  return ActionResult::failure(
      "Must specify either 'input_file', 'input_folder', or use_previous_data");
}

// The chosen pages (counted from 0) in the order given, or every page. Entries that are not
// whole numbers, below 0 or past the last page are left out.
std::vector<std::size_t> chosen_pages(const ActionSettings& settings, std::size_t page_count) {
  // page_numbers may be one number or a non-empty array. A missing value, an empty array or any
  // other type means every page.
  const Json listed = settings.get("page_numbers");
  std::vector<std::size_t> pages;
  const bool given = listed.is_number() || (listed.is_array() && !listed.empty());
  if (!given) {
    for (std::size_t page = 0; page < page_count; ++page) pages.push_back(page);
    return pages;
  }
  // For example, with 5 pages, [0, 2.5, -1, 7, "x", 2, 2] gives [0, 2, 2]. Order and duplicates
  // are kept, and a list with no valid entry gives no pages at all rather than every page.
  const Json entries = listed.is_array() ? listed : Json::array({listed});
  for (const Json& entry : entries) {
    if (!entry.is_number()) continue;
    const double value = entry.get<double>();
    // The range test runs on the double before the cast, so negative or too-large values never
    // reach size_t.
    if (value != std::floor(value) || value < 0 || value >= static_cast<double>(page_count)) {
      continue;
    }
    pages.push_back(static_cast<std::size_t>(value));
  }
  return pages;
}

// The input file of extract_pdf_tables and extract_signatures, or the failure that ends them.
std::variant<fs::path, ActionResult> single_input(const ActionSettings& settings) {
  const std::string text = settings.get_string("input_file");
  // An empty string counts as missing. The path is only checked to exist, not checked for being a
  // PDF.
  if (text.empty()) return ActionResult::failure("input_file is required");
  fs::path path = resolve_path(text);
  std::error_code ec;
  if (!fs::exists(path, ec)) return ActionResult::failure("File does not exist: " + path.string());
  return path;
}

}  // namespace

ActionResult actions::extract_images_from_pdf(const ActionSettings& settings, ActionContext&,
                                              StateManager& state) {
  const fs::path output_folder =
      resolve_path(settings.get_string("output_folder", "~/ExtractedImages"));
  const std::string extension = settings.get_string("image_format", "png");
  // image_format only sets the extension in the file name, and the bytes written are
  // image.file.bytes with no conversion here. Rejecting '/' keeps every name inside output_folder.
  if (extension.empty() || extension.find('/') != std::string::npos) {
    return ActionResult::failure(
        fmt::format("image_format must be a file extension, not '{}'", extension));
  }
  // The folder is made before the inputs are gathered, so it exists even when gathering fails.
  fs::create_directories(output_folder);

  auto gathered = gather_pdfs(settings);
  if (auto* failure = std::get_if<ActionResult>(&gathered)) return std::move(*failure);
  const std::vector<fs::path> pdfs = std::move(std::get<std::vector<fs::path>>(gathered));
  const std::size_t count = pdfs.size();

  print_line();
  print_line(fmt::format("  Extracting images from {} PDF files...", count));
  print_line(fmt::format("  Output folder: {}", output_folder.string()));
  print_line();

  std::size_t total = 0;
  Json records = Json::array();
  Json failed_files = Json::array();
  for (std::size_t n = 0; n < count; ++n) {
    const fs::path& pdf = pdfs[n];
    const std::string name = pdf.filename().string();
    print_line(fmt::format("  [{}/{}] Processing {}...", n + 1, count, name));
    try {
      PdfImageReader reader(pdf);
      std::size_t extracted = 0;
      for (std::size_t page = 0; page < reader.page_count(); ++page) {
        try {
          // A PdfError from one page skips only that page. An image marked not ok, or one that
          // cannot be written, is skipped alone with a debug line, so a document can finish with
          // fewer images than it holds.
          reader.page_images(page, /*nested=*/true, /*decode_jpeg=*/false,
                             [&](std::size_t index, PdfPageImage& image) {
                               if (!image.ok) {
                                 logger().debug("Skipped image {} of page {} of {}: {}", index + 1,
                                                page + 1, name, image.error);
                                 return;
                               }
                               const fs::path target =
                                   output_folder / fmt::format("{}_p{}_img{}.{}",
                                                               pdf.stem().string(), page + 1,
                                                               index + 1, extension);
                               try {
                                 write_output(state, target, image.file.bytes);
                                 ++extracted;
                               } catch (const std::exception& e) {
                                 logger().debug("Skipped image {} of page {} of {}: {}", index + 1,
                                                page + 1, name, e.what());
                               }
                             });
        } catch (const PdfError& e) {
          logger().debug("Skipped page {} of {}: {}", page + 1, name, e.what());
        }
      }
      total += extracted;
      print_line(extracted > 0 ? fmt::format("       ✓ Extracted {} images", extracted)
                               : std::string("       ℹ No images found"));
      Json record = Json::object();
      record["pdf"] = path_to_stored_text(pdf);
      record["pdf_name"] = name;
      record["images_extracted"] = extracted;
      records.push_back(std::move(record));
    } catch (const std::exception& e) {
      logger().error("Error processing {}: {}", name, e.what());
      print_line(fmt::format("       ✗ Error: {}", e.what()));
      failed_files.push_back(path_to_stored_text(pdf));
    }
  }

  const std::size_t processed = records.size();
  const std::size_t failed = failed_files.size();
  print_line();
  print_line(fmt::format("  ✓ Processed {} PDFs", processed));
  print_line(fmt::format("  ✓ Extracted {} total images", total));
  if (failed > 0) print_line(fmt::format("  ✗ Failed to process {} files", failed));
  print_line();

  std::string message = fmt::format("Extracted {} images from {} PDFs", total, processed);
  if (failed > 0) message += fmt::format(", {} failed", failed);
  Json data = Json::object();
  data["total_images"] = total;
  data["processed_pdfs"] = processed;
  data["failed"] = failed;
  data["files"] = std::move(records);
  data["failed_files"] = std::move(failed_files);
  data["output_folder"] = output_folder.string();
  // The result is a success only when no document failed, even if images were extracted from the
  // others.
  return ActionResult(failed == 0, message, data);
}

ActionResult actions::extract_pdf_tables(const ActionSettings& settings, ActionContext&,
                                         StateManager& state) {
  auto input = single_input(settings);
  if (auto* failure = std::get_if<ActionResult>(&input)) return std::move(*failure);
  const fs::path path = std::get<fs::path>(input);
  const std::string name = path.filename().string();
  // Every table, or only the one at this index on each page.
  const bool one_index = !settings.get("table_index").is_null();
  const std::int64_t only_index = one_index ? settings.get_int("table_index") : 0;
  const std::string output_text = settings.get_string("output_folder");

  print_line();
  print_line("  📊 PDF Table Extractor");
  print_line(fmt::format("  Processing {}...", name));
  print_line();

  PdfTableReader reader(path);
  struct Found {
    std::size_t page;
    std::size_t index;
    PdfTableRows rows;
  };
  std::vector<Found> found;
  for (std::size_t page : chosen_pages(settings, reader.page_count())) {
    std::vector<PdfTableRows> tables;
    try {
      // A page whose tables cannot be read is reported and skipped, and the other pages still
      // count.
      tables = reader.tables(page);
    } catch (const PdfError& e) {
      logger().error("Error reading the tables of page {} of {}: {}", page + 1, name, e.what());
      print_line(fmt::format("  ✗ Page {}: {}", page + 1, e.what()));
      continue;
    }
    for (std::size_t index = 0; index < tables.size(); ++index) {
      if (one_index && static_cast<std::int64_t>(index) != only_index) continue;
      print_line(fmt::format("  ✓ Extracted table from page {}", page + 1));
      // page is stored counted from 1 and index counted from 0. For example, the second table on
      // page index 2 becomes page 3, table_index 1, and is saved as <stem>_page3_table1.csv.
      found.push_back({page + 1, index, std::move(tables[index])});
    }
  }

  Json records = Json::array();
  for (const Found& table : found) {
    Json rows = Json::array();
    for (const auto& row : table.rows) {
      Json cells = Json::array();
      // A missing cell becomes null in the Json rows but an empty field in the CSV.
      for (const auto& cell : row) cells.push_back(cell ? Json(*cell) : Json());
      rows.push_back(std::move(cells));
    }
    Json record = Json::object();
    record["page"] = table.page;
    record["table_index"] = table.index;
    record["data"] = std::move(rows);
    records.push_back(std::move(record));
  }

  Json output_folder_value;
  // CSV files are written only when output_folder is given, and the folder is made only if a table
  // was found. Without output_folder, the tables are returned only in data and output_folder is
  // null.
  if (!output_text.empty()) {
    const fs::path folder = resolve_path(output_text);
    output_folder_value = folder.string();
    if (!found.empty()) {
      fs::create_directories(folder);
      for (const Found& table : found) {
        std::string csv;
        for (const auto& row : table.rows) {
          std::vector<std::string> fields;
          for (const auto& cell : row) fields.push_back(cell.value_or(""));
          csv += csv_row(fields);
        }
        const std::string file_name =
            fmt::format("{}_page{}_table{}.csv", path.stem().string(), table.page, table.index);
        write_output(state, folder / file_name, csv);
        print_line(fmt::format("  💾 Saved {}", file_name));
      }
    }
  }

  Json data = Json::object();
  data["tables_count"] = found.size();
  data["tables"] = std::move(records);
  data["output_folder"] = std::move(output_folder_value);
  // Finding no table, including when no valid page was chosen, makes the result a failure.
  return ActionResult(!found.empty(),
                      fmt::format("Extracted {} table(s) from {}", found.size(), name), data);
}

ActionResult actions::extract_signatures(const ActionSettings& settings, ActionContext&,
                                         StateManager& state) {
  auto input = single_input(settings);
  if (auto* failure = std::get_if<ActionResult>(&input)) return std::move(*failure);
  const fs::path path = std::get<fs::path>(input);
  const std::string name = path.filename().string();
  const std::string output_text = settings.get_string("output_folder");
  const fs::path output_folder =
      output_text.empty() ? path.parent_path() / "signatures" : resolve_path(output_text);

  print_line();
  print_line("  ✍️  Signature Extractor");
  print_line(fmt::format("  Processing {}...", name));
  print_line();
  fs::create_directories(output_folder);

  PdfImageReader reader(path);
  Json signatures = Json::array();
  for (std::size_t page : chosen_pages(settings, reader.page_count())) {
    // Unlike extract_images_from_pdf, nested images are not read and decode_jpeg is set.
    reader.page_images(
        page, /*nested=*/false, /*decode_jpeg=*/true, [&](std::size_t index, PdfPageImage& image) {
          // An image that is not ok is warned about and skipped. It takes no number, so the
          // numbering has no gaps.
          if (!image.ok) {
            logger().warning("Image {} of page {} of {} cannot be saved: {}", index + 1, page + 1,
                             name, image.error);
            print_line(fmt::format("  ⚠ Page {}, image {}: {}", page + 1, index + 1, image.error));
            return;
          }
          // A JPEG 2000 image, which cannot be decoded here, is kept as it is.
          const fs::path target =
              output_folder / fmt::format("{}_page{}_sig{}.{}", path.stem().string(), page + 1,
                                          signatures.size(), image_file_extension(image.file.kind));
          write_output(state, target, image.file.bytes);
          Json record = Json::object();
          record["page"] = page + 1;
          record["signature_file"] = target.string();
          signatures.push_back(std::move(record));
        });
  }

  const std::size_t count = signatures.size();
  Json data = Json::object();
  data["signatures_count"] = count;
  data["signatures"] = std::move(signatures);
  data["output_folder"] = output_folder.string();
  // Once the input is found, the result is a success even when no image was saved. Every saved
  // image on the chosen pages is counted as a potential signature.
  return ActionResult::ok(fmt::format("Found {} potential signature(s)", count), data);
}

}  // namespace pavix
