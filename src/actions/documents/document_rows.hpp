// What the actions that make one document per data row share: the rows read from CSV or JSON,
// the text a value takes in a document, {column} placeholders, and output names built from row
// values that stay inside the output folder and never collide within one run.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/action_result.hpp"
#include "engine/action_settings.hpp"
#include "util/json_fwd.hpp"

namespace pavix {

// Whether the path ends in ".csv" / ".json", in any case.
bool has_csv_suffix(const std::filesystem::path& path);
bool has_json_suffix(const std::filesystem::path& path);

// The data rows of a CSV file as records from column name to text, in column order (of two
// columns of one name the first gives the value); a short row's missing cells are empty texts.
// Throws pavix::Error when the file cannot be read.
std::vector<Json> read_csv_rows(const std::filesystem::path& path);

// A JSON file holding a list of records, or one record taken as a list of one. Throws
// pavix::Error when the file cannot be read, is not JSON, or holds anything else; an element of
// the list that is not a record is an error of that row only (see row_record).
std::vector<Json> read_json_rows(const std::filesystem::path& path);

// The row as a record; throws pavix::Error "row <k> is not a record" for anything else.
const Json& row_record(const Json& row, std::size_t number);

// The text a value takes in a document: text as it is, null as an empty text, everything else
// as messages show it (True, 85.0, ['a']).
std::string value_text(const Json& value);

// Every {column} naming a column of the row replaced by the value's text, in one pass: a value
// is never read again as placeholder text. With `double_braces`, {{column}} gives the bare value
// too. Placeholders naming no column stay as they are.
std::string replace_placeholders(std::string_view text, const Json& row,
                                 bool double_braces = false);

// Runs `work` for every row index on four workers per available processor (a document's
// writing ends in a sync to disk, which waits on the device), then `report` in row order as
// each row and those before it are done, with the error the row's work threw (nullptr when it
// succeeded): what is printed follows the rows' order while the work is shared out.
void for_each_row_in_order(std::size_t count, const std::function<void(std::size_t)>& work,
                           const std::function<void(std::size_t, const char* error)>& report);

// The start shared by the actions that fill a template from a data file into an output folder:
// the three settings given (else "<template_key>, data_file, and output_folder are required"),
// the template and the data file present (else "Template does not exist: <path>" or "Data file
// does not exist: <path>"), and the output folder created. `failure` is set when the action
// ends there.
struct TemplateJob {
  std::optional<ActionResult> failure;
  std::filesystem::path template_path;
  std::filesystem::path data_path;
  std::filesystem::path output;
};
TemplateJob start_template_job(const ActionSettings& settings, std::string_view template_key);

// Makes one document per row with `make` (which returns the path written), shared out over the
// processors; prints "  ✓ Created <file name>" for each in row order, and logs
// "<failure> <k>: <error>" for a row that fails. Returns the paths written, in row order.
Json make_row_documents(std::size_t count,
                        const std::function<std::filesystem::path(std::size_t)>& make,
                        std::string_view failure);

// The data of a successful run: <count_key> (how many documents), <list_key> (their paths) and
// output_folder.
Json documents_data(const char* count_key, const char* list_key, Json documents,
                    const std::filesystem::path& output);

// Output names of one run in one folder. A name must be one plain path component (no "/", no
// NUL, not "." or ".."), so that a name built from row values cannot lead outside the folder; a
// name already handed out in this run becomes <stem>_<n><ext> (the first free one in this run),
// so that two rows never write over each other's document. A file left by an earlier run is
// replaced. Safe to use from several threads.
class RunOutputNames {
 public:
  explicit RunOutputNames(std::filesystem::path folder);
  // Throws pavix::Error "unsafe file name: <name>" for a name that is not one plain component.
  std::filesystem::path claim(const std::string& name);

 private:
  std::filesystem::path folder_;
  std::mutex mutex_;
  std::set<std::string> taken_;
};

}  // namespace pavix
