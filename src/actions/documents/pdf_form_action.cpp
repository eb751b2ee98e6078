// pdf_form_fill: a fillable PDF form filled once per data row.
#include <fmt/format.h>

#include <filesystem>
#include <vector>

#include "actions/common/path_helpers.hpp"
#include "actions/documents/document_generation.hpp"
#include "actions/documents/document_rows.hpp"
#include "actions/spreadsheets/csv_files.hpp"
#include "formats/pdf_form.hpp"
#include "storage/logger.hpp"
#include "util/atomic_file.hpp"
#include "util/json.hpp"
#include "util/terminal.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// The values one row gives the form: with a mapping, each mapped column the row has under its
// field's name; without one, the whole row.
Json form_values(const Json& row, const Json& mapping) {
  // Without a mapping the row passes unchanged, so each of its keys is taken as a field name.
  if (mapping.is_null()) return row;
  Json values = Json::object();
  // Each mapping pair is column name to field name, and columns the row lacks are left out. For
  // example, mapping {"Name": "full_name"} with row {"Name": "Ana", "Age": 3} gives {"full_name":
  // "Ana"}.
  for (const auto& [column, field] : mapping.items()) {
    auto found = row.find(column);
    if (found != row.end()) values[value_text(field)] = *found;
  }
  return values;
}

}  // namespace

ActionResult actions::pdf_form_fill(const ActionSettings& settings, ActionContext&, StateManager&) {
  const std::string template_text = settings.get_string("template_pdf");
  const std::string data_text = settings.get_string("data_file");
  if (template_text.empty() || data_text.empty()) {
    return ActionResult::failure("template_pdf and data_file are required");
  }
  const fs::path template_path = resolve_path(template_text);
  const fs::path data_path = resolve_path(data_text);
  if (!fs::exists(template_path)) {
    return ActionResult::failure(
        fmt::format("Template PDF does not exist: {}", template_path.string()));
  }
  if (!fs::exists(data_path)) {
    return ActionResult::failure(fmt::format("Data file does not exist: {}", data_path.string()));
  }
  const Json mapping_setting = settings.get("field_mapping");
  // A null or empty setting becomes a null Json, which makes form_values hand each row over whole.
  const Json mapping = mapping_setting.is_null() || mapping_setting.empty()
                           ? Json()
                           : column_record(mapping_setting, "field_mapping");

  print_line();
  print_line("  📝 PDF Form Filler");
  print_line(fmt::format("  Template: {}", template_path.filename().string()));
  print_line(fmt::format("  Data: {}", data_path.filename().string()));
  print_line();

  std::vector<Json> rows;
  // The suffix alone picks the reader; any other suffix fails after the banner has already been
  // printed.
  if (has_csv_suffix(data_path)) {
    rows = read_csv_rows(data_path);
  } else if (has_json_suffix(data_path)) {
    rows = read_json_rows(data_path);
  } else {
    return ActionResult::failure("Data file must be CSV or JSON");
  }
  const std::string output_text = settings.get_string("output_folder");
  // With no output folder set, forms go to a filled_forms folder next to the template.
  const fs::path output = output_text.empty() ? template_path.parent_path() / "filled_forms"
                                              : resolve_path(output_text);
  fs::create_directories(output);

  // Both vectors are sized to the row count so the first callback can store by index and the
  // second can read the same slot. Indexes are zero-based, while form names and numbers shown to
  // the user start at 1.
  std::vector<Json> values(rows.size());
  std::vector<std::vector<std::string>> unmatched(rows.size());
  Json forms = Json::array();
  Json errors = Json::array();
  // The first callback fills row i. The second callback gets the same index with an error text, or
  // null when the fill finished, and only it appends to forms and errors.
  for_each_row_in_order(
      rows.size(),
      [&](std::size_t i) {
        values[i] = form_values(row_record(rows[i], i + 1), mapping);
        std::vector<std::pair<std::string, std::string>> fields;
        for (const auto& [name, value] : values[i].items()) {
          fields.emplace_back(name, value_text(value));
        }
        // commit runs only after fill_pdf_form returns, so an exception from filling skips it.
        AtomicFileWriter writer(output / fmt::format("form_{}.pdf", i + 1));
        // fill_pdf_form returns the names it could not match to a form field; they are only logged
        // as warnings, and the form still counts as filled.
        unmatched[i] = fill_pdf_form(template_path, fields, writer);
        writer.commit();
      },
      [&](std::size_t i, const char* error) {
        if (error != nullptr) {
          logger().error("Failed to fill form {}: {}", i + 1, error);
          errors.push_back(fmt::format("Form {}: {}", i + 1, error));
          return;
        }
        for (const std::string& name : unmatched[i]) {
          logger().warning("Form {}: the form has no field named {}", i + 1, name);
        }
        Json record = Json::object();
        record["index"] = i + 1;
        record["output_file"] = (output / fmt::format("form_{}.pdf", i + 1)).string();
        // values[i] is moved out because nothing reads it after its record is built.
        record["data"] = std::move(values[i]);
        forms.push_back(std::move(record));
        print_line(fmt::format("  ✓ Created form {}/{}", i + 1, rows.size()));
      });

  std::string message = fmt::format("Filled {} form(s)", forms.size());
  if (!errors.empty()) message += fmt::format(" ({} errors)", errors.size());
  Json data = Json::object();
  data["filled_count"] = forms.size();
  data["forms"] = std::move(forms);
  data["errors"] = std::move(errors);
  data["output_folder"] = output.string();
  // The result succeeds only when at least one form was filled, so zero rows or all rows failing
  // give a false result that still carries the errors list.
  const bool any = data["filled_count"].get<std::size_t>() > 0;
  return ActionResult(any, std::move(message), std::move(data));
}

}  // namespace pavix
