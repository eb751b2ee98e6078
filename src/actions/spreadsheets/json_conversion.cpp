// csv_to_json and json_to_csv: the records of a CSV file as a JSON list, and back.
//
// The JSON is laid out as Python's json module lays it out: with an indent, one item or key per
// line and "," ending a line; without, everything on one line with ", " and ": " between items;
// every character beyond ASCII as a \u escape (surrogate pairs beyond U+FFFF).
#include <fmt/format.h>

#include <filesystem>
#include <set>

#include "actions/common/path_helpers.hpp"
#include "actions/spreadsheets/csv_files.hpp"
#include "actions/spreadsheets/reshape_actions.hpp"
#include "formats/json_exact.hpp"
#include "util/atomic_file.hpp"
#include "util/display_form.hpp"
#include "util/errors.hpp"
#include "util/file_io.hpp"
#include "util/json.hpp"
#include "util/parallel.hpp"
#include "util/stored_json.hpp"
#include "util/utf8.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// Appends the text as a JSON string with ASCII-only escapes.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto escape_unit = [&out](std::uint32_t unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
  };
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      // Runs of plain ASCII go in at once.
      std::size_t end = i + 1;
      while (end < text.size()) {
        const unsigned char d = static_cast<unsigned char>(text[end]);
        if (d < 0x20 || d >= 0x80 || d == '"' || d == '\\') break;
        ++end;
      }
      out.append(text, i, end - i);
      i = end;
      continue;
    }
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          escape_unit(c);
      }
      ++i;
      continue;
    }
    char32_t code_point;
    if (!next_code_point(text, i, code_point)) code_point = 0xFFFD;
    if (code_point >= 0x10000) {
      const std::uint32_t v = static_cast<std::uint32_t>(code_point) - 0x10000;
      escape_unit(0xD800 + (v >> 10));
      escape_unit(0xDC00 + (v & 0x3FF));
    } else {
      escape_unit(static_cast<std::uint32_t>(code_point));
    }
  }
  out += '"';
}

// The records of rows [begin, end) as list items, each preceded by `separator` but the first
// of the whole list.
void append_records(std::string& out, const CsvTable& table,
                    const std::vector<std::pair<std::size_t, std::string>>& keys, std::size_t begin,
                    std::size_t end, const std::optional<std::string>& newline) {
  const std::string item_separator = newline ? "," + *newline : ", ";
  const std::string inner = newline ? *newline + std::string(newline->size() - 1, ' ') : "";
  for (std::size_t row = begin; row < end; ++row) {
    if (row > 0) out += item_separator;
    if (keys.empty()) {
      out += "{}";
      continue;
    }
    out += '{';
    bool first = true;
    for (const auto& [column, key] : keys) {
      if (!first) out += newline ? "," : ", ";
      first = false;
      if (newline) out += inner;
      out += key;
      if (std::optional<std::string_view> cell = table.cell(row, column)) {
        append_json_string(out, *cell);
      } else {
        out += "null";
      }
    }
    if (newline) out += *newline;
    out += '}';
  }
}

// The form a JSON value takes inside a list or record written into a CSV field, as Python's
// repr shows it.
std::string nested_form(const Json& value);

// A value's text in a CSV field: texts unchanged, True/False, null as an empty field.
std::string field_form(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  if (is_big_integer(value)) return big_integer_digits(value);
  if (value.is_array() || value.is_object()) return nested_form(value);
  return display_form(value);
}

std::string nested_form(const Json& value) {
  if (is_big_integer(value)) return big_integer_digits(value);
  if (value.is_array()) {
    std::string out = "[";
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i) out += ", ";
      out += nested_form(value[i]);
    }
    return out + "]";
  }
  if (value.is_object()) {
    std::string out = "{";
    bool first = true;
    for (const auto& [key, item] : value.items()) {
      if (!first) out += ", ";
      first = false;
      out += repr_form(Json(key)) + ": " + nested_form(item);
    }
    return out + "}";
  }
  return repr_form(value);
}

}  // namespace

ActionResult actions::csv_to_json(const ActionSettings& settings, ActionContext&, StateManager&) {
  const ConverterPaths paths = converter_paths(settings);
  if (paths.failure) return *paths.failure;
  const Json indent_setting = settings.get("indent", Json(2));
  if (!indent_setting.is_null() && !indent_setting.is_number_integer()) {
    throw SettingError("indent must be a whole number of spaces or null");
  }
  // The line break and indent before an item of the list, or nothing for one line.
  std::optional<std::string> newline;
  if (indent_setting.is_number_integer()) {
    newline =
        "\n" + std::string(std::max<std::int64_t>(0, indent_setting.get<std::int64_t>()), ' ');
  }

  try {
    prepare_converter_output(paths);
    std::shared_ptr<CsvTable> table = read_csv_table(paths.input);
    // Each key once, at its first column, already in its JSON form followed by ": ".
    std::vector<std::pair<std::size_t, std::string>> keys;
    std::set<std::string_view> seen;
    for (std::size_t column = 0; column < table->column_count(); ++column) {
      if (!seen.insert(table->column_name(column)).second) continue;
      std::string key;
      append_json_string(key, table->column_name(column));
      keys.emplace_back(column, key + ": ");
    }

    const std::size_t rows = table->row_count();
    AtomicFileWriter file(paths.output);
    if (rows == 0) {
      file.write("[]");
    } else {
      file.write(newline ? "[" + *newline : "[");
      // Chunks of rows formatted on both processors, written in order.
      constexpr std::size_t kChunkRows = 16384;
      const std::size_t chunks = (rows + kChunkRows - 1) / kChunkRows;
      std::vector<std::string> texts(chunks);
      parallel_for_in_order(
          chunks,
          [&](std::size_t chunk) {
            append_records(texts[chunk], *table, keys, chunk * kChunkRows,
                           std::min(rows, (chunk + 1) * kChunkRows), newline);
          },
          [&](std::size_t chunk) {
            file.write(texts[chunk]);
            std::string().swap(texts[chunk]);
          });
      file.write(newline ? "\n]" : "]");
    }
    file.commit();

    Json data = Json::object();
    data["output_file"] = paths.output.string();
    data["rows"] = rows;
    ActionResult result =
        ActionResult::ok(fmt::format("Converted CSV to JSON: {} rows", rows), std::move(data));
    result.deferred = deferred_records(std::move(table));
    return result;
  } catch (const std::exception& e) {
    return ActionResult::failure(fmt::format("Error converting CSV to JSON: {}", e.what()));
  }
}

ActionResult actions::json_to_csv(const ActionSettings& settings, ActionContext&, StateManager&) {
  const ConverterPaths paths = converter_paths(settings);
  if (paths.failure) return *paths.failure;
  try {
    prepare_converter_output(paths);
    Json items = parse_json_exact(read_file(paths.input, kMaxJsonBytes));
    if (!items.is_array()) items = Json::array({std::move(items)});
    if (items.empty()) throw Error("JSON file contains no data");
    std::set<std::string> names;
    for (const Json& item : items) {
      if (!item.is_object()) {
        throw Error(fmt::format("every item must be a record, not {}",
                                repr_form(without_big_integers(item))));
      }
      for (const auto& [key, value] : item.items()) names.insert(key);
    }
    const std::vector<std::string> columns(names.begin(), names.end());
    CsvWriter writer(paths.output);
    writer.row(columns);
    for (const Json& item : items) {
      for (const std::string& column : columns) {
        auto it = item.find(column);
        writer.field(it == item.end() ? std::string() : field_form(*it));
      }
      writer.end_row();
    }
    writer.commit();

    Json data = Json::object();
    data["output_file"] = paths.output.string();
    data["rows"] = items.size();
    ActionResult result = ActionResult::ok(
        fmt::format("Converted JSON to CSV: {} rows", items.size()), std::move(data));
    auto shared = std::make_shared<const Json>(std::move(items));
    result.deferred = std::make_shared<DeferredEntries>(
        DeferredEntries{{"data", [shared] { return without_big_integers(*shared); }}});
    return result;
  } catch (const std::exception& e) {
    return ActionResult::failure(fmt::format("Error converting JSON to CSV: {}", e.what()));
  }
}

}  // namespace pavix
