// pivot_table: rows grouped by chosen columns (and spread over the values of further columns),
// with one value column aggregated per group.
//
// The table is read the way data-frame tools read CSV files: the usual missing-value tokens
// (NA, N/A, NULL, nan, ...) and the empty text are missing; a column whose present values are
// all whole numbers and that misses none is a column of integers, one whose values all read as
// numbers a column of floats, one of only True/False a column of truth values, any other a
// column of texts. Group keys sort by their kind (numbers by value, texts by code point); sums
// are compensated (Kahan) in row order; a column of aggregates that are all whole numbers
// prints without a point where the value column held integers, or, with `columns`, where the
// cells filled with 0 leave only whole numbers.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "actions/common/path_helpers.hpp"
#include "actions/spreadsheets/csv_files.hpp"
#include "actions/spreadsheets/reshape_actions.hpp"
#include "formats/csv_writer.hpp"
#include "util/display_form.hpp"
#include "util/errors.hpp"
#include "util/file_io.hpp"
#include "util/json.hpp"
#include "util/number_text.hpp"
#include "util/terminal.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

enum class Kind { integer, floating, boolean, text };
enum class Aggregation { sum, mean, count, min, max, median };

// Matches exact text only, case-sensitive and without trimming, so " NA" is a present text value.
// The empty text is one of the tokens.
bool is_missing_token(std::string_view text) {
  static const std::unordered_set<std::string_view> tokens = {
      "",        "#N/A", "#N/A N/A", "#NA", "-1.#IND", "-1.#QNAN", "-NaN", "-nan", "1.#IND",
      "1.#QNAN", "<NA>", "N/A",      "NA",  "NULL",    "NaN",      "n/a",  "nan",  "null"};
  return tokens.contains(text);
}

// A single leading '+' is dropped, and from_chars accepts a leading '-'. Trailing characters,
// empty text and values outside int64 give nothing: "+12" gives 12, while "12.0" and "+" give
// nothing.
std::optional<std::int64_t> read_integer(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Text containing '_' or starting or ending with whitespace is never a float, whatever
// parse_number would make of it; "1_000" and " 2" both fail.
std::optional<double> read_float(std::string_view text) {
  if (text.find('_') != std::string_view::npos) return std::nullopt;
  if (!text.empty() && (std::isspace(static_cast<unsigned char>(text.front())) ||
                        std::isspace(static_cast<unsigned char>(text.back())))) {
    return std::nullopt;
  }
  return parse_number(text);
}

std::optional<bool> read_truth(std::string_view text) {
  if (text == "True" || text == "TRUE" || text == "true") return true;
  if (text == "False" || text == "FALSE" || text == "false") return false;
  return std::nullopt;
}

// One column read with its kind: each row's number (NaN for a missing cell) or text.
struct TypedColumn {
  // A column that cannot hold numbers stays text, and its numbers and integers remain empty.
  Kind kind = Kind::text;
  std::vector<double> numbers;         // integer, floating, boolean
  std::vector<std::int64_t> integers;  // integer
  // One entry per row, 1 where the cell is absent or a missing token.
  std::vector<char> missing;
};

// Works in two passes: the first decides the kind from the present cells, the second converts each
// present cell by that kind.
TypedColumn read_column(const CsvTable& table, std::size_t column) {
  const std::size_t n = table.row_count();
  TypedColumn out;
  out.missing.resize(n);
  bool all_integer = true, all_float = true, all_truth = true, any_missing = false,
       any_present = false;
  for (std::size_t row = 0; row < n; ++row) {
    std::optional<std::string_view> cell = table.cell(row, column);
    if (!cell || is_missing_token(*cell)) {
      out.missing[row] = 1;
      any_missing = true;
      continue;
    }
    any_present = true;
    if (all_integer && !read_integer(*cell)) all_integer = false;
    // The float check runs only once the integer check has failed on some cell. The cells before
    // that had already read as integers.
    if (all_float && !all_integer && !read_float(*cell)) all_float = false;
    if (all_truth && !read_truth(*cell)) all_truth = false;
  }
  // A column with no present value at all is floating, with every number NaN.
  if (!any_present) {
    out.kind = Kind::floating;
  } else if (all_integer && !any_missing) {
    out.kind = Kind::integer;
  } else if (all_integer || all_float) {
    out.kind = Kind::floating;
  } else if (all_truth && !any_missing) {
    out.kind = Kind::boolean;
  } else {
    out.kind = Kind::text;
  }
  if (out.kind == Kind::text) return out;
  out.numbers.assign(n, std::nan(""));
  if (out.kind == Kind::integer) out.integers.resize(n);
  for (std::size_t row = 0; row < n; ++row) {
    if (out.missing[row]) continue;
    std::string_view cell = table.text(row, column);
    if (out.kind == Kind::integer) {
      // The dereferences cannot be empty, because the first pass accepted every present cell for
      // this kind.
      out.integers[row] = *read_integer(cell);
      out.numbers[row] = static_cast<double>(out.integers[row]);
    } else if (out.kind == Kind::boolean) {
      out.numbers[row] = *read_truth(cell) ? 1 : 0;
    } else {
      out.numbers[row] = *read_float(cell);
    }
  }
  return out;
}

// The distinct values of one grouping column: each row's value number (none for a missing
// cell), and the values in sorted order.
struct KeyColumn {
  std::string name;
  Kind kind = Kind::text;
  // Each entry indexes value_text and rank.
  std::vector<std::uint32_t> value_of_row;  // kNoValue when missing
  std::vector<std::string> value_text;      // printed form of each value
  std::vector<std::uint32_t> rank;          // sort position of each value
};
constexpr std::uint32_t kNoValue = 0xFFFFFFFF;

std::string truth_text(bool value) {
  return value ? "True" : "False";
}

// Value numbers are handed out in order of first appearance in the rows. Ranks are worked out
// afterwards, from the sort order of the values' kind.
KeyColumn key_column(const CsvTable& table, std::size_t column, std::string name) {
  KeyColumn key;
  key.name = std::move(name);
  TypedColumn typed = read_column(table, column);
  key.kind = typed.kind;
  const std::size_t n = table.row_count();
  key.value_of_row.assign(n, kNoValue);
  // Values by their identity (the number's bits or the text) to their value number.
  std::unordered_map<std::string_view, std::uint32_t> by_text;
  // Keys compare as numbers, so 0.0 and -0.0 fall on one value, printed in the form first seen.
  std::map<double, std::uint32_t> by_number;
  std::map<std::int64_t, std::uint32_t> by_integer;
  for (std::size_t row = 0; row < n; ++row) {
    if (typed.missing[row]) continue;
    std::uint32_t next = static_cast<std::uint32_t>(key.value_text.size());
    std::uint32_t id;
    if (typed.kind == Kind::text) {
      std::string_view text = table.text(row, column);
      // The key views the table's text, which outlives the map.
      auto [it, added] = by_text.try_emplace(text, next);
      if (added) key.value_text.emplace_back(text);
      id = it->second;
    } else if (typed.kind == Kind::integer) {
      auto [it, added] = by_integer.try_emplace(typed.integers[row], next);
      if (added) key.value_text.push_back(std::to_string(typed.integers[row]));
      id = it->second;
    } else {
      const double value = typed.numbers[row];
      auto [it, added] = by_number.try_emplace(value, next);
      if (added) {
        key.value_text.push_back(typed.kind == Kind::boolean ? truth_text(value != 0)
                                                             : float_text(value));
      }
      id = it->second;
    }
    key.value_of_row[row] = id;
  }
  key.rank.resize(key.value_text.size());
  std::uint32_t position = 0;
  if (typed.kind == Kind::text) {
    std::vector<std::uint32_t> ids(key.value_text.size());
    for (std::uint32_t i = 0; i < ids.size(); ++i) ids[i] = i;
    // std::string compares bytes, which for UTF-8 text is code point order.
    std::sort(ids.begin(), ids.end(), [&](std::uint32_t a, std::uint32_t b) {
      return key.value_text[a] < key.value_text[b];
    });
    for (std::uint32_t id : ids) key.rank[id] = position++;
  } else if (typed.kind == Kind::integer) {
    // The maps iterate in ascending order, so ranks follow numeric order; for truth values False
    // (0) ranks before True (1).
    for (auto& [value, id] : by_integer) key.rank[id] = position++;
  } else {
    for (auto& [value, id] : by_number) key.rank[id] = position++;
  }
  return key;
}

// The aggregate of one cell of the pivot: its values in row order.
struct Accumulator {
  double sum = 0;
  double compensation = 0;
  std::int64_t integer_sum = 0;
  std::size_t count = 0;
  double min = 0;
  double max = 0;
  std::vector<double> values;  // median only

  void add(double value, std::int64_t integer, Aggregation aggregation) {
    // Kahan step: compensation carries the low-order part lost when the last value went into sum,
    // and it is taken off the next one.
    const double y = value - compensation;
    const double t = sum + y;
    compensation = (t - sum) - y;
    sum = t;
    // The integer sum goes through uint64, so an overflow wraps modulo 2^64 instead of being
    // undefined.
    integer_sum = static_cast<std::int64_t>(static_cast<std::uint64_t>(integer_sum) +
                                            static_cast<std::uint64_t>(integer));
    // The first value sets both min and max.
    if (count == 0 || value < min) min = value;
    if (count == 0 || value > max) max = value;
    ++count;
    // Values are kept only for the median, which needs them all.
    if (aggregation == Aggregation::median) values.push_back(value);
  }
};

// An aggregate ready to print: a number (NaN when there is none) that prints as an integer, a
// float or a truth value.
struct Cell {
  // The default, a floating NaN, means "no aggregate", and callers drop or zero such cells.
  double value = std::nan("");
  std::int64_t integer = 0;
  Kind kind = Kind::floating;
};

Cell aggregate(Accumulator& acc, Aggregation aggregation, Kind value_kind) {
  Cell cell;
  switch (aggregation) {
    // Count is the number of present values added. A group whose values were all missing therefore
    // gets an integer 0 instead of being dropped.
    case Aggregation::count:
      cell.kind = Kind::integer;
      cell.integer = static_cast<std::int64_t>(acc.count);
      cell.value = static_cast<double>(acc.count);
      return cell;
    case Aggregation::sum:
      // An integer column sums the exact integer_sum, avoiding the precision double loses above
      // 2^53. A truth-value column sums its 1/0 numbers, so the result is the number of True
      // cells.
      if (value_kind == Kind::integer || value_kind == Kind::boolean) {
        cell.kind = Kind::integer;
        cell.integer =
            value_kind == Kind::integer ? acc.integer_sum : static_cast<std::int64_t>(acc.sum);
        cell.value = static_cast<double>(cell.integer);
      } else {
        // With no values added this is 0.0, not NaN, so such a group is kept with a zero sum.
        cell.value = acc.sum;
      }
      return cell;
    case Aggregation::mean:
      // The mean uses the compensated sum; a group with no values stays NaN and is dropped.
      if (acc.count > 0) cell.value = acc.sum / static_cast<double>(acc.count);
      return cell;
    case Aggregation::min:
    case Aggregation::max:
      if (acc.count == 0) return cell;
      cell.value = aggregation == Aggregation::min ? acc.min : acc.max;
      if (value_kind == Kind::integer || value_kind == Kind::boolean) {
        cell.kind = value_kind;
        cell.integer = static_cast<std::int64_t>(cell.value);
      }
      return cell;
    case Aggregation::median: {
      std::vector<double>& v = acc.values;
      if (v.empty()) return cell;
      // Sorting reorders the accumulator's own values. An even count averages the two middle
      // values: 1, 3, 5, 7 gives 4.
      std::sort(v.begin(), v.end());
      const std::size_t mid = v.size() / 2;
      cell.value = v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
      return cell;
    }
  }
  return cell;
}

// The magnitude limit keeps the value inside int64, so the integer cast in cell_text is defined.
// Truth-value cells are never whole.
bool whole(const Cell& cell) {
  return cell.kind == Kind::integer ||
         (cell.kind == Kind::floating && std::isfinite(cell.value) &&
          cell.value == std::trunc(cell.value) && std::fabs(cell.value) < 9.2e18);
}

// Truth values and integers print in their own form regardless of as_integer; with as_integer a
// floating 6.0 prints as "6".
std::string cell_text(const Cell& cell, bool as_integer) {
  if (cell.kind == Kind::boolean) return truth_text(cell.value != 0);
  if (cell.kind == Kind::integer) return std::to_string(cell.integer);
  if (std::isnan(cell.value)) return "";
  if (as_integer) return std::to_string(static_cast<std::int64_t>(cell.value));
  return float_text(cell.value);
}

// avg and mean are the same aggregation. An unknown name throws before the input file is even
// checked.
Aggregation aggregation_of(const std::string& name) {
  if (name == "sum") return Aggregation::sum;
  if (name == "avg" || name == "mean") return Aggregation::mean;
  if (name == "count") return Aggregation::count;
  if (name == "min") return Aggregation::min;
  if (name == "max") return Aggregation::max;
  if (name == "median") return Aggregation::median;
  throw Error(
      fmt::format("unknown aggregation '{}'; use sum, avg, mean, count, min, max or median", name));
}

// A string gives one name, a list must hold only strings, and null gives an empty list; any other
// JSON value is rejected.
std::vector<std::string> name_list(const Json& value, std::string_view setting) {
  std::vector<std::string> names;
  if (value.is_string()) {
    names.push_back(value.get<std::string>());
  } else if (value.is_array()) {
    for (const Json& item : value) {
      if (!item.is_string()) throw SettingError(fmt::format("{} must name columns", setting));
      names.push_back(item.get<std::string>());
    }
  } else if (!value.is_null()) {
    throw SettingError(fmt::format("{} must be a column name or a list of them", setting));
  }
  return names;
}

// Throws at the first absent name; an empty list of names gives no key columns.
std::vector<KeyColumn> key_columns(const CsvTable& table, const std::vector<std::string>& names) {
  std::vector<KeyColumn> keys;
  for (const std::string& name : names) {
    std::optional<std::size_t> column = table.find_column(name);
    if (!column) throw Error(fmt::format("Column '{}' not found in CSV", name));
    keys.push_back(key_column(table, *column, name));
  }
  return keys;
}

// The combination of one row's values over the key columns, packed in a text; empty when a
// value is missing (the row belongs to no group).
bool combination(const std::vector<KeyColumn>& keys, std::size_t row, std::string& out) {
  out.clear();
  for (const KeyColumn& key : keys) {
    std::uint32_t id = key.value_of_row[row];
    // A missing value in any key column puts the row in no group; callers skip it.
    if (id == kNoValue) return false;
    // The ids are packed as raw bytes only to serve as a hash key. Combinations::add copies them
    // back the same way, so byte order never matters.
    out.append(reinterpret_cast<const char*>(&id), sizeof id);
  }
  return true;
}

// The distinct combinations in sorted order, each with its value numbers.
struct Combinations {
  std::unordered_map<std::string, std::uint32_t> index;
  std::vector<std::vector<std::uint32_t>> values;

  // Returns the existing number of a known packing, or appends the unpacked ids. The packing must
  // hold exactly width ids.
  std::uint32_t add(const std::string& packed, std::size_t width) {
    auto [it, added] = index.try_emplace(packed, static_cast<std::uint32_t>(values.size()));
    if (added) {
      std::vector<std::uint32_t>& ids = values.emplace_back(width);
      std::memcpy(ids.data(), packed.data(), width * sizeof(std::uint32_t));
    }
    return it->second;
  }
  // Positions of the combinations in key order.
  std::vector<std::uint32_t> sorted(const std::vector<KeyColumn>& keys) const {
    std::vector<std::uint32_t> order(values.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    // Compares rank by rank, key column by key column, so the first key orders the combinations
    // and later keys only break ties.
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      for (std::size_t k = 0; k < keys.size(); ++k) {
        std::uint32_t ra = keys[k].rank[values[a][k]], rb = keys[k].rank[values[b][k]];
        if (ra != rb) return ra < rb;
      }
      return false;
    });
    return order;
  }
};

// Each field goes through append_csv_field, fields are separated by ',', and every line ends with
// '\n'.
void add_line(std::string& out, const std::vector<std::string>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ',';
    append_csv_field(out, fields[i]);
  }
  out += '\n';
}

}  // namespace

ActionResult actions::pivot_table(const ActionSettings& settings, ActionContext&, StateManager&) {
  const std::string input_text = settings.get_string("input_file");
  const std::vector<std::string> row_names = name_list(settings.get("rows"), "rows");
  const std::string value_name = settings.get_string("values");
  // rows counts as absent when it is null or an empty list.
  if (input_text.empty() || row_names.empty() || value_name.empty()) {
    return ActionResult::failure("input_file, rows, and values are required");
  }
  const std::vector<std::string> column_names = name_list(settings.get("columns"), "columns");
  const std::string aggregation_name = settings.get_string("aggregation", "sum");
  const Aggregation aggregation = aggregation_of(aggregation_name);
  const fs::path input = resolve_path(input_text);
  if (std::optional<ActionResult> missing = missing_input_failure(input)) return *missing;
  const std::string output_text = settings.get_string("output_file");
  // The default output sits beside the input: "sales.csv" gives "sales_pivot.csv".
  const fs::path output = output_text.empty()
                              ? input.parent_path() / (input.stem().string() + "_pivot.csv")
                              : resolve_path(output_text);
  // The check applies to the default name as well.
  refuse_output_over_input(input, output);

  print_processing("  📊 Pivot Table Creator", input);
  std::shared_ptr<CsvTable> table = read_csv_table(input);
  const std::vector<KeyColumn> row_keys = key_columns(*table, row_names);
  const std::vector<KeyColumn> column_keys = key_columns(*table, column_names);
  const std::optional<std::size_t> value_column = table->find_column(value_name);
  if (!value_column) throw Error(fmt::format("Column '{}' not found in CSV", value_name));
  const TypedColumn values = read_column(*table, *value_column);
  // A text value column can only be counted; its numbers are never read.
  if (values.kind == Kind::text && aggregation != Aggregation::count) {
    throw Error(fmt::format("the column '{}' holds text, which cannot be aggregated by {}",
                            value_name, aggregation_name));
  }

  // One accumulator per (row combination, column combination) that some row has.
  Combinations row_combinations, column_combinations;
  // The key packs the row combination into the high 32 bits and the column combination into the
  // low ones; without column keys the column part is 0.
  std::unordered_map<std::uint64_t, Accumulator> cells;
  std::string packed;
  for (std::size_t row = 0; row < table->row_count(); ++row) {
    if (!combination(row_keys, row, packed)) continue;
    const std::uint32_t r = row_combinations.add(packed, row_keys.size());
    std::uint32_t c = 0;
    if (!column_keys.empty()) {
      // The row combination was already added, so a row group can exist with no cell. It then
      // marks no row as used and is not printed.
      if (!combination(column_keys, row, packed)) continue;
      c = column_combinations.add(packed, column_keys.size());
    }
    // The accumulator is created before the missing check, so a group whose values are all missing
    // still exists. It has count 0 and sum 0, and NaN for mean, min, max and median.
    Accumulator& acc = cells[(std::uint64_t{r} << 32) | c];
    if (values.missing[row]) continue;
    // Text values add a placeholder 0, because only the count is used for them.
    acc.add(values.kind == Kind::text ? 0 : values.numbers[row],
            values.kind == Kind::integer ? values.integers[row] : 0, aggregation);
  }

  std::string text;
  const std::vector<std::uint32_t> row_order = row_combinations.sorted(row_keys);
  auto row_labels = [&](std::uint32_t r) {
    std::vector<std::string> fields;
    for (std::size_t k = 0; k < row_keys.size(); ++k) {
      fields.push_back(row_keys[k].value_text[row_combinations.values[r][k]]);
    }
    return fields;
  };
  if (column_keys.empty()) {
    // Groups whose aggregate is missing (a mean of no values) are left out.
    std::vector<std::pair<std::uint32_t, Cell>> results;
    // Only an integer value column can print its aggregates without a point, and then only while
    // every kept aggregate stays whole.
    bool all_whole = values.kind == Kind::integer;
    for (std::uint32_t r : row_order) {
      // Without column keys every row combination got its cell at key r << 32, so operator[] finds
      // an existing accumulator.
      Cell cell = aggregate(cells[std::uint64_t{r} << 32], aggregation, values.kind);
      if (cell.kind == Kind::floating && std::isnan(cell.value)) continue;
      all_whole = all_whole && whole(cell);
      results.emplace_back(r, cell);
    }
    // The header starts with an empty field for the position column. Each data line then starts
    // with its position among the kept groups: 0, 1, 2 and so on.
    std::vector<std::string> header{""};
    header.insert(header.end(), row_names.begin(), row_names.end());
    header.push_back(value_name);
    add_line(text, header);
    for (std::size_t i = 0; i < results.size(); ++i) {
      std::vector<std::string> fields{std::to_string(i)};
      for (std::string& label : row_labels(results[i].first)) fields.push_back(std::move(label));
      fields.push_back(cell_text(results[i].second, all_whole));
      add_line(text, fields);
    }
  } else {
    const std::vector<std::uint32_t> column_order = column_combinations.sorted(column_keys);
    // The aggregate of every present cell; a row or column of only missing aggregates is left
    // out, and the cells no row has (or whose aggregate is missing) hold 0.
    std::vector<std::vector<Cell>> grid(row_order.size(), std::vector<Cell>(column_order.size()));
    std::vector<char> row_used(row_order.size()), column_used(column_order.size());
    for (std::size_t i = 0; i < row_order.size(); ++i) {
      for (std::size_t j = 0; j < column_order.size(); ++j) {
        auto it = cells.find((std::uint64_t{row_order[i]} << 32) | column_order[j]);
        if (it == cells.end()) continue;
        Cell cell = aggregate(it->second, aggregation, values.kind);
        if (cell.kind == Kind::floating && std::isnan(cell.value)) continue;
        grid[i][j] = cell;
        // A row or column is printed only if at least one of its aggregates is present.
        row_used[i] = column_used[j] = 1;
      }
    }
    std::vector<char> column_whole(column_order.size(), 1);
    for (std::size_t i = 0; i < row_order.size(); ++i) {
      for (std::size_t j = 0; j < column_order.size(); ++j) {
        Cell& cell = grid[i][j];
        // Missing cells become 0. They become integer 0 for count, and for sum of integer or truth
        // values; otherwise they stay a floating 0, which still counts as whole.
        if (cell.kind == Kind::floating && std::isnan(cell.value)) {
          cell.value = 0;
          if (aggregation == Aggregation::count ||
              (aggregation == Aggregation::sum && values.kind != Kind::floating)) {
            cell.kind = Kind::integer;
          }
        }
        // Only printed rows decide whether a column prints as integers. For example, a mean of 2.5
        // beside a filled 0 prints with points.
        if (row_used[i] && !whole(cell)) column_whole[j] = 0;
      }
    }
    // With one column key, the single header line holds the row names followed by that key's
    // values for the used columns.
    if (column_keys.size() == 1) {
      std::vector<std::string> header = row_names;
      for (std::size_t j = 0; j < column_order.size(); ++j) {
        if (column_used[j]) {
          header.push_back(
              column_keys[0].value_text[column_combinations.values[column_order[j]][0]]);
        }
      }
      add_line(text, header);
    } else {
      // With several column keys, each key gets its own line with its name, padding and its
      // values. Then a line of row names with a blank for each column follows; rows [region] and
      // columns [year, quarter] give "year,2023,2023", "quarter,Q1,Q2" and "region,,".
      for (std::size_t k = 0; k < column_keys.size(); ++k) {
        std::vector<std::string> line{column_keys[k].name};
        // rows is never empty here, so the resize keeps the key name and pads with empty fields up
        // to the number of row names.
        line.resize(row_names.size());
        for (std::size_t j = 0; j < column_order.size(); ++j) {
          if (column_used[j]) {
            line.push_back(
                column_keys[k].value_text[column_combinations.values[column_order[j]][k]]);
          }
        }
        add_line(text, line);
      }
      std::vector<std::string> names = row_names;
      for (std::size_t j = 0; j < column_order.size(); ++j) {
        if (column_used[j]) names.emplace_back();
      }
      add_line(text, names);
    }
    for (std::size_t i = 0; i < row_order.size(); ++i) {
      // Rows whose aggregates were all missing are left out.
      if (!row_used[i]) continue;
      std::vector<std::string> fields = row_labels(row_order[i]);
      for (std::size_t j = 0; j < column_order.size(); ++j) {
        if (column_used[j]) fields.push_back(cell_text(grid[i][j], column_whole[j]));
      }
      add_line(text, fields);
    }
  }

  // The whole table is built in memory and written in one step.
  write_file_atomically(output, text);
  print_line("  ✓ Created pivot table");
  print_line(fmt::format("  💾 Saved to {}", output.string()));
  Json data = Json::object();
  data["output_file"] = output.string();
  data["aggregation"] = aggregation_name;
  return ActionResult::ok(fmt::format("Created pivot table with {} aggregation", aggregation_name),
                          std::move(data));
}

}  // namespace pavix
