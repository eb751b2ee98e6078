// `pavix list`, `view`, `delete`, `export` and `import`: looking after stored workflows
// without running them.
#include <fmt/format.h>

#include <system_error>

#include "analytics/usage_analytics.hpp"
#include "cli/commands.hpp"
#include "cli/interactive_input.hpp"
#include "cli/screens.hpp"
#include "storage/logger.hpp"
#include "storage/state_manager.hpp"
#include "storage/templates.hpp"
#include "storage/workflow_store.hpp"
#include "util/control_chars.hpp"
#include "util/display_form.hpp"
#include "util/errors.hpp"
#include "util/file_io.hpp"
#include "util/file_lock.hpp"
#include "util/json.hpp"
#include "util/process_paths.hpp"
#include "util/secrets.hpp"
#include "util/stored_json.hpp"
#include "util/terminal.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace pavix::cli {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kIdColumn = 35;

// Runs a command body; an escaping error is shown as a red "✗ <shown>: <error>" line (and
// logged as "<log_prefix>: <error>" when a prefix is given) and becomes exit code 1.
int report_errors(std::string_view log_prefix, std::string_view shown,
                  const std::function<int()>& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    if (!log_prefix.empty()) {
      logger().error_with_trace(fmt::format("{}: {}", log_prefix, e.what()), e);
    }
    print_line(colored(fmt::format("✗ {}: {}", shown, e.what()), "red"));
    return 1;
  }
}

// The value of a key for display, or `fallback` when the key is absent.
std::string field_text(const Json& workflow, const char* key, std::string_view fallback) {
  if (!workflow.is_object()) return std::string(fallback);
  auto it = workflow.find(key);
  return it == workflow.end() ? std::string(fallback) : display_form(*it);
}

std::size_t count_of(const Json& workflow, const char* key) {
  auto it = workflow.find(key);
  return it != workflow.end() && (it->is_array() || it->is_object()) ? it->size() : 0;
}

// A leading "~" stands for the home folder.
fs::path expand_home(const std::string& text) {
  if (text == "~") return home_dir();
  if (text.starts_with("~/")) return home_dir() / text.substr(2);
  return text;
}

}  // namespace

int command_list() {
  return report_errors("Error listing workflows", "Error listing workflows", [] {
    std::vector<Json> workflows = list_workflows();
    track_event("workflows_listed", Json{{"count", workflows.size()}});
    if (workflows.empty()) {
      print_line(colored("\nNo workflows found.", "yellow"));
      print_line(colored("Create one with: pavix new \"<instruction>\"", "cyan"));
      return 0;
    }
    print_line(colored(fmt::format("\n📋 Found {} workflow(s):\n", workflows.size()), "cyan"));
    print_line(colored(fmt::format("{:<{}} | INSTRUCTION", "ID", kIdColumn), "white"));
    print_line(colored(std::string(120, '-'), "white"));
    std::string out;
    for (const Json& workflow : workflows) {
      // Padded by visible characters: the colour escapes and multi-byte letters take no column.
      std::string id = escape_control_chars(field_text(workflow, "id", "unknown"));
      std::size_t width = utf8_length(id);
      out += colored(id, "green");
      if (width < kIdColumn) out.append(kIdColumn - width, ' ');
      out += " | " + escape_control_chars(field_text(workflow, "instruction", "No instruction")) +
             "\n";
    }
    print_raw(out);
    print_line();
    print_line(colored("💡 What to do next:", "yellow"));
    print_line(colored("  • View a workflow:  pavix view <workflow_id>", "cyan"));
    print_line(colored("  • Run a workflow:   pavix run <workflow_id>", "cyan"));
    print_line(colored("  • Get AI help:      pavix explain <workflow_id>", "cyan"));
    print_line();
    return 0;
  });
}

int command_view(const std::string& workflow_id) {
  return report_errors("Error viewing workflow", "Error viewing workflow", [&] {
    track_event("workflow_viewed", Json{{"workflow_id", workflow_id}});
    std::optional<Json> workflow = load_workflow(workflow_id);
    bool is_template = false;
    std::string description;
    if (!workflow) {
      std::optional<Json> record = load_template(workflow_id);
      if (!record) {
        print_workflow_not_found(workflow_id);
        return 1;
      }
      is_template = true;
      Json shown = record->value("workflow", Json::object());
      if (!shown.is_object()) shown = Json::object();
      shown["_is_template"] = true;
      shown["_template_name"] = workflow_id;
      shown["_template_description"] = record->value("description", Json(""));
      description = display_form(shown["_template_description"]);
      workflow = std::move(shown);
    }

    if (is_template) {
      print_line(colored(fmt::format("\n📚 Template: {}\n", workflow_id), "cyan"));
      print_line(colored(fmt::format("Description: {}\n", description), "yellow"));
    } else {
      print_line(colored(fmt::format("\n📄 Workflow: {}\n", workflow_id), "cyan"));
    }
    // Secret-looking settings are masked here as in the run preview; export shows them whole.
    print_line(to_stored_json(mask_secrets(*workflow)));
    print_line();

    print_line(colored("💡 Understanding this workflow:", "yellow"));
    print_line(
        colored(fmt::format("  • Original instruction: \"{}\"",
                            escape_control_chars(field_text(*workflow, "instruction", "None"))),
                "white"));
    if (std::size_t triggers = count_of(*workflow, "triggers"); triggers > 0) {
      print_line(colored(fmt::format("  • Runs: {} schedule(s) configured", triggers), "white"));
    } else {
      print_line(colored("  • Runs: Manually (no schedule)", "white"));
    }
    print_line(
        colored(fmt::format("  • Actions: {} steps", count_of(*workflow, "actions")), "white"));

    print_line();
    print_line(colored("What to do next:", "yellow"));
    if (is_template) {
      print_line(
          colored(fmt::format("  • Use it:     pavix templates use {}", workflow_id), "cyan"));
    } else {
      print_line(colored(fmt::format("  • Run it:     pavix run {}", workflow_id), "cyan"));
    }
    print_line(colored(fmt::format("  • Explain it: pavix explain {}", workflow_id), "cyan"));
    print_line();
    return 0;
  });
}

int command_delete(const std::string& workflow_id) {
  return guarded_command("Error deleting workflow", [&] {
    std::optional<Json> workflow = load_workflow(workflow_id);
    if (!workflow) {
      print_line(colored(fmt::format("✗ Workflow '{}' not found.", workflow_id), "red"));
      return 1;
    }
    print_line(colored(
        fmt::format("\n⚠ Are you sure you want to delete workflow '{}'?", workflow_id), "yellow"));
    print_line(colored("  Instruction: " + field_text(*workflow, "instruction", "N/A"), "white"));
    // Deleting cannot be undone: only the whole word confirms, not "y".
    if (ascii_lower(ask(colored("\nType 'yes' to confirm: ", "cyan"))) != "yes") {
      print_line(colored("✗ Deletion cancelled.", "yellow"));
      return 0;
    }
    // Not while it runs: the run would record its work into the state being set aside.
    std::optional<FileLock> run_lock;
    bool running = false;
    const fs::path lock_file = StateManager::run_lock_file(workflow_id);
    try {
      run_lock = FileLock::try_acquire(lock_file);
      running = !run_lock;
    } catch (const Error&) {
      // Nothing can run it either; setting the state aside reports its own failure.
    }
    if (running) {
      std::optional<pid_t> pid = FileLock::holder(lock_file);
      print_line(
          colored(fmt::format("✗ Workflow '{}' is running{}; delete it when the run has finished.",
                              workflow_id, pid ? fmt::format(" (pid {})", *pid) : ""),
                  "red"));
      return 1;
    }
    if (!delete_workflow(workflow_id)) {
      print_line(colored(fmt::format("✗ Failed to delete workflow '{}'.", workflow_id), "red"));
      return 1;
    }
    // Its processed files and history stay on disk but no longer belong to the id, so that a
    // workflow made again under it (from the same template, say) starts afresh.
    StateManager::set_aside(workflow_id);
    print_line(
        colored(fmt::format("\n✓ Workflow '{}' deleted successfully!", workflow_id), "green"));
    track_event("workflow_deleted", Json{{"workflow_id", workflow_id}});
    return 0;
  });
}

int command_export(const std::string& workflow_id, const std::optional<std::string>& output_file) {
  return report_errors("", "Error", [&] {
    std::optional<Json> workflow = load_workflow(workflow_id);
    if (!workflow) {
      print_line(colored(fmt::format("✗ Workflow '{}' not found", workflow_id), "red"));
      return 1;
    }
    std::string text = to_stored_json(*workflow);
    if (!output_file) {
      // The workflow as it is stored, tokens included: data for a file, not a message.
      print_verbatim(text + "\n");
      return 0;
    }
    fs::path path = expand_home(*output_file);
    // The export is a whole workflow file and may hold tokens, like the stored one. A named pipe
    // or /dev/stdout is written in place; a link is never replaced.
    write_output_file(path, text, 0600);
    print_line(colored("✓ Exported workflow to: " + path.string(), "green"));
    return 0;
  });
}

int command_import(const std::string& file_path) {
  return report_errors("", "Error", [&] {
    fs::path path = expand_home(file_path);
    std::error_code ec;
    if (!fs::exists(path, ec)) {
      print_line(colored("✗ File not found: " + file_path, "red"));
      return 1;
    }
    std::string text = read_file(path, kMaxJsonBytes);
    Json workflow;
    try {
      workflow = parse_json_text(text);
    } catch (const Error& e) {
      print_line(colored(fmt::format("✗ Invalid JSON: {}", e.what()), "red"));
      return 1;
    }
    if (!workflow.is_object() || !workflow.contains("id")) {
      print_line(colored("✗ Invalid workflow: missing 'id' field", "red"));
      return 1;
    }
    // The id's text names the file: refuse a value that has none (a list, true) and one that
    // would lead out of the workflows folder. A number is kept as it is.
    const std::optional<std::string> id_text = workflow_id_text(workflow);
    if (!id_text) {
      print_line(colored(fmt::format("✗ Invalid workflow: 'id' must be text or a number, not {}",
                                     display_form(workflow["id"])),
                         "red"));
      return 1;
    }
    try {
      check_workflow_id(*id_text);
    } catch (const InvalidIdError& e) {
      print_line(colored(fmt::format("✗ {}", e.what()), "red"));
      return 1;
    }
    save_workflow(workflow);
    const std::string& id = *id_text;
    print_line(colored("✓ Imported workflow: " + id, "green"));
    print_line(colored("  Run with: pavix run " + id, "cyan"));
    return 0;
  });
}

}  // namespace pavix::cli
