// csv_deduplicate: rows whose key columns repeat a kept row, exactly or by mean similarity,
// dropped; the first row of every group of duplicates is the one kept (the last with keep: last).
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <unordered_set>

#include "actions/common/path_helpers.hpp"
#include "actions/spreadsheets/csv_files.hpp"
#include "actions/spreadsheets/data_actions.hpp"
#include "actions/spreadsheets/text_case.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"
#include "util/terminal.hpp"
#include "util/text.hpp"
#include "util/text_ratio.hpp"
#include "util/utf8.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// Similarity rounded to a whole percent, a half going to the even neighbour.
double rounded_similarity(double ratio) {
  return std::nearbyint(ratio * 100) / 100;
}

// Below this many code points in both texts, two texts of similarity 1 are equal: one edit in
// texts of la + lb < 200 code points leaves a ratio under 0.995, which rounds below 1.
constexpr std::size_t kExactLength = 100;

struct KeyValue {
  bool empty = true;
  std::u32string lowered;
};

using Key = std::vector<KeyValue>;

Key key_of(const CsvTable& table, std::size_t row, const std::vector<std::size_t>& columns) {
  Key key(columns.size());
  for (std::size_t k = 0; k < columns.size(); ++k) {
    std::string_view text = table.text(row, columns[k]);
    key[k].empty = text.empty();
    if (!text.empty()) key[k].lowered = decode_utf8(lower_case(text));
  }
  return key;
}

// The rows kept so far, compared with each new row in the order they were kept.
class KeptRows {
 public:
  explicit KeptRows(double threshold) : threshold_(threshold) {}

  // Whether the key duplicates a kept row; otherwise it is kept.
  bool duplicate_or_keep(Key key) {
    if (threshold_ > 1.0) return false;  // no mean of similarities reaches it
    if (threshold_ == 1.0) return exact_duplicate_or_keep(std::move(key));
    for (const auto& kept : patterns_) {
      if (duplicates(kept, key)) return true;
    }
    std::vector<std::optional<LevenshteinPattern>> patterns;
    for (auto& value : key) {
      if (value.empty) {
        patterns.emplace_back();
      } else {
        patterns.emplace_back(LevenshteinPattern(std::move(value.lowered)));
      }
    }
    patterns_.push_back(std::move(patterns));
    return false;
  }

 private:
  // Mean similarity over the key columns that both rows fill, against the threshold; a length
  // bound first passes over pairs that cannot reach it.
  bool duplicates(const std::vector<std::optional<LevenshteinPattern>>& kept,
                  const Key& key) const {
    double bound = 0;
    std::size_t counted = 0;
    for (std::size_t k = 0; k < key.size(); ++k) {
      if (!kept[k] || key[k].empty) continue;
      std::size_t a = kept[k]->text().size();
      std::size_t b = key[k].lowered.size();
      bound +=
          rounded_similarity(static_cast<double>(2 * std::min(a, b)) / static_cast<double>(a + b));
      ++counted;
    }
    if (counted == 0 || bound / static_cast<double>(counted) < threshold_) return false;
    double sum = 0;
    for (std::size_t k = 0; k < key.size(); ++k) {
      if (!kept[k] || key[k].empty) continue;
      sum += rounded_similarity(kept[k]->ratio(key[k].lowered));
    }
    return sum / static_cast<double>(counted) >= threshold_;
  }

  // At a threshold of 1 every counted column must have similarity 1. Keys whose columns are all
  // filled and short are equal exactly then, which a hash of the lowered key finds; the other
  // rows are compared one by one.
  static bool regular(const Key& key) {
    for (const auto& value : key) {
      if (value.empty || value.lowered.size() >= kExactLength) return false;
    }
    return true;
  }

  static bool exact_match(const Key& a, const Key& b) {
    std::size_t counted = 0;
    for (std::size_t k = 0; k < a.size(); ++k) {
      if (a[k].empty || b[k].empty) continue;
      ++counted;
      if (a[k].lowered != b[k].lowered &&
          rounded_similarity(levenshtein_ratio(a[k].lowered, b[k].lowered)) < 1.0) {
        return false;
      }
    }
    return counted > 0;
  }

  static std::u32string joined(const Key& key) {
    std::u32string out;
    for (const auto& value : key) {
      out += static_cast<char32_t>(value.lowered.size());
      out += value.lowered;
    }
    return out;
  }

  bool exact_duplicate_or_keep(Key key) {
    const bool is_regular = regular(key);
    if (is_regular && hashed_.count(joined(key))) return true;
    for (const auto& other : irregular_) {
      if (exact_match(other, key)) return true;
    }
    if (!is_regular) {
      for (const auto& other : regular_) {
        if (exact_match(other, key)) return true;
      }
      irregular_.push_back(std::move(key));
      return false;
    }
    hashed_.insert(joined(key));
    regular_.push_back(std::move(key));
    return false;
  }

  double threshold_;
  std::vector<std::vector<std::optional<LevenshteinPattern>>> patterns_;
  std::unordered_set<std::u32string> hashed_;
  std::vector<Key> regular_;
  std::vector<Key> irregular_;
};

}  // namespace

ActionResult actions::csv_deduplicate(const ActionSettings& settings, ActionContext&,
                                      StateManager&) {
  const std::string input_text = settings.get_string("input_file");
  const std::vector<std::string> key_columns = settings.get_string_list("key_columns");
  if (input_text.empty() || key_columns.empty()) {
    return ActionResult::failure("input_file and key_columns are required");
  }
  const double threshold = settings.get_number("similarity_threshold", 0.85);
  // Which row of a group of duplicates stays: the first one, or with "last" the last one (the
  // rows are then gone through from the end, and the kept ones written in file order).
  const std::string keep = settings.get_string("keep", "first");
  if (keep != "first" && keep != "last") {
    throw SettingError(fmt::format("keep must be 'first' or 'last', not '{}'", keep));
  }
  const fs::path input = resolve_path(input_text);
  if (auto failure = missing_input_failure(input)) return *failure;
  const fs::path output = output_or_beside_input(settings, input, "deduped");

  print_processing("  🧹 CSV Deduplicator", input);
  std::shared_ptr<CsvTable> table = read_csv_table(input);
  if (table->row_count() == 0) return ActionResult::failure("CSV file is empty");
  std::vector<std::size_t> columns;
  for (const auto& name : key_columns) {
    auto column = table->find_column(name);
    if (!column) return ActionResult::failure(fmt::format("Column '{}' not found in CSV", name));
    columns.push_back(*column);
  }

  const std::size_t original = table->row_count();
  print_line(fmt::format("  Original rows: {}", original));
  print_line(fmt::format("  Checking for duplicates in columns: {}", join(key_columns, ", ")));
  print_line();

  KeptRows kept_rows(threshold);
  auto kept = std::make_shared<std::vector<std::size_t>>();
  for (std::size_t k = 0; k < original; ++k) {
    const std::size_t row = keep == "last" ? original - 1 - k : k;
    if (!kept_rows.duplicate_or_keep(key_of(*table, row, columns))) kept->push_back(row);
  }
  if (keep == "last") std::reverse(kept->begin(), kept->end());
  const std::size_t unique = kept->size();
  const std::size_t duplicates = original - unique;
  print_line(fmt::format("  ✓ Found {} duplicate(s)", duplicates));
  print_line(fmt::format("  ✓ Kept {} unique row(s)", unique));

  write_csv_rows(output, *table, *kept);
  print_line();
  print_line(fmt::format("  💾 Saved to {}", output.string()));

  Json data = Json::object();
  data["original_count"] = original;
  data["unique_count"] = unique;
  data["duplicates_count"] = duplicates;
  data["output_file"] = output.string();
  data["fuzzy_matching"] = true;
  ActionResult result = ActionResult::ok(
      fmt::format("Removed {} duplicate(s), kept {} unique row(s)", duplicates, unique),
      std::move(data));
  result.deferred = deferred_records(std::move(table), std::move(kept));
  return result;
}

}  // namespace pavix
