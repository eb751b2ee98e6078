// `pavix new "<instruction>"`: screens the instruction for plans that could not work, asks the
// planner for a workflow (answering its questions through the terminal), stores it and says
// what to do next.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <fmt/format.h>
#include <pcre2.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string_view>
#include <vector>

#include "actions/catalogue.hpp"
#include "ai/planner.hpp"
#include "analytics/usage_analytics.hpp"
#include "cli/commands.hpp"
#include "cli/interactive_input.hpp"
#include "config/config_store.hpp"
#include "engine/action_registry.hpp"
#include "engine/modules.hpp"
#include "formats/ocr_engine.hpp"
#include "scheduler/cron_expression.hpp"
#include "storage/logger.hpp"
#include "storage/workflow_store.hpp"
#include "util/display_form.hpp"
#include "util/errors.hpp"
#include "util/terminal.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace pavix::cli {
namespace fs = std::filesystem;
namespace {

// Printed as the docs line when the user says no webhook is ready; the Discord screen only asks
// yes or no and never reads a URL itself.
constexpr std::string_view kDiscordWebhookHelp =
    "https://support.discord.com/hc/en-us/articles/228383668-Intro-to-Webhooks";

// Substring test on text the caller has already lowered, so a keyword also matches inside a longer
// word: "remove" contains "move", and any word containing "pdf" counts. Returns true at the first
// keyword found; an empty list gives false.
bool has_any(std::string_view lowered, std::initializer_list<std::string_view> keywords) {
  for (std::string_view keyword : keywords) {
    if (contains(lowered, keyword)) return true;
  }
  return false;
}

// Prints a cyan prompt and reads one line as typed: "yes" or "y" in any case is yes, anything
// else (a blank around it included) is no. End of input is an error.
bool confirm(std::string_view prompt) {
  print_raw(colored(prompt, "cyan"));
  std::string answer;
  // A failed read with nothing read means input has closed. A last line without a newline still
  // counts as an answer.
  if (!std::getline(std::cin, answer) && answer.empty()) throw Error("end of input");
  // Strips the carriage return left by a CRLF line ending, so "yes\r" still counts as yes.
  if (!answer.empty() && answer.back() == '\r') answer.pop_back();
  std::string lowered = ascii_lower(answer);
  return lowered == "yes" || lowered == "y";
}

// An absolute path written after a blank, a lone "/", or a well-known system folder.
bool mentions_system_folder(const std::string& lowered) {
  // Compiled on the first call and kept for the life of the program. If compiling fails, the throw
  // leaves the static uninitialised, so the next call tries again. PCRE2_MATCH_INVALID_UTF lets
  // text with broken UTF-8 be searched instead of failing.
  static const auto pattern = [] {
    int error = 0;
    PCRE2_SIZE offset = 0;
    constexpr std::string_view kPattern =
        R"(\s+/\s+|\s+/\b|/system|/windows|/boot|/applications|/library/system|c:\\)";
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPattern.data()), kPattern.size(),
                      PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
    if (!code) throw Error("cannot compile the system-folder pattern");
    return std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)>(code, pcre2_code_free);
  }();
  // Match data is created for each call, sized from the pattern, and freed on return.
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> match(
      pcre2_match_data_create_from_pattern(pattern.get(), nullptr), pcre2_match_data_free);
  int found = pcre2_match(pattern.get(), reinterpret_cast<PCRE2_SPTR>(lowered.data()),
                          lowered.size(), 0, 0, match.get(), nullptr);
  // Negative results mean either no match or a matching error, so an error reads as no system
  // folder.
  return found >= 0;
}

// One capability screen. Finding any of its keywords in the instruction makes the module required,
// and needs_ocr_data adds a check that English OCR language data is present.
struct CapabilityGroup {
  std::initializer_list<std::string_view> keywords;
  Module module;
  bool needs_ocr_data = false;
};

// Why the group's capability is missing from this installation, or nothing.
std::optional<CapabilityProblem> missing_capability(const CapabilityGroup& group) {
  // A module problem is returned first, so the language data is only checked when the OCR module
  // itself loads.
  if (auto problem = ModuleLoader::instance().problem(group.module)) return problem;
  // The module asks tesseract's data folders, as the actions will when they run.
  if (group.needs_ocr_data) {
    // The module's function returns an empty string when "eng" data is usable, or else a reason.
    // That reason becomes the install hint shown next to the capability name.
    std::string problem = ModuleLoader::instance().function(kOcrLanguageProblem)("eng");
    if (!problem.empty()) {
      return CapabilityProblem{std::string(module_info(group.module).capability),
                               std::move(problem)};
    }
  }
  return std::nullopt;
}

// The keyword screens, in order. False when one of them stopped the command (its message is
// printed).
bool passes_screens(const std::string& instruction) {
  // Only ASCII letters are lowered, so keywords match without regard to case only for ASCII text.
  const std::string lowered = ascii_lower(instruction);

  // Slack stops the command only when no workspace is connected. Discord and Telegram below have
  // no stored setup to check, so they ask instead.
  if (has_any(lowered,
              {"slack", "send to #", "send to @", "dm me", "message me", "notify me on slack"}) &&
      !get_slack_workspace()) {
    print_line(colored("\n✗ Slack is not configured yet", "red"));
    print_line(colored("  Configure Slack first: pavix configure slack", "cyan"));
    print_line(colored("  Then try creating this workflow again", "white"));
    return false;
  }

  if (has_any(lowered, {"discord", "send to discord", "discord notification"})) {
    print_line(colored("\n⚠ Discord integration requires a webhook URL", "yellow"));
    print_line(colored("  Get webhook: Discord Server → Server Settings → Integrations → Webhooks",
                       "cyan"));
    if (!confirm("  Do you have a Discord webhook URL ready? (yes/no): ")) {
      print_line(colored("\n✗ Get your Discord webhook URL first, then try again", "red"));
      print_line(colored(fmt::format("  Docs: {}", kDiscordWebhookHelp), "cyan"));
      return false;
    }
  }

  if (has_any(lowered, {"telegram", "send to telegram", "telegram notification"})) {
    print_line(colored("\n⚠ Telegram integration requires a bot token and chat ID", "yellow"));
    print_line(colored("  Get bot token: Talk to @BotFather on Telegram", "cyan"));
    print_line(colored("  Get chat ID: Talk to @userinfobot on Telegram", "cyan"));
    if (!confirm("  Do you have both ready? (yes/no): ")) {
      print_line(colored("\n✗ Get your Telegram credentials first, then try again", "red"));
      return false;
    }
  }

  // Needs both a destructive verb and a system-folder mention. "move ~/a to /tmp" counts because
  // of the blank before "/t", while "delete old.txt" alone does not.
  if (has_any(lowered, {"delete", "remove", "trash", "move"}) && mentions_system_folder(lowered)) {
    print_line(
        colored("\n⚠ WARNING: This workflow appears to operate on system directories", "yellow"));
    // Only a prefix of a long instruction is echoed.
    print_line(colored(fmt::format("  Instruction: {}", utf8_prefix(instruction, 100)), "white"));
    if (!confirm("  Are you sure you want to continue? (yes/no): ")) {
      print_line(colored("\n✗ Workflow creation cancelled", "yellow"));
      return false;
    }
  }

  // Checked in this order, and the first group whose capability is missing stops the command.
  // Groups the instruction does not mention are never checked.
  static const CapabilityGroup kGroups[] = {
      {{"pdf", "merge pdf", "split pdf", "extract pdf"}, Module::pdf},
      {{"excel", "xlsx", "spreadsheet", ".xls"}, Module::office},
      {{"resize image", "compress image", "convert image", "image processing"}, Module::images},
      {{"ocr", "extract text from image", "scan document"}, Module::ocr, true},
  };
  for (const CapabilityGroup& group : kGroups) {
    if (!has_any(lowered, group.keywords)) continue;
    if (auto problem = missing_capability(group)) {
      print_line(colored(
          fmt::format("\n✗ This workflow requires {} but it's not installed", problem->capability),
          "red"));
      print_line(colored(fmt::format("  Install it: {}", problem->install_hint), "cyan"));
      print_line(colored("  Then try creating this workflow again", "white"));
      return false;
    }
  }
  return true;
}

// What would keep the stored workflow from running as planned: action types this installation
// does not carry (or cannot run as it stands) and triggers the scheduler would not schedule.
std::vector<std::string> plan_warnings(const Json& workflow) {
  // Actions are numbered from 1 in array order, as validate_workflow_before_run numbers them. Its
  // problems are matched to their action by the "Action n (type) " prefix, and an action that
  // already has such a problem is not reported again as unregistered.
  std::vector<std::string> warnings;
  const std::vector<std::string> problems = validate_workflow_before_run(workflow);
  const ActionRegistry& registry = builtin_registry();
  std::size_t n = 0;
  for (const Json& action : workflow["actions"]) {
    ++n;
    const std::string type = ActionSettings(action).type();
    const std::string prefix = fmt::format("Action {} ({}) ", n, type);
    bool reported = false;
    for (const std::string& problem : problems) {
      if (problem.starts_with(prefix)) {
        warnings.push_back(problem);
        reported = true;
      }
    }
    if (!reported && !registry.is_registered(type)) {
      warnings.push_back(fmt::format(
          "{}is not available in this installation; it will fail when the workflow runs", prefix));
    }
  }
  // Triggers are numbered from 1 again, separately from the actions.
  n = 0;
  for (const Json& trigger : workflow["triggers"]) {
    ++n;
    // Anything other than an object whose "type" is the string "schedule" is reported and skipped.
    if (!trigger.is_object() || trigger.value("type", Json()) != "schedule") {
      warnings.push_back(
          fmt::format("Trigger {} is not a schedule trigger; the scheduler will not run it", n));
      continue;
    }
    const Json cron = trigger.value("cron", Json());
    // Null and an empty string both count as missing. A cron of any other non-text type falls
    // through below and is reported with the reason "not text".
    if (cron.is_null() || cron == "") {
      warnings.push_back(
          fmt::format("Trigger {} has no cron expression; the scheduler will not run it", n));
      continue;
    }
    std::string reason;
    if (!cron.is_string()) {
      reason = "not text";
    } else {
      try {
        // Parsed only to see whether it throws, and the result is dropped. Only CronError is
        // caught here, so any other exception reaches the handler in command_new.
        CronExpression::parse(cron.get<std::string>());
      } catch (const CronError& e) {
        reason = e.what();
      }
    }
    if (!reason.empty()) {
      warnings.push_back(fmt::format(
          "Trigger {} has a cron expression the scheduler rejects ({}): {}; it will not run on "
          "schedule",
          n, display_form(cron), reason));
    }
  }
  return warnings;
}

// A plan without actions would run to "success" and do nothing: it is stored only when the user
// says so.
bool keep_plan_without_actions(const Json& workflow) {
  // A missing key, a value that is not an array and an empty array all count as no actions.
  const Json actions = workflow.value("actions", Json());
  if (actions.is_array() && !actions.empty()) return true;
  print_line(
      colored("\n⚠ The plan has no actions: running this workflow would do nothing.", "yellow"));
  if (confirm("  Save it anyway? (yes/no): ")) return true;
  print_line(
      colored("\n✗ Workflow not saved. Try again with a more specific instruction.", "yellow"));
  return false;
}

// Runs after the workflow is saved, so the warnings are advice about a stored plan, not a reason
// to refuse it. The third next step is offered whenever the plan has any triggers, valid or not.
void print_report(const Json& workflow, const fs::path& path) {
  const std::string id = workflow["id"];
  print_line(colored("\n✓ Workflow created successfully!", "green"));
  print_line(colored(fmt::format("  ID: {}", id), "white"));
  print_line(
      colored(fmt::format("  Instruction: {}", display_form(workflow["instruction"])), "white"));
  print_line(colored("  Created with: AI Planning", "cyan"));
  print_line(colored(fmt::format("  Saved to: {}", path.string()), "white"));
  print_line(colored(fmt::format("  Actions: {}", workflow["actions"].size()), "white"));
  for (const std::string& warning : plan_warnings(workflow)) {
    print_line(colored("⚠ " + warning, "yellow"));
  }
  print_line(colored("\n💡 What to do next:", "yellow"));
  print_line(colored(fmt::format("  1. View details:  pavix view {}", id), "cyan"));
  print_line(colored(fmt::format("  2. Run it now:    pavix run {}", id), "cyan"));
  if (!workflow["triggers"].empty()) {
    print_line(colored("  3. Auto-schedule: pavix start-daemon", "cyan"));
    print_line(colored("     (Will run automatically based on schedule)", "white"));
  }
  print_line();
}

}  // namespace

// Handed to the planner so it can ask the user a question; the typed answer is returned to it.
std::string ask_user(const std::string& question) {
  print_line(colored(fmt::format("\n💡 {}", question), "yellow"));
  return ask(colored("   > ", "cyan"));
}

// The order matters. Screens run before the planner, so a stopped instruction costs no planning.
// The empty-plan check comes before anything is tracked or stored, and the report comes after
// saving so it can show the path. Any exception is logged with its trace, printed, and gives exit
// code 1.
int command_new(const std::string& instruction, bool no_ai) {
  try {
    if (!passes_screens(instruction)) return 1;
    print_line(colored("\n📝 Creating workflow from instruction...", "cyan"));
    // no_ai is inverted into the planner's flag for using AI.
    Json workflow = ai::plan_workflow(instruction, builtin_registry().get_actions_with_schemas(),
                                      Json::object(), !no_ai, ask_user);
    if (!keep_plan_without_actions(workflow)) return 1;
    // Any created_by other than the string "ai", a missing key included, counts as a plan made
    // without AI.
    const bool used_ai = workflow.value("created_by", Json()) == "ai";
    // Only the instruction's length leaves the machine, never its text.
    if (used_ai) {
      track_event("workflow_created_with_ai", Json{{"prompt_length", utf8_length(instruction)}});
    }
    fs::path path = save_workflow(workflow);
    // Sent for every stored workflow, AI or not, and only after the save has returned.
    track_event("workflow_created", Json{{"used_ai", used_ai}});
    print_report(workflow, path);
    return 0;
  } catch (const std::exception& e) {
    logger().error_with_trace(fmt::format("Error creating workflow: {}", e.what()), e);
    print_line(colored(fmt::format("✗ Error creating workflow: {}", e.what()), "red"));
    return 1;
  }
}

}  // namespace pavix::cli
