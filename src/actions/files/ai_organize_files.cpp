// ai_organize_files: the AI service plans sub-folders for the files lying directly in one folder,
// and the files are moved into them (or the plan is only shown). The plan is outside input: its
// folder names must each name one plain folder inside the source folder (never a symbolic link),
// only the files that were described to the service move, each at most once, and nothing is
// ever replaced.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "actions/common/ai_service.hpp"
#include "actions/common/entry_names.hpp"
#include "actions/common/file_rules.hpp"
#include "actions/common/file_selection.hpp"
#include "actions/common/path_helpers.hpp"
#include "actions/files/file_actions.hpp"
#include "ai/assistant.hpp"
#include "config/config_store.hpp"
#include "engine/stop_flag.hpp"
#include "storage/logger.hpp"
#include "util/control_chars.hpp"
#include "util/display_form.hpp"
#include "util/folder_ops.hpp"
#include "util/json.hpp"
#include "util/secrets.hpp"
#include "util/stored_json.hpp"
#include "util/system_error.hpp"
#include "util/terminal.hpp"
#include "util/text.hpp"
#include "util/time_text.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// Lists the regular files of the source folder, drops the excluded names and caps the count. It
// then describes each remaining file as a JSON record and asks the AI service for a plan in the
// JSON shape the system prompt prescribes. read_plan turns the reply into an ordered Plan, and
// complete_plan files every unlisted file under Uncategorized. The action then either prints what
// would move, or creates and checks each target folder before moving files through the undo
// record. One AnalysedFiles object guards both modes, so a name is counted or moved only on its
// first claim.
constexpr int kPlanTokens = 4000;
constexpr double kPlanTemperature = 0.3;
// This must match the name the system prompt tells the service to use, because complete_plan looks
// for a folder by this exact text.
constexpr const char* kUncategorized = "Uncategorized";

constexpr std::string_view kPlannerSystemPrompt =
    R"(You are an expert file organizer with years of experience helping people organize their digital files.

Your task is to analyze a list of files and suggest a logical folder structure based on the user's organization goal.

Rules:
1. Create clear, descriptive folder names (use spaces or underscores, capitalize properly)
2. Group related files together based on type, purpose, or content
3. Every file MUST be assigned to exactly one folder
4. If unsure about a file, put it in "Uncategorized"
5. Folder names should be meaningful and help users find files easily
6. Limit to 10 folders maximum - don't over-organize
7. Common folder patterns: "Work", "Personal", "Media", "Documents", "Archives", etc.

Return ONLY valid JSON with this exact structure (no markdown, no extra text):
{
  "folders": {
    "FolderName1": ["file1.txt", "file2.pdf"],
    "FolderName2": ["file3.jpg"],
    "Uncategorized": ["unknown_file.xyz"]
  },
  "reasoning": "1-2 sentences explaining your organization strategy"
})";

// The regular files lying directly in the folder, in directory order; links, sub-folders and
// anything else are left out.
std::vector<std::string> regular_file_names(const fs::path& folder) {
  // The folder is opened once, and each entry is examined relative to that descriptor with
  // AT_SYMLINK_NOFOLLOW. A link to a regular file is therefore seen as a link and left out.
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) throw Error(system_failure_text("open the folder", folder, errno));
  std::vector<std::string> names;
  for (std::string& name : folder_entry_names(fd.get(), folder)) {
    struct stat st {};
    if (::fstatat(fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      names.push_back(std::move(name));
    }
  }
  return names;
}

// The names the exclusion patterns match in the folder itself, and how many matches there were.
std::pair<std::set<std::string>, std::size_t> excluded_names(const fs::path& folder,
                                                             const std::string& patterns) {
  std::set<std::string> names;
  // The caller uses matches only to decide whether to filter and to print how many were skipped.
  std::size_t matches = 0;
  std::size_t start = 0;
  // The `<=` gives the text after the last comma its turn. For example, "*.tmp,,*.log" yields
  // "*.tmp", "" and "*.log", and a trailing comma yields one last empty piece that is dropped
  // below.
  while (start <= patterns.size()) {
    std::size_t comma = patterns.find(',', start);
    if (comma == std::string::npos) comma = patterns.size();
    const std::string piece(trim_blanks(std::string_view(patterns).substr(start, comma - start)));
    start = comma + 1;
    if (piece.empty()) continue;  // a stray comma excludes nothing
    for (const fs::path& path : glob_one_pattern(folder, piece)) {
      // Only the file name is kept, because the names being filtered are bare names in the folder.
      names.insert(path.filename().string());
      ++matches;
    }
  }
  return {std::move(names), matches};
}

// The record describing one file to the service.
Json file_description(const fs::path& folder, const std::string& name) {
  Json record = Json::object();
  record["name"] = name;
  // last_suffix keeps the dot, so "Report.PDF" is described with extension ".pdf". A name with no
  // suffix gets "no_extension".
  const std::string extension = ascii_lower(last_suffix(name));
  record["extension"] = extension.empty() ? "no_extension" : extension;
  struct stat st {};
  // When lstat fails, the record carries only name and extension, and the file still stays in the
  // list sent to the service.
  if (::lstat((folder / name).c_str(), &st) != 0) {
    logger().warning("Could not get info for {}: {}", name, system_error_text(errno));
    return record;
  }
  // Size is in megabytes rounded to three decimals. For example, 1234567 bytes / 1048576 =
  // 1.17737..., which times 1000 rounds to 1177, giving 1.177.
  record["size_mb"] = std::round(static_cast<double>(st.st_size) / 1048576.0 * 1000.0) / 1000.0;
  record["modified_date"] = local_strftime(Clock::from_time_t(st.st_mtime), "%Y-%m-%d");
  return record;
}

struct PlannedFolder {
  std::string name;
  std::vector<std::string> files;
};

struct Plan {
  std::vector<PlannedFolder> folders;
  std::string reasoning;
};

// The plan in the reply; throws the failure the action reports.
Plan read_plan(const std::string& reply) {
  // This quick check runs before parsing, so a reply with no braces at all gets its own message
  // instead of a parser error.
  if (reply.find('{') == std::string::npos || reply.find('}') == std::string::npos) {
    throw Error("AI returned invalid response (no JSON found)");
  }
  Json parsed;
  try {
    parsed = ai::cut_json_object(reply);
  } catch (const std::exception& e) {
    logger().error("Failed to parse AI response: {}", e.what());
    throw Error(fmt::format("AI returned invalid JSON: {}", e.what()));
  }
  Plan plan;
  plan.reasoning = "No reasoning provided";
  // A missing or null reasoning keeps the default text, and any other non-string value is shown
  // through display_form.
  if (auto it = parsed.find("reasoning"); it != parsed.end() && !it->is_null()) {
    plan.reasoning = it->is_string() ? it->get<std::string>() : display_form(*it);
  }
  auto folders = parsed.find("folders");
  // A missing, non-object or empty folders value means there is no plan, and the action fails
  // before anything is moved.
  if (folders == parsed.end() || !folders->is_object() || folders->empty()) {
    throw Error("AI did not suggest any folders");
  }
  for (const auto& [name, listed] : folders->items()) {
    PlannedFolder folder{name, {}};
    // A folder whose value is not an array is kept with no files, so it is listed but skipped when
    // moving. A non-string entry becomes its display form, which moves a file only if it equals an
    // analysed name.
    if (listed.is_array()) {
      for (const Json& entry : listed) {
        folder.files.push_back(entry.is_string() ? entry.get<std::string>() : display_form(entry));
      }
    }
    plan.folders.push_back(std::move(folder));
  }
  return plan;
}

// Every analysed file the plan leaves out goes to "Uncategorized" (added when missing).
void complete_plan(Plan& plan, const std::vector<std::string>& analysed) {
  std::set<std::string> listed;
  // Names from all folders are pooled, so a file listed in any folder counts as assigned.
  for (const auto& folder : plan.folders) listed.insert(folder.files.begin(), folder.files.end());
  std::vector<std::string> left_out;
  for (const auto& name : analysed) {
    if (!listed.count(name)) left_out.push_back(name);
  }
  if (left_out.empty()) return;
  logger().warning("AI didn't assign {} files, adding to Uncategorized", left_out.size());
  auto it = std::find_if(plan.folders.begin(), plan.folders.end(),
                         [](const PlannedFolder& f) { return f.name == kUncategorized; });
  // For example, with a, b and c analysed and only a listed, b and c are appended to
  // Uncategorized. That folder is added at the end of the plan when the service did not name it.
  if (it == plan.folders.end()) {
    plan.folders.push_back(PlannedFolder{kUncategorized, {}});
    it = std::prev(plan.folders.end());
  }
  it->files.insert(it->files.end(), left_out.begin(), left_out.end());
}

void print_plan(const Plan& plan) {
  print_line(fmt::format("  💡 AI Strategy: {}", strip_control_chars(plan.reasoning)));
  print_line();
  print_line(fmt::format("  📂 Suggested organization ({} folders):", plan.folders.size()));
  print_line();
  // Pointers are sorted so the display is alphabetical, while plan.folders keeps the order the
  // moves follow.
  std::vector<const PlannedFolder*> sorted;
  for (const auto& folder : plan.folders) sorted.push_back(&folder);
  // Byte order of UTF-8 text is code-point order.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto* a, const auto* b) { return a->name < b->name; });
  for (const PlannedFolder* folder : sorted) {
    // Folder names and the reasoning come from the service, so control characters are stripped
    // before they reach the terminal.
    print_line(fmt::format("     {}/", strip_control_chars(folder->name)));
    print_line(fmt::format("       └─ {} files", folder->files.size()));
  }
  print_line();
}

// The files a plan may move: those described to the service, each only once.
class AnalysedFiles {
 public:
  explicit AnalysedFiles(const std::vector<std::string>& names) {
    // A name given twice in the list is held once, so it can be claimed only once.
    for (const auto& name : names) unclaimed_.insert(name);
  }
  // Takes the name when it is an analysed file not taken yet.
  bool claim(const std::string& name) { return unclaimed_.erase(name) > 0; }

 private:
  std::set<std::string> unclaimed_;
};

// This uses lstat rather than stat, so a symbolic link at the path is not a regular file here,
// even when it points to one.
bool is_regular_file_here(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string refused_folder_error(const std::string& folder, const std::string& reason) {
  // This text goes both to the terminal and into the result's errors list, so the name is escaped
  // rather than printed raw.
  return fmt::format(
      "Refused folder name '{}' from the AI service: it {}; its files stay where they are",
      escape_control_chars(folder), reason);
}

}  // namespace

ActionResult actions::ai_organize_files(const ActionSettings& settings, ActionContext&,
                                        StateManager& state) {
  // The client check comes first, so a missing client fails before any setting or folder is
  // examined.
  if (auto missing = missing_ai_client("to organize files with AI")) {
    return ActionResult::failure(*missing);
  }
  const std::string folder_text = settings.get_string("source_folder");
  if (folder_text.empty()) return ActionResult::failure("source_folder is required");
  const std::string goal =
      settings.get_string("organization_goal", "organize files into logical categories");
  const bool dry_run = settings.get_bool("dry_run", true);
  const bool create_folders = settings.get_bool("create_folders", true);
  // A negative max_files becomes 0. That empties the list below and ends with "No files left after
  // filtering".
  const std::int64_t max_files = std::max<std::int64_t>(settings.get_int("max_files", 100), 0);
  const std::string exclude_pattern = settings.get_string("exclude_pattern");

  const fs::path folder = resolve_path(folder_text);
  std::error_code ec;
  // fs::status follows symbolic links and reports errors through ec. A failed lookup yields a
  // status that fs::exists treats as missing.
  const fs::file_status status = fs::status(folder, ec);
  if (!fs::exists(status))
    return ActionResult::failure("Folder does not exist: " + folder.string());
  if (!fs::is_directory(status)) {
    return ActionResult::failure("Path is not a folder: " + folder.string());
  }
  if (auto own = own_folder_problem(folder)) return ActionResult::failure(*own);
  const std::optional<std::string> key = get_api_key();
  if (!key) return ActionResult::failure("Anthropic API key not configured. Run: pavix configure");

  print_line();
  print_line("  🤖 AI File Organizer");
  print_line("  📁 Source: " + strip_control_chars(folder.string()));
  print_line("  🎯 Goal: " + strip_control_chars(goal));
  print_line(dry_run ? "  🔍 Mode: DRY RUN (preview only)" : "  🚀 Mode: EXECUTE (will move files)");
  print_line();

  std::vector<std::string> names = regular_file_names(folder);
  // One empty-result record serves both early successes.
  Json nothing = Json::object();
  nothing["organized"] = 0;
  if (names.empty()) return ActionResult::ok("No files found to organize", nothing);

  if (!exclude_pattern.empty()) {
    auto [excluded, matches] = excluded_names(folder, exclude_pattern);
    if (matches > 0) {
      // Exclusion runs before the cap, so max_files counts only the files that are left.
      std::erase_if(names, [&](const std::string& name) { return excluded.count(name) > 0; });
      print_line(fmt::format("  ⏭️  Skipped {} files matching exclusion patterns", matches));
      print_line();
    }
  }
  if (names.size() > static_cast<std::size_t>(max_files)) {
    const std::size_t original_count = names.size();
    // The first files in directory order are kept, which is the order regular_file_names returned
    // them in.
    names.resize(static_cast<std::size_t>(max_files));
    print_line(fmt::format("  ⚠️  Limiting to first {} files (out of {}) for safety", max_files,
                           original_count));
    print_line();
  }
  if (names.empty()) return ActionResult::ok("No files left after filtering", nothing);

  print_line(fmt::format("  📊 Analyzing {} files...", names.size()));
  Json descriptions = Json::array();
  for (const auto& name : names) descriptions.push_back(file_description(folder, name));

  ai::MessageRequest request;
  request.model = kActionModel;
  request.max_tokens = kPlanTokens;
  request.temperature = kPlanTemperature;
  request.system = std::string(kPlannerSystemPrompt);
  // The goal passes through mask_secret_text before it goes into the request, and the file records
  // are serialised with to_stored_json.
  request.user_message = fmt::format(
      "Organization goal: {}\n\nFiles to organize ({} files):\n{}\n\nAnalyze these files and "
      "suggest an optimal folder structure.",
      mask_secret_text(goal), names.size(), to_stored_json(descriptions));
  print_line("  🧠 AI is thinking...");
  print_line();

  std::string reply;
  try {
    // Any exception from the service ends the action before anything is moved.
    reply = ask_ai_service(*key, request, settings.json());
  } catch (const std::exception& e) {
    logger().error("AI organization failed: {}", e.what());
    return ActionResult::failure(fmt::format("AI analysis failed: {}", e.what()));
  }
  Plan plan;
  try {
    plan = read_plan(reply);
  } catch (const Error& e) {
    return ActionResult::failure(e.what());
  }
  // complete_plan runs before printing, so the shown counts already include Uncategorized.
  complete_plan(plan, names);
  print_plan(plan);

  std::vector<std::string> errors;
  std::size_t counted = 0;
  std::size_t created = 0;
  // There is one guard for the whole run. If the plan lists a file in two folders, it is counted
  // or moved only for the first and reported as not found for the second.
  AnalysedFiles analysed(names);
  if (dry_run) {
    print_line("  🔍 DRY RUN - Showing what would happen:");
    print_line();
    for (const PlannedFolder& planned : plan.folders) {
      // Folders with no files are neither shown nor created.
      if (planned.files.empty()) continue;
      print_line(fmt::format("  📁 {}/", strip_control_chars(planned.name)));
      // When entry_name_problem objects to a name, the folder is refused with that reason. Its
      // files are not claimed, so a later folder listing them can still take them.
      if (auto problem = entry_name_problem(planned.name)) {
        errors.push_back(refused_folder_error(planned.name, *problem));
        print_line("     ✗ " + errors.back());
        print_line();
        continue;
      }
      for (const std::string& name : planned.files) {
        // claim runs first, so a name is used up even when the file is no longer a regular file
        // here.
        if (analysed.claim(name) && is_regular_file_here(folder / name)) {
          print_line("     ✓ Would move: " + strip_control_chars(name));
          ++counted;
        } else {
          print_line("     ✗ File not found: " + strip_control_chars(name));
          errors.push_back("File not found: " + name);
        }
      }
      print_line();
    }
    print_line("  💡 To actually organize files, set dry_run: false");
    print_line();
  } else {
    print_line("  🚀 Organizing files...");
    print_line();
    // stopped ends the outer loop too, once a stop request or an undo-record failure has broken
    // the inner one.
    bool stopped = false;
    for (const PlannedFolder& planned : plan.folders) {
      if (stopped) break;
      if (planned.files.empty()) continue;
      const std::string shown = strip_control_chars(planned.name);
      if (auto problem = entry_name_problem(planned.name)) {
        errors.push_back(refused_folder_error(planned.name, *problem));
        print_line("  ✗ " + errors.back());
        continue;
      }
      const fs::path target = folder / planned.name;
      EntryKind kind = entry_kind(target);
      // A missing folder is created only when create_folders is set; otherwise the check below
      // reports it as missing.
      if (kind == EntryKind::missing && create_folders) {
        std::error_code made;
        // create_directory returns false both on error and when the folder already exists, so only
        // a set error code counts as a failure.
        if (!fs::create_directory(target, made) && made) {
          errors.push_back(fmt::format("Failed to create folder {}: {}", planned.name,
                                       system_error_text(made.value())));
          print_line("  ✗ " + errors.back());
          continue;
        }
        ++created;
        print_line(fmt::format("  📁 Created: {}/", shown));
        // The kind is read again so that a freshly made folder passes the same plain-folder check
        // as an existing one.
        kind = entry_kind(target);
      }
      if (kind == EntryKind::missing) {
        errors.push_back(fmt::format("Folder doesn't exist: {}", planned.name));
        print_line("  ✗ " + errors.back());
        continue;
      }
      if (kind != EntryKind::plain_folder) {
        errors.push_back(
            fmt::format("Folder {} is not a plain folder inside the source folder (a symbolic "
                        "link or a file); its files stay where they are",
                        planned.name));
        print_line("  ✗ " + errors.back());
        continue;
      }
      for (const std::string& name : planned.files) {
        // A stop request is checked before each file, so the files already moved stay moved and
        // recorded.
        if (stop_requested()) {
          errors.push_back("Stopped before every file was moved");
          stopped = true;
          break;
        }
        const fs::path source = folder / name;
        // This is the same guard as in the dry run: a name not analysed, already moved, or no
        // longer a regular file is reported as not found.
        if (!analysed.claim(name) || !is_regular_file_here(source)) {
          errors.push_back("File not found: " + name);
          continue;
        }
        try {
          // move_for_undo records the move in state. The returned path can carry a different file
          // name, and that difference is only logged.
          const fs::path arrived = move_for_undo(state, source, target / name);
          if (arrived.filename() != name) {
            logger().info("Renamed to avoid duplicate: {}", arrived.filename().string());
          }
          print_line(fmt::format("     ✓ {} → {}/", strip_control_chars(name), shown));
          ++counted;
        } catch (const UndoRecordError& e) {
          errors.push_back(fmt::format("Failed to move {}: {}", name, e.what()));
          stopped = true;  // no later move could be recorded either
          break;
        } catch (const std::exception& e) {
          // Any other failure affects only this file, and the loop goes on.
          errors.push_back(fmt::format("Failed to move {}: {}", name, e.what()));
        }
      }
    }
    print_line();
    // created counts only folders made in this run, not folders that already existed.
    print_line(fmt::format("  ✅ Organized {} files into {} folders", counted, created));
    print_line();
  }

  Json structure = Json::object();
  // There is one count per planned folder, including Uncategorized and folders that were refused
  // or whose files were not found.
  for (const PlannedFolder& planned : plan.folders) structure[planned.name] = planned.files.size();
  Json data = Json::object();
  data["organized_files"] = counted;
  data["total_folders"] = plan.folders.size();
  data["folders_created"] = created;
  data["errors"] = errors;
  data["dry_run"] = dry_run;
  data["ai_reasoning"] = plan.reasoning;
  data["folder_structure"] = std::move(structure);
  std::string message =
      fmt::format("{} {} files into {} folders", dry_run ? "Preview:" : "Organized", counted,
                  plan.folders.size());
  if (!errors.empty()) message += fmt::format(" ({} errors)", errors.size());
  // Any error, even one refused folder in a dry run, makes the result a failure, while the data
  // still reports what was done.
  return ActionResult(errors.empty(), message, std::move(data));
}

}  // namespace pavix
