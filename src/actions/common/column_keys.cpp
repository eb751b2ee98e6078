/*
 * Resolves a user's column name to a record key by trying, in a fixed order, exact,
 * case-insensitive, normalised, synonym and containment matches. When none fits it falls back to
 * the name itself and logs a warning. Both synonym tables share one static vector, and the report
 * table is a view of it from the second row on.
 */
#include "actions/common/column_keys.hpp"

#include "storage/logger.hpp"
#include "util/display_form.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace pavix {

namespace {

const std::vector<ColumnSynonyms>& synonyms_table() {
  // Built once on first use and shared by both tables. Within a row, the order of the candidates
  // decides which key wins.
  static const std::vector<ColumnSynonyms> table = {
      {"item", {"name", "filename", "file_name", "file"}},
      {"filename", {"name", "file", "filename", "file_name"}},
      {"file_name", {"name", "file", "filename", "file_name"}},
      {"name", {"name", "filename", "file_name", "file"}},
      {"my_file", {"name", "filename", "file_name", "file"}},
      {"file", {"name", "filename", "file_name"}},
      {"size_mb", {"size_mb", "sizemb", "mb", "size_megabytes"}},
      {"space_mb", {"size_mb", "sizemb", "mb"}},
      {"size_gb", {"size_gb", "sizegb", "gb", "size_gigabytes"}},
      {"space_gb", {"size_gb", "sizegb", "gb"}},
      {"type", {"type", "file_type", "filetype", "kind"}},
      {"category", {"type", "file_type", "filetype", "kind"}},
      {"kind", {"type", "file_type", "filetype"}},
      {"date", {"date", "timestamp", "created_at", "modified_at", "extracted_at"}},
      {"amount", {"amount", "total", "value", "price", "cost"}},
      {"description", {"description", "desc", "notes", "note"}},
  };
  return table;
}

}  // namespace

std::span<const ColumnSynonyms> spreadsheet_column_synonyms() {
  return synonyms_table();
}

std::span<const ColumnSynonyms> report_column_synonyms() {
  // The row of "item" comes first.
  return std::span<const ColumnSynonyms>(synonyms_table()).subspan(1);
}

// Example: "File Name (MB)" lowers to "file name (mb)" and becomes "file_name_mb". Only ASCII
// letters change case.
std::string normalize_column_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : ascii_lower(name)) {
    if (c == '(' || c == ')') continue;
    out += (c == ' ' || c == '-') ? '_' : c;
  }
  return out;
}

// The first stage with a hit wins, and in every stage but the synonym one the first key in
// data_keys order decides. With no keys every stage is skipped and the column itself is returned
// after the warning.
std::string get_column_key(std::string_view column, const std::vector<std::string>& data_keys,
                           std::span<const ColumnSynonyms> synonyms) {
  for (const auto& key : data_keys) {
    if (key == column) return key;
  }
  std::string lower = ascii_lower(column);
  for (const auto& key : data_keys) {
    if (ascii_lower(key) == lower) return key;
  }
  std::string normalized = normalize_column_name(column);
  std::vector<std::string> normalized_keys;
  normalized_keys.reserve(data_keys.size());
  for (const auto& key : data_keys) normalized_keys.push_back(normalize_column_name(key));
  for (std::size_t i = 0; i < data_keys.size(); ++i) {
    if (normalized_keys[i] == normalized) return data_keys[i];
  }
  // Only the first row whose column equals the normalised name is consulted. Example: "Amount"
  // with keys {"price","total"} matches nothing before this point; row "amount" tries amount, then
  // total, so "total" is returned although "price" comes first.
  for (const auto& row : synonyms) {
    if (row.column != normalized) continue;
    // The candidate order decides, not the order of the keys.
    for (std::string_view candidate : row.candidates) {
      std::string wanted = normalize_column_name(candidate);
      for (std::size_t i = 0; i < data_keys.size(); ++i) {
        if (normalized_keys[i] == wanted) return data_keys[i];
      }
    }
    break;
  }
  // Example: "Size", normalised to "size", finds key "file_size" because one contains the other.
  for (std::size_t i = 0; i < data_keys.size(); ++i) {
    if (contains(normalized_keys[i], normalized) || contains(normalized, normalized_keys[i]))
      return data_keys[i];
  }
  logger().warning(
      "Column mapping: '{}' not found in data keys {}. Using as-is (may result in empty cells).",
      column, repr_form(Json(data_keys)));
  return std::string(column);
}

}  // namespace pavix
