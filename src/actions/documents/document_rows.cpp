/*
 * Turns CSV and JSON data files into lists of JSON records, renders record values as document text
 * and fills {column} placeholders with them, and supplies the common steps of actions that write
 * one document per row. start_template_job checks the template, data and output settings and
 * creates the output folder. make_row_documents runs a per-row maker through
 * for_each_row_in_order, so rows are built in parallel while success lines, error logs and the
 * returned path list follow row order. documents_data packs that list into the result data, and
 * RunOutputNames hands out output names under a mutex so that concurrent rows never share a file.
 */
#include "actions/documents/document_rows.hpp"

#include <fmt/format.h>

#include "actions/common/file_rules.hpp"
#include "actions/common/path_helpers.hpp"
#include "formats/csv_table.hpp"
#include "storage/logger.hpp"
#include "util/display_form.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"
#include "util/parallel.hpp"
#include "util/stored_json.hpp"
#include "util/terminal.hpp"
#include "util/text.hpp"

namespace pavix {
namespace fs = std::filesystem;

namespace {

// The whole file name is compared rather than extension(), so "Data.CSV" matches, and so does a
// file named just ".csv", whose extension() is empty.
bool has_suffix(const fs::path& path, std::string_view suffix) {
  const std::string lower = ascii_lower(path.filename().string());
  return lower.size() >= suffix.size() && lower.ends_with(suffix);
}

}  // namespace

bool has_csv_suffix(const fs::path& path) {
  return has_suffix(path, ".csv");
}

bool has_json_suffix(const fs::path& path) {
  return has_suffix(path, ".json");
}

// Column names are read once and reused for every row; rows keep the file's order.
std::vector<Json> read_csv_rows(const fs::path& path) {
  const CsvTable table = CsvTable::read(path);
  const std::vector<std::string> names = table.column_names();
  std::vector<Json> rows;
  rows.reserve(table.row_count());
  for (std::size_t r = 0; r < table.row_count(); ++r) {
    Json row = Json::object();
    for (std::size_t c = 0; c < names.size(); ++c) {
      // With the columns "id,name,id", each row's id comes from the first id column and the second
      // one is dropped.
      if (row.contains(names[c])) continue;  // the first column of a name gives the value
      row[names[c]] = std::string(table.text(r, c));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<Json> read_json_rows(const fs::path& path) {
  Json data = read_json_file(path);
  // A lone record is wrapped as one row; list elements are not checked here, so a bad element
  // fails only when its row reaches row_record.
  if (data.is_object()) return {std::move(data)};
  if (!data.is_array()) {
    throw Error(fmt::format("{} holds neither a list of records nor a record", path.string()));
  }
  std::vector<Json> rows;
  rows.reserve(data.size());
  // data is a local value, so its elements can be moved out rather than copied.
  for (Json& row : data) rows.push_back(std::move(row));
  return rows;
}

// number appears only in the message, exactly as the caller passes it.
const Json& row_record(const Json& row, std::size_t number) {
  if (!row.is_object()) throw Error(fmt::format("row {} is not a record", number));
  return row;
}

std::string value_text(const Json& value) {
  if (value.is_null()) return "";
  return display_form(value);
}

// Scans left to right, copying text up to each '{' and trying the double-brace form first. The
// output is built apart from text, so an inserted value that holds braces is never scanned. For
// the row {"city":"Oslo"}, "Hi {city}, {x}" gives "Hi Oslo, {x}"; without double_braces,
// "{{city}}" gives "{Oslo}", because the first '{' is kept and "{city}" then matches.
std::string replace_placeholders(std::string_view text, const Json& row, bool double_braces) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t open = text.find('{', i);
    if (open == std::string_view::npos) break;
    out.append(text.substr(i, open - i));
    // When {{key}} names no column, the same '{' is retried as a single-brace placeholder; its key
    // then starts with '{', so it normally misses too.
    if (double_braces && text.substr(open).starts_with("{{")) {
      const std::size_t close = text.find("}}", open + 2);
      if (close != std::string_view::npos) {
        auto found = row.find(std::string(text.substr(open + 2, close - open - 2)));
        if (found != row.end()) {
          out += value_text(*found);
          i = close + 2;
          continue;
        }
      }
    }
    const std::size_t close = text.find('}', open + 1);
    if (close != std::string_view::npos) {
      auto found = row.find(std::string(text.substr(open + 1, close - open - 1)));
      if (found != row.end()) {
        out += value_text(*found);
        i = close + 1;
        continue;
      }
    }
    // An unmatched '{' is copied alone and scanning resumes right after it, so a placeholder
    // nested inside it can still match.
    out += '{';
    i = open + 1;
  }
  // Copies whatever follows the last placeholder or lone '{' once no further '{' is found.
  if (i < text.size()) out.append(text.substr(i));
  return out;
}

void for_each_row_in_order(std::size_t count, const std::function<void(std::size_t)>& work,
                           const std::function<void(std::size_t, const char* error)>& report) {
  // One slot per row: each worker writes only its own index, so no lock is needed. The strings
  // outlive every report call, so the c_str pointers handed to report stay valid.
  std::vector<std::string> errors(count);
  std::vector<char> failed(count, 0);
  parallel_for_in_order(
      count,
      [&](std::size_t i) {
        // Only std::exception is caught, and its message becomes the row's error.
        try {
          work(i);
        } catch (const std::exception& e) {
          errors[i] = e.what();
          failed[i] = 1;
        }
      },
      [&](std::size_t i) { report(i, failed[i] ? errors[i].c_str() : nullptr); },
      // Each document ends in a sync to disk, which waits on the device rather than a
      // processor: more workers than processors keep both busy.
      4 * available_processors());
}

// The output folder is created only when both the template and the data file exist. fs::exists and
// fs::create_directories, called without an error_code, throw on a filesystem error instead of
// setting failure.
TemplateJob start_template_job(const ActionSettings& settings, std::string_view template_key) {
  TemplateJob job;
  const std::string template_text = settings.get_string(template_key);
  const std::string data_text = settings.get_string("data_file");
  const std::string output_text = settings.get_string("output_folder");
  if (template_text.empty() || data_text.empty() || output_text.empty()) {
    job.failure = ActionResult::failure(
        fmt::format("{}, data_file, and output_folder are required", template_key));
    return job;
  }
  job.template_path = resolve_path(template_text);
  job.data_path = resolve_path(data_text);
  job.output = resolve_path(output_text);
  if (!fs::exists(job.template_path)) {
    job.failure = ActionResult::failure(
        fmt::format("Template does not exist: {}", job.template_path.string()));
  } else if (!fs::exists(job.data_path)) {
    job.failure =
        ActionResult::failure(fmt::format("Data file does not exist: {}", job.data_path.string()));
  } else {
    fs::create_directories(job.output);
  }
  return job;
}

Json make_row_documents(std::size_t count, const std::function<fs::path(std::size_t)>& make,
                        std::string_view failure) {
  // One slot per row, filled by whichever worker builds it. created grows only in report, which
  // runs in row order, so it lists the successes in row order and failed rows are simply absent.
  std::vector<fs::path> paths(count);
  Json created = Json::array();
  for_each_row_in_order(
      count, [&](std::size_t i) { paths[i] = make(i); },
      [&](std::size_t i, const char* error) {
        if (error != nullptr) {
          // Rows are numbered from 1 in the log: index 0 is logged as row 1.
          logger().error("{} {}: {}", failure, i + 1, error);
          return;
        }
        created.push_back(paths[i].string());
        print_line(fmt::format("  ✓ Created {}", paths[i].filename().string()));
      });
  return created;
}

Json documents_data(const char* count_key, const char* list_key, Json documents,
                    const fs::path& output) {
  Json data = Json::object();
  // The size is read before documents is moved into the record on the next line.
  data[count_key] = documents.size();
  data[list_key] = std::move(documents);
  data["output_folder"] = output.string();
  return data;
}

RunOutputNames::RunOutputNames(fs::path folder) : folder_(std::move(folder)) {}

fs::path RunOutputNames::claim(const std::string& name) {
  // The name is checked before the lock is taken, so a refused name is never recorded as taken.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    throw Error(fmt::format("unsafe file name: {}", name));
  }
  std::lock_guard lock(mutex_);
  std::string chosen = name;
  // When last_suffix gives ".pdf", a second "a.pdf" becomes "a_1.pdf", and a third tries a_1
  // (taken) and then takes "a_2.pdf". The numbered name is itself recorded, so a later row asking
  // for "a_1.pdf" gets "a_1_1.pdf".
  if (taken_.contains(chosen)) {
    const std::string ext = last_suffix(name);
    const std::string stem = name.substr(0, name.size() - ext.size());
    for (int n = 1; taken_.contains(chosen); ++n) chosen = fmt::format("{}_{}{}", stem, n, ext);
  }
  taken_.insert(chosen);
  return folder_ / chosen;
}

}  // namespace pavix
