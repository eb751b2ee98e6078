// `pavix doctor`: one screen that says what this installation can do (its modules, the programs
// and data some actions need, the trash, the AI key, the daemon), where things are kept, and
// whether the stored workflows have everything they need; exit code 1 when they do not.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <set>

#include "actions/catalogue.hpp"
#include "cli/commands.hpp"
#include "config/config_store.hpp"
#include "config/deployment_settings.hpp"
#include "engine/action_settings.hpp"
#include "engine/modules.hpp"
#include "formats/ocr_engine.hpp"
#include "scheduler/daemon.hpp"
#include "storage/templates.hpp"
#include "storage/workflow_store.hpp"
#include "util/json.hpp"
#include "util/process_paths.hpp"
#include "util/terminal.hpp"

namespace pavix::cli {
namespace {

namespace fs = std::filesystem;

// Action types that start ffmpeg for every file.
constexpr std::array<std::string_view, 5> kFfmpegActions = {
    "extract_audio_from_video", "generate_video_thumbnails", "batch_convert_media",
    "video_compress_bulk", "compress_video"};

// Action types that move files to the trash.
constexpr std::array<std::string_view, 2> kTrashActions = {"move_to_trash", "deduplicate_files"};

// Action types that call the AI service with the configured key (compare_documents only for a
// semantic comparison).
constexpr std::array<std::string_view, 8> kAiActions = {
    "find_similar_files",     "find_related",           "ai_organize_files",
    "auto_rename_smart",      "extract_text_with_ai",   "extract_invoice_data",
    "extract_contract_terms", "document_classification"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& types, std::string_view type) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

// The text of a setting, or the fallback when it is absent or not text.
std::string setting_text(const Json& action, std::string_view key, std::string_view fallback) {
  try {
    return ActionSettings(action).get_string(key, fallback);
  } catch (const std::exception&) {
    return std::string(fallback);
  }
}

bool needs_ai_key(const std::string& type, const Json& action) {
  if (listed(kAiActions, type)) return true;
  if (type != "compare_documents") return false;
  const std::string comparison = setting_text(action, "comparison_type", "semantic");
  return comparison == "semantic" || comparison == "both";
}

// One thing a stored workflow needs, and the first place that needs it.
struct Need {
  std::string workflow;
  std::size_t position = 0;
  std::string type;
};

// What the stored workflows need, by kind; the first use of each is kept for the report.
struct Needs {
  std::map<std::string, Need> modules;  // by module name
  std::map<std::string, Need> ocr_languages;
  std::optional<Need> ffmpeg;
  std::optional<Need> trash;
  std::optional<Need> ai_key;
  std::size_t workflows = 0;
};

Needs stored_workflow_needs() {
  Needs needs;
  std::error_code ec;
  if (!fs::is_directory(home_dir() / ".pavix" / "workflows", ec)) return needs;
  for (const Json& workflow : list_workflows()) {
    ++needs.workflows;
    const std::string id = workflow_id_text(workflow).value_or("?");
    auto actions = workflow.find("actions");
    if (actions == workflow.end() || !actions->is_array()) continue;
    std::size_t n = 0;
    for (const Json& action : *actions) {
      ++n;
      if (!action.is_object()) continue;
      const std::string type = setting_text(action, "type", "");
      const Need need{id, n, type};
      const CatalogueEntry* entry = find_catalogue_entry(type);
      if (entry && entry->module != Module::core) {
        needs.modules.try_emplace(std::string(module_name(entry->module)), need);
      }
      if (entry && entry->module == Module::ocr) {
        needs.ocr_languages.try_emplace(setting_text(action, "language", "eng"), need);
      }
      if (listed(kFfmpegActions, type) && !needs.ffmpeg) needs.ffmpeg = need;
      if (listed(kTrashActions, type) && !needs.trash) needs.trash = need;
      if (needs_ai_key(type, action) && !needs.ai_key) needs.ai_key = need;
    }
  }
  return needs;
}

// The user's trash folder as the desktop keeps it: $XDG_DATA_HOME/Trash, else
// ~/.local/share/Trash. Empty problem when files can be moved there (the folder is writable, or
// can be made in the nearest folder that exists).
struct TrashCheck {
  fs::path folder;
  std::string problem;
};

TrashCheck check_trash() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  fs::path base = data_home && *data_home && fs::path(data_home).is_absolute()
                      ? fs::path(data_home)
                      : home_dir() / ".local" / "share";
  TrashCheck check{base / "Trash", {}};
  std::error_code ec;
  fs::path existing = check.folder;
  while (!fs::exists(fs::symlink_status(existing, ec)) && existing.has_relative_path()) {
    existing = existing.parent_path();
  }
  if (!fs::is_directory(existing, ec)) {
    check.problem = fmt::format("{} is not a folder", existing.string());
  } else if (::access(existing.c_str(), W_OK | X_OK) != 0) {
    check.problem = fmt::format("{} is not writable", existing.string());
  }
  return check;
}

// A status line: a green tick, a red cross, or a yellow warning, with the name padded.
void print_check(bool ok, std::string_view name, std::string_view text, bool only_warn = false) {
  const char* mark = ok ? "✓" : only_warn ? "⚠" : "✗";
  const char* color = ok ? "green" : only_warn ? "yellow" : "red";
  print_line(colored(fmt::format("  {} {:<18}{}", mark, name, text), color));
}

std::string used_by(const Need& need) {
  return fmt::format(" (needed by action {} ({}) of '{}')", need.position, need.type,
                     need.workflow);
}

int doctor() {
  const Needs needs = stored_workflow_needs();
  ModuleLoader& loader = ModuleLoader::instance();
  std::vector<std::string> missing;  // what stored workflows need and lack

  print_line();
  print_line(colored("🩺 pavix doctor", "cyan"));
  print_line();

  fs::path module_dir;
  for (const fs::path& dir : loader.search_dirs()) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) {
      module_dir = dir;
      break;
    }
  }
  print_line(colored("Modules:", "cyan"));
  bool ocr_loads = false;
  for (std::string_view name : built_module_names()) {
    const ModuleInfo& info = module_info(name);
    const std::string capability =
        info.capability.empty() ? std::string(name) : std::string(info.capability);
    auto need = needs.modules.find(std::string(name));
    if (std::optional<CapabilityProblem> problem = loader.problem(name)) {
      const bool needed = need != needs.modules.end();
      print_check(false, name, fmt::format("{}: {}", capability, problem->install_hint), !needed);
      if (needed) {
        missing.push_back(
            fmt::format("{}{}: {}", capability, used_by(need->second), problem->install_hint));
      }
    } else {
      if (name == "ocr") ocr_loads = true;
      print_check(true, name, capability);
    }
  }
  // Types of modules this build does not make (planned ones) cannot run at all.
  for (const auto& [name, need] : needs.modules) {
    const auto built = built_module_names();
    if (std::find(built.begin(), built.end(), name) == built.end()) {
      missing.push_back(fmt::format("the '{}' module{}: this build of pavix does not make it", name,
                                    used_by(need)));
    }
  }

  print_line();
  print_line(colored("Programs and data:", "cyan"));
  // Text recognition: English always, and every language a stored workflow asks for.
  std::map<std::string, std::optional<Need>> languages{{"eng", std::nullopt}};
  for (const auto& [language, need] : needs.ocr_languages) languages[language] = need;
  for (const auto& [language, need] : languages) {
    const std::string name = fmt::format("OCR data '{}'", language);
    if (!ocr_loads) {
      print_check(false, name, "needs the ocr module", !need);
      continue;
    }
    std::string problem = loader.function(kOcrLanguageProblem)(language);
    if (problem.empty()) {
      print_check(true, name, "installed");
    } else {
      print_check(false, name, problem, !need);
      if (need) missing.push_back(fmt::format("OCR data{}: {}", used_by(*need), problem));
    }
  }

  if (std::optional<fs::path> ffmpeg = find_program("ffmpeg")) {
    print_check(true, "ffmpeg", ffmpeg->string());
  } else {
    const std::string problem = "not found on the PATH; install it with: sudo apt install ffmpeg";
    print_check(false, "ffmpeg", problem, !needs.ffmpeg);
    if (needs.ffmpeg)
      missing.push_back(fmt::format("ffmpeg{}: {}", used_by(*needs.ffmpeg), problem));
  }

  const TrashCheck trash = check_trash();
  if (trash.problem.empty()) {
    print_check(true, "trash", trash.folder.string());
  } else {
    print_check(false, "trash", trash.problem, !needs.trash);
    if (needs.trash) {
      missing.push_back(fmt::format("the trash{}: {}", used_by(*needs.trash), trash.problem));
    }
  }

  // Only where the key comes from: the key itself is never shown.
  if (std::optional<std::string> source = get_api_key_source()) {
    print_check(true, "AI key", fmt::format("configured (from {})", *source));
  } else {
    const std::string problem = "not configured; set ANTHROPIC_API_KEY or run: pavix configure";
    print_check(false, "AI key", problem, !needs.ai_key);
    if (needs.ai_key) {
      missing.push_back(fmt::format("an AI key{}: {}", used_by(*needs.ai_key), problem));
    }
  }

  if (std::optional<RunningDaemon> running = get_daemon()->find_running()) {
    print_check(true, "daemon",
                running->pid ? fmt::format("running (PID {})", *running->pid) : "running");
  } else {
    print_line(
        fmt::format("  • {:<18}{}", "daemon", "not running (start it with: pavix start-daemon)"));
  }

  print_line();
  print_line(colored("Where things are kept:", "cyan"));
  const fs::path app = home_dir() / ".pavix";
  const fs::path deployment = deployment_settings_path();
  std::error_code ec;
  const std::pair<std::string_view, std::string> places[] = {
      {"Application folder", app.string()},
      {"Workflows", (app / "workflows").string()},
      {"State and undo", (app / "state").string()},
      {"Settings", (app / "config.json").string()},
      {"Logs", (app / "logs").string()},
      {"Modules",
       module_dir.empty() ? std::string("(no module folder found)") : module_dir.string()},
      {"Templates", templates_dir().string()},
      {"Deployment", deployment.string() +
                         (fs::exists(deployment, ec) ? "" : " (not present: no managed services)")},
  };
  for (const auto& [name, where] : places) print_line(fmt::format("  {:<20}{}", name, where));

  print_line();
  if (needs.workflows == 0) {
    print_line(colored("No stored workflows yet.", "white"));
  } else if (missing.empty()) {
    print_line(colored(
        fmt::format("✓ All {} stored workflow(s) have what they need.", needs.workflows), "green"));
  } else {
    print_line(colored(fmt::format("✗ The stored workflows need what is missing here:"), "red"));
    for (const std::string& line : missing) print_line(colored("  • " + line, "yellow"));
  }
  print_line();
  return missing.empty() ? 0 : 1;
}

}  // namespace

int command_doctor() {
  return guarded_command("Error checking the installation", doctor);
}

}  // namespace pavix::cli
