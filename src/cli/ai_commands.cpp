// `pavix explain`, `ai-repair` and `improve`: the AI assistant at work on one stored workflow.
// Each refuses a workflow that would not run before spending a request on it. Secret settings
// are masked in everything sent to the service, and a masked value is never written back.
#include <fmt/format.h>

#include <cmath>
#include <string_view>
#include <vector>

#include "ai/assistant.hpp"
#include "analytics/usage_analytics.hpp"
#include "cli/commands.hpp"
#include "cli/interactive_input.hpp"
#include "cli/screens.hpp"
#include "storage/state_manager.hpp"
#include "storage/templates.hpp"
#include "storage/workflow_store.hpp"
#include "util/display_form.hpp"
#include "util/errors.hpp"
#include "util/secrets.hpp"
#include "util/terminal.hpp"

namespace pavix::cli {
namespace {

// The pre-run problems, if any, with the command's own heading and hint lines; true when the
// workflow was refused.
bool refused_for_problems(
    const Json& workflow, std::string_view heading,
    std::initializer_list<std::pair<std::string_view, std::string_view>> closing_lines) {
  std::vector<std::string> problems = validate_workflow_before_run(workflow);
  if (problems.empty()) return false;
  print_line(colored(heading, "yellow"));
  for (const std::string& problem : problems) print_line(colored("  • " + problem, "white"));
  for (const auto& [text, color] : closing_lines) print_line(colored(text, color));
  return true;
}

void print_stored_workflow_missing(const std::string& id) {
  print_line(colored(fmt::format("✗ Workflow '{}' not found.", id), "red"));
}

std::unique_ptr<ai::pavixAI> assistant_or_message() {
  std::unique_ptr<ai::pavixAI> assistant = ai::get_ai_assistant();
  if (!assistant) print_line(colored("✗ AI not configured. Run: pavix configure", "red"));
  return assistant;
}

// A reply's list under `key`: empty when missing or null; anything but a list is an error.
const Json& reply_list(const Json& reply, const char* key) {
  static const Json kEmpty = Json::array();
  auto it = reply.find(key);
  if (it == reply.end() || it->is_null()) return kEmpty;
  if (!it->is_array()) throw Error(fmt::format("The AI reply's '{}' is not a list", key));
  return *it;
}

// Whether the text shown for a value is worth a line: not missing, null or empty.
bool has_content(const Json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return false;
  if (it->is_string()) return !it->get_ref<const std::string&>().empty();
  // Json::empty() is false for any string, so text is checked above.
  return !it->empty();
}

// Whether the value holds the masked stand-in of a secret anywhere.
bool holds_masked_value(const Json& value) {
  if (value.is_string()) {
    return value.get_ref<const std::string&>().find(kMaskedValue) != std::string::npos;
  }
  if (value.is_array() || value.is_object()) {
    for (const Json& item : value) {
      if (holds_masked_value(item)) return true;
    }
  }
  return false;
}

// The record's keys that the reply must hold; `what` names the record in the error.
void require_keys(const Json& record, std::initializer_list<const char*> keys,
                  const std::string& what) {
  if (!record.is_object()) throw Error(what + " is not a record");
  for (const char* key : keys) {
    if (!record.contains(key)) throw Error(fmt::format("{} lacks '{}'", what, key));
  }
}

struct Fix {
  long long action_index;
  std::string field;
  Json current_value;
  Json suggested_value;
  Json reason;
};

// The analysis's fixes, checked before anything is shown or changed.
std::vector<Fix> read_fixes(const Json& analysis) {
  std::vector<Fix> fixes;
  std::size_t k = 0;
  for (const Json& fix : reply_list(analysis, "suggested_fixes")) {
    ++k;
    require_keys(fix, {"action_index", "field", "current_value", "suggested_value", "reason"},
                 fmt::format("Suggested fix {}", k));
    const Json& index = fix["action_index"];
    double number = index.is_number() ? index.get<double>() : NAN;
    if (!index.is_number() || (index.is_number_float() && number != std::floor(number)) ||
        !std::isfinite(number)) {
      throw Error(
          fmt::format("Suggested fix {} has an action_index that is not a whole number", k));
    }
    if (!fix["field"].is_string() || fix["field"].get_ref<const std::string&>().empty()) {
      throw Error(fmt::format("Suggested fix {} names no field", k));
    }
    long long action_index =
        index.is_number_integer() ? index.get<long long>() : static_cast<long long>(number);
    fixes.push_back(
        {action_index, fix["field"], fix["current_value"], fix["suggested_value"], fix["reason"]});
  }
  return fixes;
}

// Writes the fixes into the workflow; fixes for actions it does not have are skipped, and so
// are fixes that would write the masked stand-in of a secret (the service never saw the real
// value).
void apply_fixes(Json& workflow, const std::vector<Fix>& fixes) {
  Json& actions = workflow["actions"];
  for (const Fix& fix : fixes) {
    if (!actions.is_array() || fix.action_index < 0 ||
        fix.action_index >= static_cast<long long>(actions.size())) {
      continue;
    }
    Json& action = actions[static_cast<std::size_t>(fix.action_index)];
    if (!action.is_object()) continue;
    if (holds_masked_value(fix.suggested_value)) {
      print_line(colored(fmt::format("  ⚠ Skipped the fix of action {} ({}): it holds a masked "
                                     "secret, not the real value",
                                     fix.action_index, fix.field),
                         "yellow"));
      continue;
    }
    action[fix.field] = fix.suggested_value;
  }
}

struct Suggestion {
  Json type;
  Json description;
  Json implementation;
};

std::vector<Suggestion> read_suggestions(const Json& reply) {
  std::vector<Suggestion> suggestions;
  std::size_t k = 0;
  for (const Json& suggestion : reply_list(reply, "suggestions")) {
    ++k;
    require_keys(suggestion, {"type", "description"}, fmt::format("Suggestion {}", k));
    suggestions.push_back(
        {suggestion["type"], suggestion["description"],
         has_content(suggestion, "implementation") ? suggestion["implementation"] : Json()});
  }
  return suggestions;
}

// How many of the newest runs ai-repair looks through, and how many failed ones it reports.
constexpr std::size_t kRepairHistory = 10;
constexpr std::size_t kRepairFailedRuns = 3;

// The failing actions of the newest failed runs, newest first, as the error log of the analysis:
// a line per run, then "  Action <n> (<type>): <error>" per failed action. Messages are masked
// again with the workflow as it is now (its secrets may have changed since the run). Nothing
// when no run recorded a failed action (records of earlier versions hold none).
std::optional<std::string> failing_actions_log(const Json& history, const Json& workflow) {
  std::string log;
  std::size_t runs = 0;
  for (auto record = history.rbegin(); record != history.rend() && runs < kRepairFailedRuns;
       ++record) {
    if (!record->is_object() || record->value("status", Json()) == "success") continue;
    const Json details = record->value("details", Json::object());
    const Json failed = details.is_object() ? details.value("failed_actions", Json()) : Json();
    if (!failed.is_array() || failed.empty()) continue;
    ++runs;
    log += fmt::format("Run of {} ({}):\n", display_form(record->value("timestamp", Json())),
                       display_form(record->value("status", Json())));
    for (const Json& action : failed) {
      if (!action.is_object()) continue;
      log += fmt::format("  Action {} ({}): {}\n", display_form(action.value("action", Json())),
                         display_form(action.value("type", Json())),
                         mask_secret_values(display_form(action.value("error", Json())), workflow));
    }
  }
  if (log.empty()) return std::nullopt;
  return "Failing actions of the newest failed runs, newest first:\n" + log;
}

int explain(const std::string& workflow_id) {
  std::optional<Json> workflow = load_workflow(workflow_id);
  bool is_template = false;
  if (!workflow) {
    std::optional<Json> record = load_template(workflow_id);
    if (!record) {
      print_workflow_not_found(workflow_id);
      return 1;
    }
    Json shown = record->value("workflow", Json::object());
    workflow = shown.is_object() ? shown : Json::object();
    is_template = true;
  }
  if (refused_for_problems(
          *workflow, "\n⚠ Warning: This workflow has issues that will prevent it from running",
          {{"\n💡 Fix these issues before using AI features on this workflow", "cyan"},
           {"   (This saves you AI credits!)", "green"}})) {
    return 1;
  }
  print_line(colored(fmt::format("\n🤖 Explaining workflow '{}'...\n", workflow_id), "cyan"));
  auto assistant = assistant_or_message();
  if (!assistant) return 1;
  track_event("workflow_explained", Json{{"workflow_id", workflow_id}});
  std::string explanation = assistant->explain_workflow(mask_secrets(*workflow));
  print_line(colored(explanation, "white"));
  print_line();
  print_line(colored("💡 What to do next:", "yellow"));
  if (is_template) {
    print_line(
        colored(fmt::format("  • Use it:           pavix templates use {}", workflow_id), "cyan"));
    print_line(colored(fmt::format("  • View JSON:        pavix view {}", workflow_id), "cyan"));
  } else {
    print_line(colored(fmt::format("  • Run it now:       pavix run {}", workflow_id), "cyan"));
    print_line(colored(fmt::format("  • View JSON:        pavix view {}", workflow_id), "cyan"));
    print_line(colored(fmt::format("  • Get improvements: pavix improve {}", workflow_id), "cyan"));
  }
  print_line();
  return 0;
}

int repair(const std::string& workflow_id) {
  std::optional<Json> workflow = load_workflow(workflow_id);
  if (!workflow) {
    print_stored_workflow_missing(workflow_id);
    return 1;
  }
  if (refused_for_problems(*workflow, "\n⚠ Warning: This workflow has configuration issues",
                           {{"\n💡 Fix these configuration issues first (these aren't runtime "
                             "errors)",
                             "cyan"}})) {
    return 1;
  }
  Json history = StateManager(workflow_id).get_execution_history(kRepairHistory);
  if (history.empty() || history.back().value("status", Json()) == "success") {
    print_line(
        colored(fmt::format("✓ Workflow '{}' has no errors to repair.", workflow_id), "green"));
    return 0;
  }
  const Json& execution = history.back();
  print_line(colored(fmt::format("\n🔍 Analyzing errors in '{}'...\n", workflow_id), "cyan"));
  auto assistant = assistant_or_message();
  if (!assistant) return 1;
  track_event("workflow_repaired", Json{{"workflow_id", workflow_id}, {"had_error", true}});
  Json analysis = assistant->analyze_error(mask_secrets(*workflow), mask_secrets(execution),
                                           failing_actions_log(history, *workflow));

  if (!analysis.contains("diagnosis")) throw Error("The AI analysis has no 'diagnosis'");
  std::vector<Fix> fixes = read_fixes(analysis);
  const Json& questions = reply_list(analysis, "questions_for_user");

  print_line(colored("Diagnosis:", "yellow"));
  print_line("  " + display_form(analysis["diagnosis"]));
  print_line();
  if (!fixes.empty()) {
    print_line(colored("Suggested Fixes:", "yellow"));
    for (const Fix& fix : fixes) {
      print_line(fmt::format("  • Action {}: {}", fix.action_index, fix.field));
      print_line("    Current: " + display_form(fix.current_value));
      print_line("    Suggested: " + display_form(fix.suggested_value));
      print_line("    Reason: " + display_form(fix.reason));
      print_line();
    }
    if (is_yes(ask(colored("Apply these fixes? (y/n): ", "cyan")))) {
      apply_fixes(*workflow, fixes);
      // The file the workflow was loaded from is the one rewritten; an id that names it (a
      // number too) stays as stored.
      if (workflow_id_text(*workflow) != workflow_id) (*workflow)["id"] = workflow_id;
      save_workflow(*workflow);
      print_line(colored("\n✓ Fixes applied successfully!", "green"));
    }
  } else {
    print_line(colored("No automatic fixes available.", "yellow"));
  }
  if (!questions.empty()) {
    print_line(colored("\nAdditional information needed:", "yellow"));
    for (const Json& question : questions) print_line("  • " + display_form(question));
  }
  print_line();
  return 0;
}

int improve(const std::string& workflow_id) {
  std::optional<Json> workflow = load_workflow(workflow_id);
  if (!workflow) {
    print_stored_workflow_missing(workflow_id);
    return 1;
  }
  if (refused_for_problems(
          *workflow, "\n⚠ Warning: This workflow has issues that will prevent it from running",
          {{"\n💡 Fix these issues before asking for improvements", "cyan"},
           {"   (Can't improve a broken workflow!)", "green"}})) {
    return 1;
  }
  Json history;
  Json summary;
  {
    StateManager state(workflow_id);
    history = state.get_execution_history(10);
    summary = state.get_state_summary();
  }
  print_line(colored(fmt::format("\n💡 Analyzing '{}' for improvements...\n", workflow_id), "cyan"));
  auto assistant = assistant_or_message();
  if (!assistant) return 1;
  track_event("workflow_improved",
              Json{{"workflow_id", workflow_id}, {"execution_count", history.size()}});
  Json reply =
      assistant->suggest_improvements(mask_secrets(*workflow), mask_secrets(history), summary);

  std::vector<Suggestion> suggestions = read_suggestions(reply);
  Json metrics = reply.value("metrics", Json());
  if (!metrics.is_null() && !metrics.is_object()) {
    throw Error("The AI reply's 'metrics' is not a record");
  }

  print_line(colored("Summary:", "yellow"));
  print_line("  " + (has_content(reply, "summary") ? display_form(reply["summary"])
                                                   : std::string("No summary available")));
  print_line();
  if (metrics.is_object() && !metrics.empty()) {
    print_line(colored("Performance Metrics:", "yellow"));
    for (const auto& [key, value] : metrics.items()) {
      print_line(fmt::format("  • {}: {}", key, display_form(value)));
    }
    print_line();
  }
  if (!suggestions.empty()) {
    print_line(colored("Improvement Suggestions:", "yellow"));
    std::size_t n = 0;
    for (const Suggestion& suggestion : suggestions) {
      print_line();
      print_line(fmt::format("  {}. [{}] {}", ++n, display_form(suggestion.type),
                             display_form(suggestion.description)));
      if (!suggestion.implementation.is_null()) {
        print_line("     Implementation: " + display_form(suggestion.implementation));
      }
    }
  } else {
    print_line(colored("No specific improvements suggested.", "green"));
  }
  print_line();
  return 0;
}

}  // namespace

int command_explain(const std::string& workflow_id) {
  return guarded_command("Error explaining workflow", [&] { return explain(workflow_id); });
}

int command_ai_repair(const std::string& workflow_id) {
  return guarded_command("Error repairing workflow", [&] { return repair(workflow_id); });
}

int command_improve(const std::string& workflow_id) {
  return guarded_command("Error improving workflow", [&] { return improve(workflow_id); });
}

}  // namespace pavix::cli
