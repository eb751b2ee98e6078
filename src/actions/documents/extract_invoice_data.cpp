// extract_invoice_data: the AI service reads the fields of PDF invoices as JSON; the records can
// be saved as JSON or as CSV (whose text cells never start a spreadsheet formula).
#include <fmt/format.h>

#include <charconv>

#include "actions/common/ai_service.hpp"
#include "actions/common/path_helpers.hpp"
#include "actions/common/report_file.hpp"
#include "actions/documents/ai_documents.hpp"
#include "actions/documents/ai_extraction_actions.hpp"
#include "config/config_store.hpp"
#include "engine/stop_flag.hpp"
#include "formats/csv_writer.hpp"
#include "formats/pdf_text.hpp"
#include "storage/logger.hpp"
#include "util/control_chars.hpp"
#include "util/display_form.hpp"
#include "util/json.hpp"
#include "util/terminal.hpp"
#include "util/utf8.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// Gathers PDF invoices from a folder pattern or a single file and sends each document's text to
// the AI service with a fixed field request. Each returned JSON object is tagged with its file
// name and path. A file whose reply is not a JSON object, or whose reading or request throws, goes
// into the error list and the loop moves on, while a stop request ends the loop early. The
// invoices can be written as JSON or, through invoices_csv and invoice_csv_cell, as CSV, and are
// returned together with the errors.
constexpr int kInvoiceTokens = 2000;
// Only this leading stretch of each invoice's text reaches the service.
constexpr std::size_t kSentCharacters = 4000;

std::string invoice_request(std::string_view text) {
  return fmt::format(
      "Extract invoice data from this document. Return a JSON object with these fields:\n"
      "- vendor_name: string\n"
      "- invoice_number: string\n"
      "- invoice_date: string (YYYY-MM-DD format)\n"
      "- line_items: array of objects with description, quantity, unit_price\n"
      "- subtotal: number\n"
      "- tax_amount: number\n"
      "- total_amount: number\n"
      "- currency: string (e.g., \"USD\", \"EUR\")\n"
      "\n"
      "If a field is not found, use null. Be precise with numbers.\n"
      "\n"
      "Invoice text:\n"
      "{}\n",
      utf8_prefix(text, kSentCharacters));
}

// Whether the text is a plain decimal number ("-12.50", "+3", "1e3"): a value, not a formula.
bool is_number_text(std::string_view text) {
  // std::from_chars does not accept a leading plus sign, so one is dropped first; "+3" is then
  // parsed as "3".
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed: "-1+1" parses "-1" and stops early, so it counts as text and
  // gets the apostrophe.
  return error == std::errc() && end == text.data() + text.size();
}

// A cell of the CSV: null empty, a number as it prints, text as it stands unless a spreadsheet
// would take it for a formula (a leading =, +, - or @ that does not start a plain number), which
// keeps it text behind an apostrophe.
std::string invoice_csv_cell(const Json& value) {
  if (value.is_null()) return "";
  // Numbers, booleans and nested arrays or objects print through display_form and are never
  // prefixed.
  if (!value.is_string()) return display_form(value);
  const std::string& text = value.get_ref<const std::string&>();
  // For example, "=SUM(A1)" becomes "'=SUM(A1)" while "-12.50" stays as it is; an empty string is
  // returned unchanged.
  if (!text.empty() && std::string_view("=+-@").find(text.front()) != std::string_view::npos &&
      !is_number_text(text)) {
    return "'" + text;
  }
  return text;
}

// Emits a header row, then one row per invoice in the fixed column order; file_path and the line
// items themselves are not written.
std::string invoices_csv(const Json& invoices) {
  static const std::vector<std::string> kColumns = {"filename",     "vendor_name", "invoice_number",
                                                    "invoice_date", "subtotal",    "tax_amount",
                                                    "total_amount", "currency",    "items_count"};
  std::string csv = csv_row(kColumns);
  for (const Json& invoice : invoices) {
    std::vector<std::string> cells;
    for (const std::string& column : kColumns) {
      if (column == "items_count") {
        // items_count is the length of line_items, or 0 when that field is missing, null or not an
        // array.
        const Json items = invoice.value("line_items", Json());
        cells.push_back(std::to_string(items.is_array() ? items.size() : 0));
      } else {
        // Any other column missing from the invoice becomes null and so an empty cell.
        cells.push_back(invoice_csv_cell(invoice.value(column, Json())));
      }
    }
    csv += csv_row(cells);
  }
  return csv;
}

}  // namespace

ActionResult actions::extract_invoice_data(const ActionSettings& settings, ActionContext&,
                                           StateManager&) {
  if (auto missing = missing_ai_client("for invoice extraction")) {
    return ActionResult::failure(*missing);
  }
  const std::string input_text = settings.get_string("input_folder");
  const std::string file_pattern = settings.get_string("file_pattern", "*.pdf");
  // Only the exact value "csv" selects CSV; any other value writes JSON.
  const std::string output_format = settings.get_string("output_format", "json");
  const std::string output_file = settings.get_string("output_file");
  if (input_text.empty()) return ActionResult::failure("input_folder is required");
  const fs::path input = resolve_path(input_text);
  std::error_code ec;
  if (!fs::exists(input, ec))
    return ActionResult::failure("Path does not exist: " + input.string());
  const std::optional<std::string> key = get_api_key();
  if (!key) return ActionResult::failure("Anthropic API key not configured. Run: pavix configure");

  // A directory is searched with the pattern; any other existing path is taken as the single
  // document.
  const std::vector<fs::path> documents = fs::is_directory(input, ec)
                                              ? glob_with_patterns(input, file_pattern)
                                              : std::vector<fs::path>{input};
  if (documents.empty()) {
    return ActionResult::failure("No PDF files found matching pattern: " + file_pattern);
  }

  print_line();
  print_line("  📄 Invoice Data Extractor");
  print_line(fmt::format("  Processing {} invoice(s)...", documents.size()));
  print_line();

  ai::MessageRequest request;
  request.model = kActionModel;
  request.max_tokens = kInvoiceTokens;
  Json invoices = Json::array();
  std::vector<std::string> errors;
  for (const fs::path& path : documents) {
    // Checked before each file, so the file in progress is finished; invoices collected so far are
    // still saved and returned.
    if (stop_requested()) break;
    const std::string name = path.filename().string();
    print_line("  → Extracting from " + strip_control_chars(name) + "...");
    try {
      request.user_message = invoice_request(pdf_text_by_pages(path));
      std::optional<Json> invoice = ask_for_json_object(*key, request, settings.json());
      // A reply that yields no JSON object is logged as a warning and the file is skipped, while
      // thrown exceptions below are logged as errors.
      if (!invoice) {
        errors.push_back("Could not parse AI response for " + name);
        logger().warning("{}", errors.back());
        print_line("  ✗ " + strip_control_chars(errors.back()));
        continue;
      }
      (*invoice)["filename"] = name;
      (*invoice)["file_path"] = path.string();
      // A missing vendor or total prints as "Unknown" or 0; the dollar sign is printed whatever
      // the currency field says.
      print_line(fmt::format(
          "  ✓ Extracted: {} - ${}",
          strip_control_chars(display_form(invoice->value("vendor_name", Json("Unknown")))),
          strip_control_chars(display_form(invoice->value("total_amount", Json(0))))));
      invoices.push_back(std::move(*invoice));
    } catch (const std::exception& e) {
      errors.push_back(fmt::format("Failed to extract from {}: {}", name, e.what()));
      logger().error("{}", errors.back());
      print_line("  ✗ " + strip_control_chars(errors.back()));
    }
  }

  std::optional<fs::path> saved;
  // Nothing is written when no invoice was extracted, even if output_file is set.
  if (!output_file.empty() && !invoices.empty()) {
    saved = output_format == "csv" ? write_text_report(output_file, invoices_csv(invoices))
                                   : write_json_report(output_file, invoices);
    print_line();
    print_line("  💾 Saved to " + strip_control_chars(saved->string()));
  }

  Json data = Json::object();
  data["extracted_count"] = invoices.size();
  data["invoices"] = invoices;
  data["errors"] = errors;
  // The resolved output path is reported whenever output_file is set, including when nothing was
  // written.
  data["output_file"] = output_file.empty() ? Json() : Json(resolve_path(output_file).string());
  std::string message = fmt::format("Extracted data from {} invoice(s)", invoices.size());
  if (!errors.empty()) message += fmt::format(" ({} errors)", errors.size());
  // Success needs at least one invoice: with three files, two extracted and one failed, the result
  // succeeds with "Extracted data from 2 invoice(s) (1 errors)".
  return ActionResult(!invoices.empty(), message, std::move(data));
}

}  // namespace pavix
