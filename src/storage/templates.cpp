/*
 * Reads workflow templates from a folder chosen by environment variable, by the installed location
 * or by the source tree, lists them by file name, loads one by checked name and turns its workflow
 * into a stored workflow. Expansion works on serialised text: the workflow is dumped with
 * non-ASCII escaped, each "{name}" is replaced in one left-to-right scan by the value's text
 * escaped as JSON string content, and the result is parsed back. create_workflow_from_template
 * chains template_workflow, expand_template and save_workflow, so nothing is saved when an earlier
 * step throws.
 */
#include "storage/templates.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "storage/workflow_store.hpp"
#include "util/display_form.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"
#include "util/process_paths.hpp"
#include "util/stored_json.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// Used both to pick template files and to cut their names: "a.json" becomes "a", and a file named
// just ".json" is skipped because the name must be longer than the extension.
constexpr std::string_view kExtension = ".json";

// The text as it stands between the quotes of a JSON string, non-ASCII escaped like the rest
// of the serialised workflow.
std::string json_string_content(const std::string& text) {
  // Dumped with the same settings as the workflow text so the escapes match it; the dump adds the
  // surrounding quotes, so text a"b becomes "a\"b" and the substring is a\"b.
  std::string quoted =
      Json(text).dump(-1, ' ', /*ensure_ascii=*/true, Json::error_handler_t::replace);
  return quoted.substr(1, quoted.size() - 2);
}

}  // namespace

fs::path templates_dir() {
  // An empty variable counts as unset and falls through to the installed folder.
  if (const char* dir = std::getenv("PAVIX_TEMPLATES_DIR"); dir && *dir) return dir;
  fs::path installed =
      executable_path().parent_path().parent_path() / "share" / "pavix" / "templates";
#ifdef PAVIX_SOURCE_TEMPLATES_DIR
  std::error_code ec;
  // The source tree is used only when the installed folder is not a directory; an error from
  // either check counts as "not a directory".
  if (!fs::is_directory(installed, ec) && fs::is_directory(PAVIX_SOURCE_TEMPLATES_DIR, ec)) {
    return PAVIX_SOURCE_TEMPLATES_DIR;
  }
#endif
  return installed;
}

std::vector<std::string> template_names() {
  std::vector<std::string> files;
  std::error_code ec;
  // Stops at the first iteration error, so a missing folder gives an empty list rather than an
  // exception.
  for (fs::directory_iterator it(templates_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() > kExtension.size() && name.ends_with(kExtension) && it->is_regular_file(ec)) {
      files.push_back(std::move(name));
    }
  }
  // Sorted by file name, as the folder shows them.
  std::sort(files.begin(), files.end());
  // The extension is cut only after sorting, so "a-b" comes before "a": '-' sorts before the '.'
  // of "a.json".
  for (auto& name : files) name.resize(name.size() - kExtension.size());
  return files;
}

std::optional<Json> load_template(std::string_view name) {
  try {
    // Reuses the workflow id rule, so "..", "a/b" and the like give nothing instead of building a
    // path outside the folder.
    check_workflow_id(name);
  } catch (const InvalidIdError&) {
    return std::nullopt;
  }
  fs::path path = templates_dir() / (std::string(name) + std::string(kExtension));
  std::error_code ec;
  // A missing path, a directory or a status error all mean "no such template".
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  Json record;
  try {
    record = read_json_file(path);
  } catch (const Error& e) {
    // The read error is wrapped so the message names the template.
    throw Error(fmt::format("Template '{}' cannot be read: {}", name, e.what()));
  }
  if (!record.is_object()) throw Error(fmt::format("Template '{}' is not a JSON object", name));
  return record;
}

Json template_variables(const Json& template_record) {
  auto it = template_record.find("variables");
  // An explicit null is treated like an absent key.
  if (it == template_record.end() || it->is_null()) return Json::object();
  if (!it->is_object()) throw Error("Template 'variables' must be an object");
  return *it;
}

// Returns a reference into template_record, so the record must outlive the result.
const Json& template_workflow(const Json& template_record) {
  auto it = template_record.find("workflow");
  if (it == template_record.end() || !it->is_object()) {
    throw Error("Template has no 'workflow' object");
  }
  return *it;
}

Json expand_template(const Json& workflow, const Json& values) {
  std::string text = workflow.dump(-1, ' ', /*ensure_ascii=*/true, Json::error_handler_t::replace);
  std::vector<std::pair<std::string, std::string>> replacements;
  // Replacements keep the order of values; when several could match at one position, the first in
  // that order wins.
  for (const auto& [name, value] : values.items()) {
    // For example a value of say "hi" becomes say \"hi\", which stays inside the string it lands
    // in.
    replacements.emplace_back("{" + name + "}", json_string_content(display_form(value)));
  }

  std::string expanded;
  expanded.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    // Text up to the next brace is copied as it is; with no brace left, the rest is copied after
    // the loop.
    std::size_t brace = text.find('{', at);
    if (brace == std::string::npos) break;
    expanded.append(text, at, brace - at);
    at = brace;
    auto match = std::find_if(replacements.begin(), replacements.end(), [&](const auto& r) {
      return std::string_view(text).substr(brace).starts_with(r.first);
    });
    // An unmatched brace is copied alone and the scan moves one byte, so "{{x}" still finds "{x}"
    // at the next position.
    if (match == replacements.end()) {
      expanded += '{';
      ++at;
    } else {
      expanded += match->second;
      // Moving past the placeholder in the source text means the inserted value is never scanned
      // again.
      at += match->first.size();
    }
  }
  // Copies whatever follows the last brace; when the scan already reached the end this appends
  // nothing.
  expanded.append(text, at);

  try {
    return parse_json_text(expanded);
  } catch (const Error& e) {
    // The parse error is wrapped so the message says it came from expansion.
    throw Error(fmt::format("Expanded template is not valid JSON: {}", e.what()));
  }
}

Json create_workflow_from_template(const Json& template_record, const Json& values) {
  Json workflow = expand_template(template_workflow(template_record), values);
  // Saved only after expansion parsed, so a bad template leaves the store unchanged.
  save_workflow(workflow);
  return workflow;
}

}  // namespace pavix
