/*
 * Runs a stored workflow from the terminal, or one made on the spot from a template of the same
 * name. command_run loads the workflow and stops when validate_workflow_before_run finds problems
 * or the run lock is refused. It then runs the engine behind a spinner and prints the outcome, a
 * summary and numbered action results. The exit code is 0 for success or partial success, 1 for
 * failure, refusal or an exception, and 130 for an interrupted run that did not succeed. A preview
 * skips the run lock, the template questions and the stop-on-signal handling.
 */
#include <fmt/format.h>

#include "actions/catalogue.hpp"
#include "analytics/usage_analytics.hpp"
#include "cli/commands.hpp"
#include "cli/screens.hpp"
#include "cli/spinner.hpp"
#include "cli/templates.hpp"
#include "engine/stop_flag.hpp"
#include "engine/workflow_engine.hpp"
#include "storage/logger.hpp"
#include "storage/templates.hpp"
#include "storage/workflow_store.hpp"
#include "util/control_chars.hpp"
#include "util/errors.hpp"
#include "util/terminal.hpp"

namespace pavix::cli {
namespace {

void print_summary(const ExecutionResult& result) {
  print_line(colored("\nSummary:", "cyan"));
  print_line(fmt::format("  Status: {}", status_name(result.status)));
  // Printed with two decimals, e.g. a duration of 3.14159 seconds prints as "3.14s".
  print_line(fmt::format("  Duration: {:.2f}s", result.get_duration()));
  print_line(fmt::format("  Actions executed: {}", result.actions_executed));
  print_line(fmt::format("  Actions succeeded: {}", result.actions_succeeded));
  print_line(fmt::format("  Actions failed: {}", result.actions_failed));
}

// Prints the numbered action results; returns the workbooks that append_to_excel updated.
std::vector<std::string> print_action_results(const ExecutionResult& result) {
  // Action types and messages go through escape_control_chars, so control characters in them print
  // escaped. A workbook path is kept only from an append_to_excel result whose data has a
  // non-empty text "file". The same file appended twice is listed twice.
  std::vector<std::string> workbooks;
  if (result.action_results.empty()) return workbooks;
  print_line(colored("\nAction Results:", "cyan"));
  std::size_t k = 0;
  for (const auto& r : result.action_results) {
    ++k;
    print_line(
        colored(fmt::format("  {} {}. {}: {}", r.success ? "✓" : "✗", k,
                            escape_control_chars(r.action_type), escape_control_chars(r.message)),
                r.success ? "green" : "red"));
    if (r.action_type == "append_to_excel" && r.data.is_object()) {
      auto file = r.data.find("file");
      if (file != r.data.end() && file->is_string() &&
          !file->get_ref<const std::string&>().empty()) {
        workbooks.push_back(file->get<std::string>());
      }
    }
  }
  return workbooks;
}

// When no workflow has the id but a template of that name exists, the template becomes a stored
// workflow and `id` becomes its id; nothing when there is no such template. A preview asks no
// question: it stores and shows the template with its default values.
std::optional<Json> workflow_from_template(std::string& id, bool preview) {
  std::optional<Json> record = load_template(id);
  if (!record) return std::nullopt;
  template_workflow(*record);
  print_line(colored(fmt::format("\n📚 Using template '{}'...\n", id), "cyan"));
  Json values = template_variables(*record);
  // A preview keeps the template's default values; a real run asks for each one.
  if (!preview) values = ask_template_variables(values);
  Json workflow = create_workflow_from_template(*record, values);
  // Falls back to the template name when the created workflow has no readable id.
  id = workflow_id_text(workflow).value_or(id);
  print_line(colored(fmt::format("✓ Created workflow from template: {}\n", id), "green"));
  return workflow;
}

}  // namespace

int command_run(const std::string& requested_id, bool preview) {
  try {
    std::string workflow_id = requested_id;
    std::optional<Json> workflow = load_workflow(workflow_id);
    // A stored workflow wins over a template of the same name; the template is tried only when no
    // workflow loads.
    if (!workflow) workflow = workflow_from_template(workflow_id, preview);
    if (!workflow) {
      print_workflow_not_found(workflow_id);
      return 1;
    }

    std::vector<std::string> problems = validate_workflow_before_run(*workflow);
    if (!problems.empty()) {
      print_line(colored("\n✗ Workflow validation failed - cannot run\n", "red"));
      for (const auto& problem : problems) print_line(colored("  • " + problem, "yellow"));
      print_line(colored("\n💡 Fix these issues and try again", "cyan"));
      return 1;
    }

    // A second run of a running workflow is refused before it starts anything (the engine
    // holds to that too, for a run that starts in between).
    if (!preview) {
      // The probe lives only within this block, and its string alternative holds the refusal text.
      auto probe = take_run_lock(workflow_id);
      if (auto* refusal = std::get_if<std::string>(&probe)) {
        print_line(colored("✗ " + *refusal, "red"));
        return 1;
      }
    }

    if (preview) {
      print_line(colored(
          "\n👁️  Preview mode: Showing what will happen without making changes\n", "yellow"));
    } else {
      print_line(colored(fmt::format("\n🚀 Starting workflow '{}'...\n", workflow_id), "cyan"));
    }

    // Tracked for previews and real runs alike, before the run starts, so a run that later fails
    // is still counted.
    track_event("workflow_run", Json{{"workflow_id", workflow_id}, {"preview", preview}});

    Spinner spinner(preview ? fmt::format("Previewing workflow '{}'", workflow_id)
                            : fmt::format("Executing workflow '{}'", workflow_id),
                    "cyan");
    spinner.start();
    WorkflowEngine engine(builtin_registry());
    // The lambda bounds the signal scope: it ends as soon as execute_workflow returns, before the
    // spinner stops and output begins.
    ExecutionResult result = [&] {
      // Ctrl-C or SIGTERM during a run lets the file in hand finish and the run record what it
      // did; a preview changes nothing and may end at once.
      std::optional<StopOnSignalScope> stop_on_signal;
      if (!preview) stop_on_signal.emplace();
      return engine.execute_workflow(workflow_id, /*manual_trigger=*/true, {}, Json(), preview);
    }();
    spinner.stop();
    // A refused run prints only its reason, or a default text when there is none, and no summary.
    if (result.refused) {
      print_line(colored("✗ " + result.error_message.value_or("Workflow not run"), "red"));
      return 1;
    }

    switch (result.status) {
      case ExecutionStatus::success:
        print_line(colored("✓ Workflow execution completed successfully!", "green"));
        break;
      case ExecutionStatus::partial:
        print_line(colored("⚠ Workflow execution completed with some failures", "yellow"));
        break;
      default:
        print_line(colored("✗ Workflow execution failed", "red"));
    }
    // The error is printed here only when there are no action results to show.
    if (result.error_message && result.action_results.empty()) {
      print_line(colored("  " + *result.error_message, "red"));
    }
    print_summary(result);
    std::vector<std::string> workbooks = print_action_results(result);

    // Success is checked first, so the interrupted branch and its exit code 130 apply only to runs
    // that did not succeed.
    if (result.status == ExecutionStatus::success) {
      print_line(colored("\n💡 Results:", "yellow"));
      if (!workbooks.empty()) {
        print_line(colored("  • Excel file(s) updated:", "green"));
        for (const auto& file : workbooks) {
          print_line(colored("    " + file, "white"));
          print_line(colored("    Open with: xdg-open \"" + file + "\"", "cyan"));
        }
      }
      print_line(
          colored(fmt::format("\n  • Get AI insights:  pavix improve {}", workflow_id), "cyan"));
      print_line(
          colored(fmt::format("  • Explain workflow: pavix explain {}", workflow_id), "cyan"));
    } else if (result.interrupted) {
      print_line(
          colored(fmt::format("\n⚠ {}; what it did is recorded", *result.error_message), "yellow"));
      print_line(colored("\n✗ Cancelled by user", "yellow"));
      return 130;
    } else if (result.status == ExecutionStatus::failure) {
      print_line(colored("\n💡 Troubleshooting:", "yellow"));
      print_line(colored("  • Check logs:    cat ~/.pavix/logs/pavix.log", "cyan"));
      print_line(
          colored(fmt::format("  • AI auto-fix:   pavix ai-repair {}", workflow_id), "cyan"));
    }
    print_line();
    // A partial success exits with 0, the same as a full success.
    return result.status == ExecutionStatus::failure ? 1 : 0;
  } catch (const std::exception& e) {
    logger().error_with_trace(fmt::format("Error executing workflow: {}", e.what()), e);
    print_line(colored(fmt::format("✗ Error executing workflow: {}", e.what()), "red"));
    return 1;
  }
}

}  // namespace pavix::cli
