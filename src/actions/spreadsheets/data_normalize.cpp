// data_normalize: phone numbers, dates and letter case of chosen columns brought into one form.
#include <fmt/format.h>

#include <filesystem>

#include "actions/common/path_helpers.hpp"
#include "actions/spreadsheets/csv_files.hpp"
#include "actions/spreadsheets/data_actions.hpp"
#include "actions/spreadsheets/text_case.hpp"
#include "actions/spreadsheets/value_rules.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"
#include "util/terminal.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// A normaliser gives the value's new form, or nothing when it cannot read the value.
using Normalizer = std::optional<std::string> (*)(std::string_view);

std::optional<std::string> as_title(std::string_view text) {
  return title_case(text);
}
std::optional<std::string> as_lower(std::string_view text) {
  return lower_case(text);
}
std::optional<std::string> as_upper(std::string_view text) {
  return upper_case(text);
}

Normalizer normalizer_named(const Json& name) {
  if (!name.is_string()) return nullptr;
  const std::string& n = name.get_ref<const std::string&>();
  if (n == "phone") return &normalized_phone;
  if (n == "date") return &normalized_date;
  if (n == "titlecase") return &as_title;
  if (n == "lowercase") return &as_lower;
  if (n == "uppercase") return &as_upper;
  return nullptr;
}

}  // namespace

ActionResult actions::data_normalize(const ActionSettings& settings, ActionContext&,
                                     StateManager&) {
  ColumnRewrite start =
      start_column_rewrite(settings, "normalizations", "normalized", "  🔧 Data Normalizer");
  if (start.failure) return *start.failure;
  const Json& normalizations = start.columns;
  const fs::path& output = start.output;
  std::shared_ptr<CsvTable> table = std::move(start.table);

  // The known normalisers of the columns the file has, in the order given.
  std::vector<std::pair<std::size_t, Normalizer>> steps;
  for (const auto& [column, name] : normalizations.items()) {
    auto index = table->find_column(column);
    Normalizer normalizer = normalizer_named(name);
    if (index && normalizer) steps.emplace_back(*index, normalizer);
  }
  std::size_t normalized = 0;
  for (std::size_t row = 0; row < table->row_count(); ++row) {
    for (const auto& [column, normalizer] : steps) {
      // A missing cell (a short row) is a value no normaliser reads.
      std::optional<std::string_view> value = table->cell(row, column);
      if (!value) continue;
      std::optional<std::string> result = normalizer(*value);
      if (result && *result != *value) {
        table->set_cell(row, column, std::move(*result));
        ++normalized;
      }
    }
  }
  print_line(fmt::format("  ✓ Normalized {} value(s)", normalized));
  write_csv_table(output, *table);
  print_line(fmt::format("  💾 Saved to {}", output.string()));

  Json data = Json::object();
  data["total_rows"] = table->row_count();
  data["normalized_count"] = normalized;
  data["output_file"] = output.string();
  ActionResult result =
      ActionResult::ok(fmt::format("Normalized {} value(s)", normalized), std::move(data));
  result.deferred = deferred_records(std::move(table));
  return result;
}

}  // namespace pavix
