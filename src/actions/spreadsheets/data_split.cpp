// data_split: one CSV file per distinct value of a column.
#include <fmt/format.h>

#include <filesystem>
#include <set>
#include <unordered_map>

#include "actions/common/file_rules.hpp"
#include "actions/common/path_helpers.hpp"
#include "actions/spreadsheets/csv_files.hpp"
#include "actions/spreadsheets/reshape_actions.hpp"
#include "actions/spreadsheets/split_names.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"
#include "util/terminal.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// The longest name given to a file, in bytes: most file systems take 255, and the temporary
// file written first carries the name with a few dozen bytes more.
constexpr std::size_t kMaxNameBytes = 200;

struct Group {
  std::string_view value;
  std::vector<std::size_t> rows;
  std::string file_name;
};

// The template with every "{value}" replaced by the cleaned value, shortened (at a character
// boundary) so that the name fits the file system.
std::string group_file_name(const std::string& name_template, const std::string& cleaned) {
  std::size_t uses = 0;
  for (std::size_t at = name_template.find("{value}"); at != std::string::npos;
       at = name_template.find("{value}", at + 7)) {
    ++uses;
  }
  const std::size_t fixed = name_template.size() - uses * 7;
  std::string value = cleaned;
  if (uses > 0 && fixed + uses * value.size() > kMaxNameBytes) {
    const std::size_t room = fixed < kMaxNameBytes ? (kMaxNameBytes - fixed) / uses : 0;
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
    value.resize(cut);
  }
  std::string name;
  std::size_t from = 0;
  for (std::size_t at = name_template.find("{value}"); at != std::string::npos;
       from = at + 7, at = name_template.find("{value}", from)) {
    name.append(name_template, from, at - from).append(value);
  }
  return name.append(name_template, from);
}

// A name that stays a file directly inside the output folder.
void check_file_name(const std::string& name, std::string_view value) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos || name.size() > kMaxNameBytes) {
    throw Error(fmt::format(
        "filename_template gives '{}' for the value '{}', which is not a file name inside the "
        "output folder",
        name, value));
  }
}

// `<stem>_<n><ext>` for n = 1, 2, ..., the first not yet taken in this run.
std::string unused_name(const std::string& name, const std::set<std::string>& taken) {
  if (!taken.contains(name)) return name;
  const std::string ext = last_suffix(name);
  const std::string stem = name.substr(0, name.size() - ext.size());
  for (std::size_t n = 1;; ++n) {
    std::string candidate = fmt::format("{}_{}{}", stem, n, ext);
    if (!taken.contains(candidate)) return candidate;
  }
}

}  // namespace

ActionResult actions::data_split(const ActionSettings& settings, ActionContext&, StateManager&) {
  const std::string input_text = settings.get_string("input_file");
  const std::string column_name = settings.get_string("split_column");
  if (input_text.empty() || column_name.empty()) {
    return ActionResult::failure("input_file and split_column are required");
  }
  const fs::path input = resolve_path(input_text);
  if (std::optional<ActionResult> missing = missing_input_failure(input)) return *missing;
  const std::string folder_text = settings.get_string("output_folder");
  const fs::path folder = folder_text.empty()
                              ? input.parent_path() / (input.stem().string() + "_split")
                              : resolve_path(folder_text);
  const std::string name_template = settings.get_string("filename_template", "{value}.csv");

  print_line();
  print_line("  ✂️  Data Splitter");
  print_line(fmt::format("  Splitting by column: {}", column_name));
  print_line();
  std::shared_ptr<CsvTable> table = read_csv_table(input);
  if (table->row_count() == 0) return ActionResult::failure("File is empty");
  const std::optional<std::size_t> column = table->find_column(column_name);
  if (!column) {
    return ActionResult::failure(fmt::format("Column '{}' not found in CSV", column_name));
  }

  std::vector<Group> groups;
  std::unordered_map<std::string_view, std::size_t> group_of;
  for (std::size_t row = 0; row < table->row_count(); ++row) {
    std::string_view value = table->text(row, *column);
    auto [it, added] = group_of.try_emplace(value, groups.size());
    if (added) groups.push_back({value, {}, {}});
    groups[it->second].rows.push_back(row);
  }
  // Every name is settled before anything is written: a later group never replaces the file of
  // an earlier one, and no file lands outside the folder or over the input.
  std::set<std::string> taken;
  for (Group& group : groups) {
    std::string name = group_file_name(name_template, clean_split_value(group.value));
    check_file_name(name, group.value);
    group.file_name = unused_name(name, taken);
    taken.insert(group.file_name);
    refuse_output_over_input(input, folder / group.file_name);
  }

  fs::create_directories(folder);
  Json files = Json::array();
  for (const Group& group : groups) {
    write_csv_rows(folder / group.file_name, *table, group.rows);
    print_line(fmt::format("  ✓ Created {} ({} rows)", group.file_name, group.rows.size()));
    files.push_back(Json{{"value", std::string(group.value)},
                         {"filename", group.file_name},
                         {"rows", group.rows.size()}});
  }
  print_line();
  print_line(fmt::format("  💾 Saved {} file(s) to {}", groups.size(), folder.string()));

  Json data = Json::object();
  data["files_created"] = groups.size();
  data["files"] = std::move(files);
  data["output_folder"] = folder.string();
  return ActionResult::ok(fmt::format("Split into {} file(s)", groups.size()), std::move(data));
}

}  // namespace pavix
