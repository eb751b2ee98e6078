/*
 * Turns the previous step's JSON data into rows of values for actions that write tables. A single
 * record, or nothing at all, is first made into a list. Column names are matched against the keys
 * of the first record, and each item is then read into values in that column order.
 */
#include "actions/common/record_rows.hpp"

#include "util/json.hpp"

namespace pavix {

Json data_items(const Json& data) {
  // Null becomes an empty list and any other non-array value becomes a list holding just that
  // value.
  if (data.is_null()) return Json::array();
  if (data.is_array()) return data;
  return Json::array({data});
}

std::vector<std::string> first_record_keys(const Json& items) {
  std::vector<std::string> keys;
  // Only the first item is looked at, and only when it is an object. Otherwise no keys are known.
  if (!items.empty() && items.front().is_object()) {
    for (const auto& [key, value] : items.front().items()) keys.push_back(key);
  }
  return keys;
}

std::vector<std::string> column_keys_for(const std::vector<std::string>& columns, const Json& items,
                                         std::span<const ColumnSynonyms> synonyms) {
  std::vector<std::string> keys;
  // No requested columns gives no keys, which row_values reads as taking every value of each
  // object.
  if (columns.empty()) return keys;
  const std::vector<std::string> data_keys = first_record_keys(items);
  keys.reserve(columns.size());
  for (const auto& column : columns) keys.push_back(get_column_key(column, data_keys, synonyms));
  return keys;
}

std::vector<Json> row_values(const Json& item, const std::vector<std::string>& column_keys) {
  std::vector<Json> values;
  if (item.is_object()) {
    if (column_keys.empty()) {
      for (const auto& [key, value] : item.items()) values.push_back(value);
    } else {
      for (const auto& key : column_keys) {
        auto found = item.find(key);
        // A key missing from this item gives an empty string, so every row has one value per
        // column.
        values.push_back(found != item.end() ? *found : Json(""));
      }
    }
  } else if (item.is_array()) {
    // An array item gives its elements as the row. A scalar item gives a row of one value.
    values.assign(item.begin(), item.end());
  } else {
    values.push_back(item);
  }
  return values;
}

}  // namespace pavix
