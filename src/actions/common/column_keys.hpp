// How a user's column name (Date, Amount, File Name) finds the record key it stands for. The
// spreadsheet append and the PDF report lay out records with the same rule; the report uses a
// slightly smaller table of synonyms.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pavix {

// One row of a synonyms table: a normalised column name and the keys to try, in order.
struct ColumnSynonyms {
  std::string_view column;
  std::vector<std::string_view> candidates;
};

// The table of the spreadsheet actions.
std::span<const ColumnSynonyms> spreadsheet_column_synonyms();
// The PDF report's table: the same without the row of "item", so that a column named Item
// finds its key by containment.
std::span<const ColumnSynonyms> report_column_synonyms();

// Lower case, spaces and hyphens to underscores, parentheses removed.
std::string normalize_column_name(std::string_view name);

// The key of the records to read for `column`, given the keys of the first record in their
// order: an exact match, a match ignoring case, a match of normalised forms, a synonym, a key
// that contains the column or is contained in it. When nothing fits, logs a warning and
// returns the column name itself (records then lack it, so the cells stay empty).
std::string get_column_key(
    std::string_view column, const std::vector<std::string>& data_keys,
    std::span<const ColumnSynonyms> synonyms = spreadsheet_column_synonyms());

}  // namespace pavix
