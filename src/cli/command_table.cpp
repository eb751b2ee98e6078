/*
 * Builds the CLI11 parser for every pavix command and routes a parsed command line to its command
 * function. The constructor binds each argument straight to a field of line_, so a successful
 * parse leaves the values in CommandLine with no copying step. parse must run before line() or
 * dispatch: it either ends the run with an exit code (help, version, a rejected line, or `help
 * <command>` re-run as `<command> --help` on a fresh table) or records which command and Slack
 * action were chosen. dispatch then picks the command function by comparing the command name.
 */
#include "cli/command_table.hpp"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <functional>
#include <map>

#include "cli/screens.hpp"
#include "util/terminal.hpp"

namespace pavix::cli {
namespace {

// One group name puts every top-level command under a single heading in the help text; the Slack
// actions use their own group.
constexpr const char* kCommandGroup = "Available commands";

CLI::App* add_command(CLI::App& app, const char* name, const char* help) {
  CLI::App* command = app.add_subcommand(name, help);
  command->group(kCommandGroup);
  return command;
}

// Walks down from the top by taking the first parsed sub-command at each level, then prints that
// command's usage and the error line on standard error.
void print_usage_error(const CLI::App& app, const std::string& message) {
  // The usage of the innermost command that was reached, then the error.
  const CLI::App* reached = &app;
  // get_subcommands without a filter yields only the sub-commands that were parsed, so the walk
  // stops at the innermost one the user reached.
  for (bool deeper = true; deeper;) {
    deeper = false;
    for (const CLI::App* sub : reached->get_subcommands()) {
      reached = sub;
      deeper = true;
      break;
    }
  }
  std::string name = reached->get_name();
  // Each parent's name is put in front of the name so far, e.g. reaching `remove` under `slack`
  // gives "pavix slack remove".
  for (const CLI::App* parent = reached->get_parent(); parent; parent = parent->get_parent()) {
    name = parent->get_name() + " " + name;
  }
  // When the formatter is of another type, the cast yields null and only the error line is
  // printed.
  if (auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(app.get_formatter())) {
    std::string usage = formatter->make_usage(reached, name);
    std::fprintf(stderr, "%s", usage.c_str());
  }
  std::fprintf(stderr, "pavix: error: %s\n", message.c_str());
}

}  // namespace

CommandTable::CommandTable()
    : app_(std::make_unique<CLI::App>("pavix - AI-Powered Workflow Automation", "pavix")) {
  CLI::App& app = *app_;
  CommandLine& l = line_;
  app.set_version_flag("-v,--version", std::string("pavix ") + kVersion);
  // Zero sub-commands is allowed, because a bare `pavix` reaches dispatch with an empty command
  // and shows the no-command screen. A second command word is rejected.
  app.require_subcommand(0, 1);

  auto* c = add_command(app, "new", "Create a new workflow from natural language instruction");
  // Several commands write the same field (workflow_id, slack_alias), which is safe because only
  // one sub-command is ever parsed.
  c->add_option("instruction", l.instruction,
                "Natural language instruction (e.g., 'backup my documents every day')")
      ->required();
  c->add_flag("--no-ai", l.no_ai, "Disable AI planning and use pattern matching only");

  add_command(app, "list", "List all workflows");

  c = add_command(app, "view", "View a specific workflow");
  c->add_option("workflow_id", l.workflow_id, "The workflow ID to view")->required();

  c = add_command(app, "run", "Execute a workflow manually (use --preview to dry-run)");
  c->add_option("workflow_id", l.workflow_id, "The workflow ID to execute")->required();
  c->add_flag("--preview,--dry-run", l.preview, "Preview what will happen without making changes");

  c = add_command(app, "start-daemon",
                  "Start the scheduler daemon for automated workflow execution");
  c->add_option("workflow_id", l.optional_workflow_id,
                "Optional: Run scheduler for specific workflow only");
  c->add_flag("--foreground", l.foreground, "Run in foreground mode (default: background)");

  add_command(app, "stop-daemon", "Stop the scheduler daemon");
  add_command(app, "status", "Show daemon status and scheduled workflows");

  c = add_command(app, "configure", "Configure Anthropic API key and integrations (Slack, etc.)");
  c->add_option("service", l.service, "Service to configure (optional)")
      ->check(CLI::IsMember({"slack"}));
  c->add_option("--alias", l.alias,
                "Workspace alias (e.g., 'work', 'personal') for Slack configuration");

  c = add_command(app, "slack", "Manage Slack workspace integrations");
  // `pavix slack` alone is accepted; dispatch then prints the Slack menu because slack_action
  // stays empty.
  c->require_subcommand(0, 1);
  auto* s = c->add_subcommand("list", "List all configured Slack workspaces");
  s->group("Slack actions");
  s = c->add_subcommand("remove", "Remove a Slack workspace");
  s->group("Slack actions");
  s->add_option("alias", l.slack_alias, "Workspace alias to remove")->required();
  s = c->add_subcommand("default", "Set default Slack workspace");
  s->group("Slack actions");
  s->add_option("alias", l.slack_alias, "Workspace alias to set as default")->required();

  c = add_command(app, "explain", "Get AI explanation of a workflow");
  c->add_option("workflow_id", l.workflow_id, "The workflow ID to explain")->required();
  c = add_command(app, "ai-repair", "Analyze and repair workflow errors using AI");
  c->add_option("workflow_id", l.workflow_id, "The workflow ID to repair")->required();
  c = add_command(app, "improve", "Get AI-powered improvement suggestions for a workflow");
  c->add_option("workflow_id", l.workflow_id, "The workflow ID to improve")->required();

  add_command(app, "stats", "Show your usage statistics");

  c = add_command(app, "delete", "Delete a workflow");
  c->add_option("workflow_id", l.workflow_id, "The workflow ID to delete")->required();

  c = add_command(app, "setup-autocomplete", "Setup shell autocomplete (bash, zsh, fish)");
  c->add_option("shell", l.shell, "Shell type (bash, zsh, or fish)")
      ->check(CLI::IsMember({"bash", "zsh", "fish"}));

  c = add_command(app, "templates", "List and use workflow templates");
  // capture_default_str shows the field's initial value, "list", as the default in the help text.
  c->add_option("action", l.templates_action,
                "Action: list all templates or use a specific template")
      ->check(CLI::IsMember({"list", "use"}))
      ->capture_default_str();
  c->add_option("template_name", l.template_name, "Template name to use (for 'use' action)");

  c = add_command(app, "export", "Export a workflow to JSON file");
  c->add_option("workflow_id", l.workflow_id, "The workflow ID to export")->required();
  c->add_option("--output,-o", l.output, "Output file path (default: stdout)");

  c = add_command(app, "import", "Import a workflow from JSON file");
  c->add_option("file", l.file, "JSON file to import")->required();

  c = add_command(app, "undo", "Undo the file moves of the last workflow execution");
  c->add_option("execution_id", l.execution_id,
                "Workflow ID or execution ID to undo (optional, defaults to the newest execution "
                "that moved files)");
  c->add_flag("--list", l.list, "List the newest executions whose file moves can be undone");

  add_command(app, "doctor",
              "Check what this installation can do and what the stored workflows need");

  c = add_command(app, "help", "Show help for pavix or for one command");
  // Because help_topic is a vector, this option takes every remaining word, e.g. `help slack
  // remove` gives {"slack", "remove"}.
  c->add_option("command", l.help_topic,
                "The command to show help for (e.g., 'run' or 'slack remove')");
}

// Defined here, where CLI::App is complete, because the header only declares it and unique_ptr
// needs the full type to delete it.
CommandTable::~CommandTable() = default;

// The footer names the documentation address of the installation, read only when help is shown.
void CommandTable::attach_footer() const {
  std::string footer = documentation_footer();
  if (!footer.empty()) app_->footer(footer);
}

std::string CommandTable::help() const {
  attach_footer();
  return app_->help();
}

// CLI11 reports help and version requests by throwing. app.exit prints the requested text and
// returns the exception's exit code, 0 for these.
std::optional<int> CommandTable::parse(int argc, char** argv) {
  CLI::App& app = *app_;
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    attach_footer();
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    attach_footer();
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::string message = e.what();
    // An unknown first word is an unknown command, not a stray argument.
    if (argc > 1 && argv[1][0] != '-' && app.get_subcommands().empty()) {
      std::vector<std::string> names;
      // The always-true filter returns every registered sub-command, not only the parsed ones.
      for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
        names.push_back(sub->get_name());
      }
      std::string choices;
      for (const auto& n : names) choices += (choices.empty() ? "" : ", ") + n;
      message = "unknown command '" + std::string(argv[1]) + "' (choose from " + choices + ")";
    }
    print_usage_error(app, message);
    return 2;
  }
  if (const auto subs = app.get_subcommands(); !subs.empty()) {
    line_.command = subs.front()->get_name();
    // `help` is handled here, so dispatch never receives it.
    if (line_.command == "help") return show_help(argv[0]);
    if (line_.command == "slack") {
      if (const auto nested = subs.front()->get_subcommands(); !nested.empty()) {
        line_.slack_action = nested.front()->get_name();
      }
    }
  }
  return std::nullopt;
}

// `pavix help <command...>` is `pavix <command...> --help`: the same parser prints the same text,
// once every word has been checked to name a command (a stray word would otherwise be taken
// for an argument, and the help of the wrong command shown).
int CommandTable::show_help(const char* program) const {
  // Each topic word must name a sub-command of the command reached so far. path collects the
  // accepted words for the error message.
  const CLI::App* reached = app_.get();
  std::string path;
  for (const std::string& word : line_.help_topic) {
    const CLI::App* next = nullptr;
    for (const CLI::App* sub : reached->get_subcommands([](const CLI::App*) { return true; })) {
      // There is no break, so the last match wins, which is the same as the first because sibling
      // names are distinct.
      if (sub->get_name() == word) next = sub;
    }
    if (!next) {
      std::string choices;
      for (const CLI::App* sub : reached->get_subcommands([](const CLI::App*) { return true; })) {
        choices += (choices.empty() ? "" : ", ") + sub->get_name();
      }
      // An empty choice list means the reached command has no sub-commands, e.g. `help run x`
      // gives "'run' has no sub-command 'x'".
      std::string message = choices.empty()
                                ? fmt::format("'{}' has no sub-command '{}'", path, word)
                                : fmt::format("unknown command '{}{}{}' (choose from {})", path,
                                              path.empty() ? "" : " ", word, choices);
      print_usage_error(*app_, message);
      return 2;
    }
    path += (path.empty() ? "" : " ") + word;
    reached = next;
  }
  std::vector<std::string> words{program};
  words.insert(words.end(), line_.help_topic.begin(), line_.help_topic.end());
  words.push_back("--help");
  std::vector<char*> args;
  // The pointers point into the strings held by words, which stay alive and unchanged until the
  // nested parse returns.
  for (std::string& word : words) args.push_back(word.data());
  // A new table is used because this one has already parsed. Its parse prints the help and returns
  // 0 from the help catch. value_or(0) covers a parse that returns no code.
  CommandTable fresh;
  return fresh.parse(static_cast<int>(args.size()), args.data()).value_or(0);
}

// The checks run in order and the first match returns. An empty command shows the no-command
// screen with the full help text.
int dispatch(const CommandLine& l, const CommandTable& table) {
  if (l.command.empty()) {
    print_no_command_screen(table.help());
    return 0;
  }
  if (l.command == "new") return command_new(l.instruction, l.no_ai);
  if (l.command == "explain") return command_explain(l.workflow_id);
  if (l.command == "ai-repair") return command_ai_repair(l.workflow_id);
  if (l.command == "improve") return command_improve(l.workflow_id);
  if (l.command == "run") return command_run(l.workflow_id, l.preview);
  if (l.command == "undo") return command_undo(l.execution_id, l.list);
  if (l.command == "start-daemon") {
    return command_start_daemon(l.foreground, l.optional_workflow_id);
  }
  if (l.command == "stop-daemon") return command_stop_daemon();
  if (l.command == "status") return command_status();
  if (l.command == "list") return command_list();
  if (l.command == "view") return command_view(l.workflow_id);
  if (l.command == "delete") return command_delete(l.workflow_id);
  if (l.command == "export") return command_export(l.workflow_id, l.output);
  if (l.command == "import") return command_import(l.file);
  if (l.command == "templates") return command_templates(l.templates_action, l.template_name);
  if (l.command == "stats") return command_stats();
  if (l.command == "doctor") return command_doctor();
  if (l.command == "setup-autocomplete") return command_setup_autocomplete(l.shell);
  // This check must come before the Slack action checks below, because a bare `pavix slack` has an
  // empty slack_action and matches none of them.
  if (l.command == "slack" && l.slack_action.empty()) {
    print_line(colored("\nSlack workspace management\n", "cyan"));
    print_line(colored("Commands:", "white"));
    print_line(colored("  • pavix slack list - List all workspaces", "cyan"));
    print_line(colored("  • pavix slack remove <alias> - Remove a workspace", "cyan"));
    print_line(colored("  • pavix slack default <alias> - Set default workspace", "cyan"));
    print_line();
    return 0;
  }
  if (l.command == "configure") return command_configure(l.service, l.alias);
  if (l.command == "slack") {
    if (l.slack_action == "list") return command_slack_list();
    if (l.slack_action == "remove") return command_slack_remove(l.slack_alias);
    if (l.slack_action == "default") return command_slack_default(l.slack_alias);
  }
  // Any name not matched above, including a slack action not listed, ends here.
  return command_not_available(l.command);
}

}  // namespace pavix::cli
