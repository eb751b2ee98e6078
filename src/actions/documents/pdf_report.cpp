/*
 * Builds a styled PDF report from a list of JSON items. create_pdf_report reads its settings,
 * picks a Theme and the ReportStyles drawn from it, and lays out a title block on one PdfLayout.
 * It then lays out one of three bodies (a table, a summary or a numbered list) and a footer, and
 * saves the layout through an AtomicFileWriter that commit_output puts in place. The helpers turn
 * items into table cells or text runs through display_form. Any exception raised while laying out
 * or saving becomes a failure result instead of a report.
 */
#include "actions/documents/pdf_report.hpp"

#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <optional>

#include "actions/common/output_commit.hpp"
#include "actions/common/path_helpers.hpp"
#include "actions/common/record_rows.hpp"
#include "formats/pdf_layout.hpp"
#include "storage/logger.hpp"
#include "util/atomic_file.hpp"
#include "util/display_form.hpp"
#include "util/json.hpp"
#include "util/number_text.hpp"
#include "util/terminal.hpp"
#include "util/text.hpp"
#include "util/time_text.hpp"
#include "util/utf8.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// PDF points per inch; margins, gaps and widths are written in inches times this.
constexpr double kInch = 72;

struct Theme {
  PdfColor primary, secondary, accent;
};

// Any name other than green, purple or orange, including an empty one, gets the blue theme.
Theme theme_named(std::string_view name) {
  if (name == "green") return {hex_color("#16a34a"), hex_color("#4ade80"), hex_color("#dcfce7")};
  if (name == "purple") return {hex_color("#9333ea"), hex_color("#c084fc"), hex_color("#f3e8ff")};
  if (name == "orange") return {hex_color("#ea580c"), hex_color("#fb923c"), hex_color("#ffedd5")};
  return {hex_color("#2563eb"), hex_color("#60a5fa"), hex_color("#dbeafe")};
}

// The report's paragraph styles, in one theme's colours.
struct ReportStyles {
  ParagraphStyle title, subtitle, heading, meta, body, footer;
  PdfColor text = hex_color("#1e293b");
  RuleLine grid{0.5, hex_color("#e2e8f0")};

  // The lambda's arguments are, in order: bold, point size, colour, alignment, space before, space
  // after and leading. For example, the title is bold 24 pt in the primary colour, with 6 pt after
  // it.
  explicit ReportStyles(const Theme& theme) {
    auto style = [](bool bold, double size, PdfColor color, Align align, double before,
                    double after, double leading) {
      ParagraphStyle s;
      s.look = TextLook{FontFamily::helvetica, bold, false, size, color};
      s.align = align;
      s.space_before = before;
      s.space_after = after;
      s.leading = leading;
      return s;
    };
    title = style(true, 24, theme.primary, Align::left, 0, 6, 22);
    subtitle = style(false, 14, theme.secondary, Align::left, 0, 20, 12);
    heading = style(true, 16, theme.primary, Align::left, 12, 12, 18);
    meta = style(false, 9, hex_color("#64748b"), Align::right, 0, 0, 12);
    body = style(false, 10, text, Align::left, 0, 6, 14);
    footer = style(false, 8, hex_color("#94a3b8"), Align::center, 0, 0, 12);
    // Set after the call because the lambda always builds upright text.
    footer.look.italic = true;
  }
};

// Columns whose figures line up on the right.
bool numeric_column(std::string_view name) {
  // The match is by substring of the lower-cased name, so "Subtotal" matches "total" and "Size
  // (MB)" matches "size".
  static constexpr std::array<std::string_view, 10> kWords = {
      "amount", "total", "price", "value", "cost", "size", "gb", "mb", "%", "percent"};
  const std::string lower = ascii_lower(name);
  for (std::string_view word : kWords) {
    if (contains(lower, word)) return true;
  }
  return false;
}

// "$1,234.50", "$-12.50".
std::string money(double value) {
  return "$" + grouped_fixed(value, 2);
}

// A record's pairs, each key and colon in bold, joined by " • ".
void append_record_runs(const Json& record, std::vector<TextRun>& runs) {
  // The flag keeps the separator from coming before the first pair.
  bool first = true;
  for (const auto& [key, value] : record.items()) {
    if (!first) runs.push_back({" • "});
    first = false;
    runs.push_back({key + ":", true});
    runs.push_back({" " + display_form(value)});
  }
}

// An item of the list forms: a record's pairs, a list's elements joined by " • ", else its
// text.
void append_item_runs(const Json& item, std::vector<TextRun>& runs, bool lists_joined) {
  if (item.is_object()) {
    append_record_runs(item, runs);
  } else if (item.is_array() && lists_joined) {
    std::vector<std::string> parts;
    for (const Json& element : item) parts.push_back(display_form(element));
    runs.push_back({join(parts, " • ")});
  } else {
    runs.push_back({display_form(item)});
  }
}

void lay_out_table(PdfLayout& layout, const Json& items, std::vector<std::string> columns,
                   const Theme& theme, const ReportStyles& styles) {
  // items is never empty here, because create_pdf_report returns early on no data. With no columns
  // given, a first item that is a record supplies its keys as headers. Otherwise columns stay
  // empty, and there is no header, no widths and no alignment.
  if (columns.empty() && items.front().is_object()) columns = first_record_keys(items);
  // Header names are matched to item keys with the report synonyms, and row_values then takes each
  // item's value for each key in that order.
  const std::vector<std::string> keys = column_keys_for(columns, items, report_column_synonyms());

  TableSpec table;
  if (!columns.empty()) table.rows.push_back(columns);
  for (const Json& item : items) {
    std::vector<std::string> cells;
    for (const Json& value : row_values(item, keys)) cells.push_back(display_form(value));
    table.rows.push_back(std::move(cells));
  }
  if (!columns.empty()) {
    // Every column gets an equal share of the usable width; three columns get a third each.
    table.widths.assign(columns.size(),
                        layout.usable_width() / static_cast<double>(columns.size()));
    for (const auto& column : columns) {
      table.body_align.push_back(numeric_column(column) ? Align::right : Align::left);
    }
  }
  // Only a real header row is drawn again on each page; a first data row is not repeated.
  table.repeat_first_row = !columns.empty();
  table.first_row =
      RowLook{TextLook{FontFamily::helvetica, true, false, 11, kWhite}, 12, 12, theme.primary};
  table.body =
      RowLook{TextLook{FontFamily::helvetica, false, false, 9, styles.text}, 8, 8, std::nullopt};
  table.body_backgrounds = {kWhite, theme.accent};  // rows 1, 3, 5 white; 2, 4, 6 accent
  table.first_row_above = RuleLine{1.5, theme.primary};
  table.first_row_below = RuleLine{1.5, theme.primary};
  table.last_row_below = RuleLine{1, theme.secondary};
  table.grid = styles.grid;
  layout.table(table);
}

// The first of amount, total, value, price, size_mb, size_gb that the record holds as a number
// (a boolean counts as 1 or 0).
std::optional<double> record_figure(const Json& record) {
  static constexpr std::array<const char*, 6> kKeys = {"amount", "total",   "value",
                                                       "price",  "size_mb", "size_gb"};
  for (const char* key : kKeys) {
    auto found = record.find(key);
    if (found == record.end()) continue;
    // Keys are tried in kKeys order, and one whose value is neither a boolean nor a number is
    // passed over for the next key.
    if (found->is_boolean()) return found->get<bool>() ? 1.0 : 0.0;
    if (found->is_number()) return found->get<double>();
  }
  return std::nullopt;
}

void lay_out_summary(PdfLayout& layout, const Json& items, const Theme& theme,
                     const ReportStyles& styles) {
  layout.paragraph({{"Executive Summary"}}, styles.heading);
  layout.gap(0.15 * kInch);

  TableSpec table;
  // Total Items counts every item. The figures come only from records holding a numeric key. Three
  // records with amounts 10, 20 and 30 give Total $60.00, Average $20.00, Minimum $10.00 and
  // Maximum $30.00.
  table.rows = {{"Metric", "Value"}, {"Total Items", std::to_string(items.size())}};
  std::vector<double> figures;
  for (const Json& item : items) {
    if (!item.is_object()) continue;
    if (auto figure = record_figure(item)) figures.push_back(*figure);
  }
  if (!figures.empty()) {
    // low and high start at the first figure rather than at zero, so all-negative or all-positive
    // figures come out right.
    double sum = 0, low = figures.front(), high = figures.front();
    for (double f : figures) {
      sum += f;
      low = std::min(low, f);
      high = std::max(high, f);
    }
    table.rows.push_back({"Total Amount", money(sum)});
    table.rows.push_back({"Average", money(sum / static_cast<double>(figures.size()))});
    table.rows.push_back({"Minimum", money(low)});
    table.rows.push_back({"Maximum", money(high)});
  }
  table.widths = {2.5 * kInch, 2.5 * kInch};
  table.first_row =
      RowLook{TextLook{FontFamily::helvetica, true, false, 11, kWhite}, 10, 10, theme.primary};
  table.body =
      RowLook{TextLook{FontFamily::helvetica, false, false, 10, styles.text}, 10, 10, kWhite};
  table.body_align = {Align::left, Align::right};
  table.grid = styles.grid;
  table.grid_first_row = true;
  layout.table(table);

  layout.gap(0.4 * kInch);
  layout.paragraph({{"Detailed Breakdown"}}, styles.heading);
  layout.gap(0.15 * kInch);
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The item number is its own bold run, followed by a plain space run.
    std::vector<TextRun> runs{{fmt::format("{}.", i + 1), true}, {" "}};
    append_item_runs(items[i], runs, /*lists_joined=*/false);
    layout.paragraph(runs, styles.body);
  }
}

void lay_out_list(PdfLayout& layout, const Json& items, const ReportStyles& styles) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    // In the list form, the number and its space form one plain run.
    std::vector<TextRun> runs{{fmt::format("{}. ", i + 1)}};
    append_item_runs(items[i], runs, /*lists_joined=*/true);
    layout.paragraph(runs, styles.body);
    layout.gap(0.08 * kInch);
  }
}

// "January 05, 2025 at 02:30 PM", in English whatever the locale.
std::string generated_text() {
  static constexpr std::array<const char*, 12> kMonths = {
      "January", "February", "March",     "April",   "May",      "June",
      "July",    "August",   "September", "October", "November", "December"};
  // %m puts the two-digit month first, so the first two characters are the month number that
  // kMonths replaces. The rest, such as " 05, 2025 at 02:30 PM", is kept as it is.
  const std::string stamp = local_strftime(Clock::now(), "%m %d, %Y at %I:%M %p");
  const int month = std::stoi(stamp.substr(0, 2));
  // A month from 01 to 12 gives an index from 0 to 11.
  return kMonths[static_cast<std::size_t>(month - 1)] + stamp.substr(2);
}

Json result_data(const Json& file, const std::string& title, const std::string& report_type,
                 const std::string& theme, std::size_t items) {
  Json data = Json::object();
  data["file"] = file;
  data["title"] = title;
  data["report_type"] = report_type;
  data["theme"] = theme;
  data["items"] = items;
  return data;
}

}  // namespace

ActionResult actions::create_pdf_report(const ActionSettings& settings, ActionContext&,
                                        StateManager& state) {
  const std::string output_text = settings.get_string("output_file", "~/report.pdf");
  const std::string title = settings.get_string("title", "Report");
  const std::string subtitle = settings.get_string("subtitle");
  const std::string report_type = settings.get_string("report_type", "table");
  const std::vector<std::string> columns = settings.get_string_list("columns");
  const std::string page_size = settings.get_string("page_size", "letter");
  const std::string theme_name = settings.get_string("color_theme", "blue");
  const Json items = data_items(settings.get("data", Json::array()));

  if (items.empty()) {
    // With no data, no PDF is written and the result is still ok, with a null file and zero items.
    return ActionResult::ok("No data to create report",
                            result_data(nullptr, title, report_type, theme_name, 0));
  }

  const fs::path path = resolve_path(output_text);
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  print_line();
  print_line(fmt::format("  Creating professional {} PDF report...", report_type));
  print_line(fmt::format("  Output: {}", path.string()));
  print_line(fmt::format("  Processing {} items...", items.size()));

  try {
    PdfLayoutOptions options;
    // Any page size other than exactly "letter" gives A4.
    options.page = page_size == "letter" ? kUsLetter : kIsoA4;
    options.margins = Margins{0.75 * kInch, 0.75 * kInch, kInch, kInch};
    PdfLayout layout(options);
    const Theme theme = theme_named(theme_name);
    const ReportStyles styles(theme);

    layout.paragraph({{title}}, styles.title);
    if (!subtitle.empty()) layout.paragraph({{subtitle}}, styles.subtitle);
    layout.paragraph({{"Generated: " + generated_text()}}, styles.meta);
    layout.gap(0.4 * kInch);

    // Any report type other than "table" or "summary" gives the numbered list.
    if (report_type == "table") {
      lay_out_table(layout, items, columns, theme, styles);
    } else if (report_type == "summary") {
      lay_out_summary(layout, items, theme, styles);
    } else {
      lay_out_list(layout, items, styles);
    }

    layout.gap(0.5 * kInch);
    layout.paragraph({{fmt::format("Report generated by Pavix • {} total items", items.size())}},
                     styles.footer);
    // Characters that no font could draw are gathered by the layout and reported in one warning;
    // the report is still saved.
    if (!layout.undrawable().empty()) {
      logger().warning(
          "No installed font has {}: drawn as \uFFFD in {}",
          encode_utf8(std::u32string(layout.undrawable().begin(), layout.undrawable().end())),
          path.string());
    }

    // commit_output runs only after save returns, so an exception from save skips it and lands in
    // the catch below.
    AtomicFileWriter writer(output_target(path));
    layout.save(writer);
    commit_output(state, writer);
  } catch (const std::exception& e) {
    logger().error("Error creating PDF report: {}", e.what());
    return ActionResult::failure(fmt::format("Failed to create PDF: {}", e.what()));
  }

  logger().info("Created professional PDF report: {}", path.string());
  print_line(fmt::format("  ✓ Generated professional report with {} items", items.size()));
  print_line(fmt::format("  ✓ Theme: {}, Type: {}", theme_name, report_type));
  print_line(fmt::format("  📄 PDF saved to: {}", path.string()));
  print_line();
  return ActionResult::ok(fmt::format("Created professional PDF report at: {}", path.string()),
                          result_data(path.string(), title, report_type, theme_name, items.size()));
}

}  // namespace pavix
