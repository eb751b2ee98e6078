/*
 * Converts Word (.docx) and text files into Letter-size PDFs. gather_files picks the inputs from
 * the previous step's data, a single input_file, or an input_folder filtered by endings, in that
 * order of precedence. convert_one then lays out Word blocks (through the office module) or plain
 * text with PdfLayout, and commits each PDF through an AtomicFileWriter to a free name in the
 * output folder. Each file's failure is caught and listed, and the loop goes on. The result is ok
 * only when no file failed, and carries the converted records and failed paths either way.
 */
#include "actions/documents/convert_to_pdf.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <variant>

#include "actions/common/file_rules.hpp"
#include "actions/common/file_selection.hpp"
#include "actions/common/path_helpers.hpp"
#include "engine/modules.hpp"
#include "formats/docx_document.hpp"
#include "formats/pdf_layout.hpp"
#include "storage/logger.hpp"
#include "util/atomic_file.hpp"
#include "util/display_form.hpp"
#include "util/file_io.hpp"
#include "util/json.hpp"
#include "util/path_text.hpp"
#include "util/system_error.hpp"
#include "util/terminal.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// There are 72 PDF points to an inch, so the 0.75 inch margins are 54 points.
constexpr double kInch = 72;
// A text file larger than this is refused rather than set on tens of thousands of pages.
constexpr std::size_t kMaxTextBytes = std::size_t{64} * 1024 * 1024;

PdfLayoutOptions letter_page() {
  PdfLayoutOptions options;
  options.page = kUsLetter;
  options.margins = Margins{0.75 * kInch, 0.75 * kInch, 0.75 * kInch, 0.75 * kInch};
  return options;
}

ParagraphStyle sans(bool bold, double size, double leading) {
  ParagraphStyle style;
  style.look = TextLook{FontFamily::helvetica, bold, false, size, PdfColor{}};
  style.leading = leading;
  return style;
}

// Only ASCII whitespace counts, so an empty string is blank.
bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

// Paragraphs in order, headings (by style name) in bold 18 pt, and tables with a plain grid.
void lay_out_docx(PdfLayout& layout, const DocxDocument& document) {
  const ParagraphStyle heading = sans(true, 18, 22);
  const ParagraphStyle body = sans(false, 10, 14);
  for (const DocxBlock& block : document.blocks) {
    if (block.kind == DocxBlock::Kind::table) {
      std::size_t columns = 0;
      // The widest row sets the column count. A table with no cells at all is skipped.
      for (const auto& row : block.rows) columns = std::max(columns, row.size());
      if (columns == 0) continue;
      TableSpec table;
      table.rows = block.rows;
      // The usable width is split evenly, so three columns each get a third of it.
      table.widths.assign(columns, layout.usable_width() / static_cast<double>(columns));
      // The first row and the body share one look: Helvetica 10 with 4 and 4 padding.
      table.first_row = table.body =
          RowLook{TextLook{FontFamily::helvetica, false, false, 10, PdfColor{}}, 4, 4, {}};
      table.grid = RuleLine{0.5, hex_color("#808080")};
      table.grid_first_row = true;
      layout.table(table);
      layout.gap(0.1 * kInch);
      continue;
    }
    if (blank(block.text)) continue;
    // This is a case-sensitive prefix test: "Heading1" and "Heading 2" are headings, "heading1"
    // and "Title" are body text.
    const bool is_heading = block.style.rfind("Heading", 0) == 0;
    layout.paragraph({{block.text}}, is_heading ? heading : body);
    // The gap is 14.4 points after a heading and 7.2 points after a body paragraph.
    layout.gap((is_heading ? 0.2 : 0.1) * kInch);
  }
}

// Blocks cut at empty lines, each in Courier 10 on 14 pt with its line breaks and spaces.
void lay_out_text(PdfLayout& layout, std::string text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);  // a byte order mark
  // Every carriage return is removed, so CRLF becomes LF and a lone CR disappears.
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  text = expand_tabs(text);
  ParagraphStyle style;
  style.look = TextLook{FontFamily::courier, false, false, 10, PdfColor{}};
  style.leading = 14;
  style.keep_spaces = true;
  std::size_t start = 0;
  // For example, "a\n\nb" gives block "a" (start becomes 3), then "b" (end 4, start 6), and the
  // loop stops. "a\n\n\nb" keeps the third newline at the front of "\nb". An empty text yields one
  // blank block and no paragraph.
  while (start <= text.size()) {
    std::size_t end = text.find("\n\n", start);
    if (end == std::string::npos) end = text.size();
    std::string_view block(text.data() + start, end - start);
    if (!blank(block)) {
      layout.paragraph({{std::string(block)}}, style);
      layout.gap(0.15 * kInch);
    }
    // start can pass the text's size here, which is what ends the loop.
    start = end + 2;
  }
}

// The files to convert, or the failure that ends the action.
std::variant<std::vector<fs::path>, ActionResult> gather_files(const ActionSettings& settings) {
  // Once previous data is used, an empty file list fails outright instead of falling back to
  // input_file or input_folder.
  if (PreviousFiles previous = previous_data_files(settings); previous.used) {
    if (previous.files.empty()) {
      return ActionResult::failure("No valid files found in previous action data");
    }
    return std::move(previous.files);
  }
  if (const std::string file_text = settings.get_string("input_file"); !file_text.empty()) {
    // The path is only checked for existence here. convert_one refuses anything that is not a
    // regular file.
    fs::path file = resolve_path(file_text);
    std::error_code ec;
    if (!fs::exists(file, ec)) {
      return ActionResult::failure("Input file does not exist: " + file.string());
    }
    return std::vector<fs::path>{file};
  }
  if (const std::string folder_text = settings.get_string("input_folder"); !folder_text.empty()) {
    const fs::path folder = resolve_path(folder_text);
    std::error_code ec;
    if (!fs::exists(folder, ec)) {
      return ActionResult::failure("Input folder does not exist: " + folder.string());
    }
    std::vector<std::string> types = settings.get_string_list("file_types");
    // Only a missing file_types setting gets the defaults. A setting given as an empty list
    // matches nothing and ends in the failure below.
    if (!settings.has("file_types")) types = {".docx", ".txt"};
    std::vector<fs::path> entries;
    for (auto& path : glob_with_patterns(folder, "*")) {
      struct stat st {};
      // stat follows links, so a link to a regular file is taken, while folders, pipes and broken
      // links are left out.
      if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) entries.push_back(path);
    }
    // Type by type; a file that two endings match is converted once.
    std::vector<fs::path> files;
    std::set<fs::path> taken;
    for (const auto& type : types) {
      for (const auto& path : entries) {
        // The ending test is case-sensitive, so "A.DOCX" is not picked by ".docx" even though
        // convert_one would accept it.
        if (path.filename().string().ends_with(type) && taken.insert(path).second) {
          files.push_back(path);
        }
      }
    }
    if (files.empty()) {
      return ActionResult::failure(fmt::format("No files found matching types {} in {}",
                                               repr_form(Json(types)), folder.string()));
    }
    return files;
  }
  return ActionResult::failure(
      "Must specify either 'input_file', 'input_folder', or use_previous_data");
}

// This is thrown as a plain struct, not a std::exception, so only its own catch clause in
// convert_to_pdf catches it.
struct Unsupported {
  std::string ending;
};

// Writes the PDF of one file under a free name; returns where it landed. Throws Unsupported for
// an ending it does not convert, CapabilityError when Word documents cannot be read here.
fs::path convert_one(const fs::path& file, const fs::path& folder) {
  // A name with no extension gives an empty ending and is refused as Unsupported.
  const std::string ending = ascii_lower(file.extension().string());
  if (ending != ".docx" && ending != ".txt") throw Unsupported{ending};
  // A FIFO or a device is never opened (it could block the run).
  struct stat st {};
  // stat follows a link, so the checks apply to the file the link points to.
  if (::stat(file.c_str(), &st) != 0) throw_system_failure("read", file, errno);
  if (!S_ISREG(st.st_mode)) {
    throw Error(
        fmt::format("{} is {}, not a regular file", file.string(), file_kind_text(st.st_mode)));
  }
  PdfLayout layout(letter_page());
  if (ending == ".docx") {
    auto read_docx = ModuleLoader::instance().function(kReadDocx);
    lay_out_docx(layout, read_docx(file));
  } else {
    // Passing npos keeps the whole text read and only drops its invalid UTF-8 bytes.
    lay_out_text(layout, utf8_prefix_dropping_invalid(read_regular_file(file, kMaxTextBytes),
                                                      std::string::npos));
  }
  // The target is the stem plus ".pdf". commit_to_free_name settles the name that is returned, as
  // when report.txt and report.docx both aim at report.pdf.
  AtomicFileWriter writer(folder / (file.stem().string() + ".pdf"));
  layout.save(writer);
  return commit_to_free_name(writer);
}

}  // namespace

ActionResult actions::convert_to_pdf(const ActionSettings& settings, ActionContext&,
                                     StateManager&) {
  // The output folder defaults to ~/PDFs and is created before the inputs are gathered, so it
  // exists even when gathering fails.
  const fs::path folder = resolve_path(settings.get_string("output_folder", "~/PDFs"));
  fs::create_directories(folder);

  auto gathered = gather_files(settings);
  if (auto* failure = std::get_if<ActionResult>(&gathered)) return std::move(*failure);
  const std::vector<fs::path> files = std::move(std::get<std::vector<fs::path>>(gathered));
  const std::size_t count = files.size();

  print_line();
  print_line(fmt::format("  Converting {} files to PDF...", count));
  print_line(fmt::format("  Output folder: {}", folder.string()));
  print_line();

  Json converted = Json::array();
  Json failed = Json::array();
  // Each file's exception is caught inside the loop, so one bad file never stops the rest.
  for (std::size_t i = 0; i < count; ++i) {
    const fs::path& file = files[i];
    const std::string name = file.filename().string();
    print_line(fmt::format("  [{}/{}] Converting {}...", i + 1, count, name));
    try {
      const fs::path pdf = convert_one(file, folder);
      Json record = Json::object();
      record["original"] = path_to_stored_text(file);
      record["pdf"] = path_to_stored_text(pdf);
      record["original_name"] = name;
      record["pdf_name"] = pdf.filename().string();
      converted.push_back(std::move(record));
      logger().info("Converted {} to PDF", name);
      print_line(fmt::format("       ✓ Saved as {}", pdf.filename().string()));
    } catch (const Unsupported& unsupported) {
      logger().warning("Unsupported file type: {}", unsupported.ending);
      print_line("       ✗ Unsupported file type");
      failed.push_back(path_to_stored_text(file));
    } catch (const CapabilityError& e) {
      logger().warning("Cannot convert {}: {}", name, e.what());
      print_line(fmt::format("       ✗ {}", e.what()));
      failed.push_back(path_to_stored_text(file));
    } catch (const std::exception& e) {
      logger().error("Error converting {}: {}", name, e.what());
      print_line(fmt::format("       ✗ Error: {}", e.what()));
      failed.push_back(path_to_stored_text(file));
    }
  }

  print_line();
  print_line(fmt::format("  ✓ Successfully converted {}/{} files", converted.size(), count));
  if (!failed.empty()) print_line(fmt::format("  ✗ Failed to convert {} files", failed.size()));
  print_line();

  // Any failure makes the whole result a failure that still carries the data. For example, 3 files
  // with 1 failing give "Converted 2 files to PDF, 1 failed".
  const bool all_converted = failed.empty();
  std::string message = fmt::format("Converted {} files to PDF", converted.size());
  if (!all_converted) message += fmt::format(", {} failed", failed.size());
  Json data = Json::object();
  data["converted"] = converted.size();
  data["failed"] = failed.size();
  data["files"] = std::move(converted);
  data["failed_files"] = std::move(failed);
  data["output_folder"] = folder.string();
  return all_converted ? ActionResult::ok(message, data) : ActionResult::failure(message, data);
}

}  // namespace pavix
