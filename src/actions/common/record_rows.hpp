// How the previous step's records become rows: the spreadsheet append and the PDF report lay
// out records, lists and single values alike, with the columns mapped to record keys once, by
// the keys of the first record.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "actions/common/column_keys.hpp"
#include "util/json_fwd.hpp"

namespace pavix {

// The items of a `data` setting: a list as it is, nothing for null, any other value as one item.
Json data_items(const Json& data);

// The keys of the first item when it is a record, in their order (none otherwise).
std::vector<std::string> first_record_keys(const Json& items);

// The record key of each column (get_column_key with the given synonyms); none without columns.
std::vector<std::string> column_keys_for(const std::vector<std::string>& columns, const Json& items,
                                         std::span<const ColumnSynonyms> synonyms);

// The cells of one item: a record's values under the column keys (an empty text where it lacks
// one), or all its values in key order without columns; a list's elements; else the value.
std::vector<Json> row_values(const Json& item, const std::vector<std::string>& column_keys);

}  // namespace pavix
