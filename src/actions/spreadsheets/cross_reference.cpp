// cross_reference: the rows of two CSV files matched on key columns, with the rows only one of
// them has.
#include <fmt/format.h>

#include <filesystem>
#include <unordered_map>

#include "actions/common/path_helpers.hpp"
#include "actions/spreadsheets/csv_files.hpp"
#include "actions/spreadsheets/reshape_actions.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"
#include "util/terminal.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// The keys of a file in order of first appearance, each with the last row that holds it.
struct KeyIndex {
  // Views into the table's own text, so an index must not outlive the table it was built from.
  std::vector<std::string_view> keys;
  // Key to its last row: with A on rows 0 and 3, A stays first in keys but maps to 3.
  std::unordered_map<std::string_view, std::size_t> row_of;
};

KeyIndex index_by_key(const CsvTable& table, std::size_t column) {
  KeyIndex index;
  index.row_of.reserve(table.row_count());
  for (std::size_t row = 0; row < table.row_count(); ++row) {
    std::string_view key = table.text(row, column);
    // try_emplace inserts only a new key; a repeated key leaves keys unchanged and moves row_of to
    // the later row. Empty cells all share the empty key.
    auto [it, added] = index.row_of.try_emplace(key, row);
    if (added) {
      index.keys.push_back(key);
    } else {
      it->second = row;
    }
  }
  return index;
}

// Throws Error naming the file; the action does not catch it, so it leaves as an exception.
std::size_t key_column(const CsvTable& table, const std::string& name, const fs::path& path) {
  std::optional<std::size_t> column = table.find_column(name);
  if (!column) throw Error(fmt::format("Column '{}' not found in {}", name, file_name_text(path)));
  return *column;
}

// An absent or empty setting means that output is not written; a path naming either input throws
// before any file is read.
std::optional<fs::path> optional_output(const ActionSettings& settings, std::string_view key,
                                        const fs::path& file1, const fs::path& file2) {
  const std::string text = settings.get_string(key);
  if (text.empty()) return std::nullopt;
  fs::path path = resolve_path(text);
  refuse_output_over_input(file1, path);
  refuse_output_over_input(file2, path);
  return path;
}

}  // namespace

ActionResult actions::cross_reference(const ActionSettings& settings, ActionContext&,
                                      StateManager&) {
  const std::string file1_text = settings.get_string("file1");
  const std::string file2_text = settings.get_string("file2");
  const std::string key1 = settings.get_string("key_column1");
  if (file1_text.empty() || file2_text.empty() || key1.empty()) {
    return ActionResult::failure("file1, file2, and key_column1 are required");
  }
  // key_column2 defaults to key1 only when absent; a present value, even empty, is looked up as
  // given.
  const std::string key2 = settings.has("key_column2") ? settings.get_string("key_column2") : key1;
  const fs::path file1 = resolve_path(file1_text);
  const fs::path file2 = resolve_path(file2_text);
  if (std::optional<ActionResult> missing = missing_input_failure(file1)) return *missing;
  if (std::optional<ActionResult> missing = missing_input_failure(file2)) return *missing;
  // All three outputs are resolved and checked against both inputs before either table is read.
  const std::optional<fs::path> matched_path =
      optional_output(settings, "output_matched", file1, file2);
  const std::optional<fs::path> only1_path =
      optional_output(settings, "output_unmatched_file1", file1, file2);
  const std::optional<fs::path> only2_path =
      optional_output(settings, "output_unmatched_file2", file1, file2);

  print_line();
  print_line("  🔗 Cross Referencer");
  print_line(fmt::format("  Matching {} ↔️ {}", file_name_text(file1), file_name_text(file2)));
  print_line();
  std::shared_ptr<CsvTable> table1 = read_csv_table(file1);
  std::shared_ptr<CsvTable> table2 = read_csv_table(file2);
  const std::size_t column1 = key_column(*table1, key1, file1);
  const std::size_t column2 = key_column(*table2, key2, file2);

  const KeyIndex index1 = index_by_key(*table1, column1);
  const KeyIndex index2 = index_by_key(*table2, column2);
  std::vector<std::pair<std::size_t, std::size_t>> matched;
  std::vector<std::size_t> only1;
  std::vector<std::size_t> only2;
  // One entry per distinct key, in file1's first-appearance order, pairing the last rows of both
  // files. File1 keys A, B, A and file2 keys B, C give matched B, only1 A at row 2, only2 C.
  for (std::string_view key : index1.keys) {
    auto other = index2.row_of.find(key);
    if (other != index2.row_of.end()) {
      // at cannot throw here, since every key in keys was put in row_of.
      matched.emplace_back(index1.row_of.at(key), other->second);
    } else {
      only1.push_back(index1.row_of.at(key));
    }
  }
  // only2 follows file2's first-appearance order.
  for (std::string_view key : index2.keys) {
    if (!index1.row_of.contains(key)) only2.push_back(index2.row_of.at(key));
  }
  print_line(fmt::format("  Matched: {}", matched.size()));
  print_line(fmt::format("  Only in {}: {}", file_name_text(file1), only1.size()));
  print_line(fmt::format("  Only in {}: {}", file_name_text(file2), only2.size()));

  Json outputs = Json::object();
  // No matched file is written when nothing matched, and outputs then has no matched entry, even
  // with output_matched set.
  if (matched_path && !matched.empty()) {
    std::vector<std::size_t> columns2;
    // All file1 columns, then file2's columns except its key column, each prefixed file2_;
    // columns2 keeps their indices in the same order.
    std::vector<std::string> header = table1->column_names();
    for (std::size_t c = 0; c < table2->column_count(); ++c) {
      if (c == column2) continue;
      columns2.push_back(c);
      header.push_back(fmt::format("file2_{}", table2->column_name(c)));
    }
    CsvWriter writer(*matched_path);
    writer.row(header);
    for (auto [row1, row2] : matched) {
      for (std::size_t c = 0; c < table1->column_count(); ++c) writer.field(table1->text(row1, c));
      for (std::size_t c : columns2) writer.field(table2->text(row2, c));
      writer.end_row();
    }
    writer.commit();
    print_line();
    print_line(fmt::format("  💾 Saved matched to {}", matched_path->string()));
    outputs["matched"] = matched_path->string();
  }
  // Unmatched rows are written under their own file's header, in first-appearance order of their
  // keys.
  if (only1_path && !only1.empty()) {
    write_csv_rows(*only1_path, *table1, only1);
    outputs["unmatched_file1"] = only1_path->string();
  }
  if (only2_path && !only2.empty()) {
    write_csv_rows(*only2_path, *table2, only2);
    outputs["unmatched_file2"] = only2_path->string();
  }

  Json data = Json::object();
  data["matched_count"] = matched.size();
  data["unmatched_file1_count"] = only1.size();
  data["unmatched_file2_count"] = only2.size();
  data["output_files"] = std::move(outputs);
  // Zero matches is still success; the counts tell the outcome.
  return ActionResult::ok(fmt::format("Found {} match(es)", matched.size()), std::move(data));
}

}  // namespace pavix
