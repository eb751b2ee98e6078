/*
 * Builds the pavix(1) manual page in roff from the command table's CLI11 parser. It writes a
 * header with the version, a NAME line taken from the app description, a fixed synopsis and
 * description, then the top-level options. After those comes every command, recursively with its
 * subcommands, each as a synopsis heading and one .TP entry per option. Fixed FILES, ENVIRONMENT,
 * EXIT STATUS and SEE ALSO sections close the page. Text taken from the parser goes through
 * roff_escape, so backslashes, hyphens and leading dots in help texts cannot act as roff escapes
 * or requests.
 */
#include "cli/manual_page.hpp"

#include <fmt/format.h>

#include <CLI/CLI.hpp>

#include "cli/command_table.hpp"

namespace pavix::cli {
namespace {

bool is_flag(const CLI::Option& option) {
  // A flag takes no value at all: its maximum expected count is zero.
  return option.get_expected_max() == 0;
}

// The fixed choices of a value ("TEXT:{bash,zsh,fish}" in the parser's type name), or "".
std::string choices(const CLI::Option& option) {
  const std::string type = option.get_type_name();
  const std::size_t open = type.find(":{");
  const std::size_t close = type.rfind('}');
  // No ":{...}" in the type name means the value has no fixed choices.
  if (open == std::string::npos || close == std::string::npos || close < open) return "";
  std::string list = type.substr(open + 2, close - open - 2);
  std::string text;
  // The loop runs while at <= size so the item after the last comma is included. For
  // "bash,zsh,fish" it takes "bash" (at 0), "zsh" (at 5) and "fish" (at 9), and yields
  // "\fBbash\fR, \fBzsh\fR, \fBfish\fR".
  for (std::size_t at = 0; at <= list.size();) {
    std::size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    text += (text.empty() ? "" : ", ") + std::string("\\fB") +
            roff_escape(list.substr(at, comma - at)) + "\\fR";
    at = comma + 1;
  }
  return text;
}

// "-o, --output" from the option's short and long names.
std::string option_names(const CLI::Option& option) {
  std::string names;
  for (const std::string& name : option.get_snames()) {
    // Short names come first, then long ones, each escaped, so "o" and "output" become "\-o,
    // \-\-output".
    names += (names.empty() ? "" : ", ") + roff_escape("-" + name);
  }
  for (const std::string& name : option.get_lnames()) {
    names += (names.empty() ? "" : ", ") + roff_escape("--" + name);
  }
  return names;
}

std::vector<const CLI::Option*> documented_options(const CLI::App& command) {
  // The help option is left out because every command has it and the COMMANDS section says so
  // once.
  return command.get_options(
      [&](const CLI::Option* option) { return option != command.get_help_ptr(); });
}

// "pavix export \fIworkflow_id\fR [\fB\-o\fR \fIoutput\fR]"
std::string synopsis(const CLI::App& command, const std::string& path) {
  std::string line = "\\fB" + roff_escape(path) + "\\fR";
  for (const CLI::Option* option : documented_options(command)) {
    std::string part;
    if (option->get_positional()) {
      part = "\\fI" + roff_escape(option->get_name()) + "\\fR";
    } else {
      // Prefers the first long name and falls back to the first short one.
      std::string first = option->get_lnames().empty() ? "-" + option->get_snames().front()
                                                       : "--" + option->get_lnames().front();
      part = "\\fB" + roff_escape(first) + "\\fR";
      if (!is_flag(*option)) {
        // The placeholder is the option's long name, or "value" when it has only short names.
        part += " \\fI" +
                roff_escape(option->get_lnames().empty() ? "value" : option->get_lnames().front()) +
                "\\fR";
      }
    }
    // Required arguments appear bare and optional ones in brackets, as in "[\fB\-o\fR
    // \fIoutput\fR]".
    line += " " + (option->get_required() ? part : "[" + part + "]");
  }
  const auto subs = command.get_subcommands([](const CLI::App*) { return true; });
  if (!subs.empty()) {
    // Subcommands show as a single "action" word, in brackets unless at least one subcommand is
    // required.
    line += command.get_require_subcommand_min() > 0 ? " \\fIaction\\fR" : " [\\fIaction\\fR]";
  }
  return line;
}

void write_command(std::string& page, const CLI::App& command, const std::string& path) {
  // The heading carries the full path, so a subcommand appears as "pavix configure slack" with its
  // own synopsis.
  page += ".SS " + synopsis(command, path) + "\n";
  page += roff_escape(command.get_description()) + ".\n";
  for (const CLI::Option* option : documented_options(command)) {
    page += ".TP\n";
    if (option->get_positional()) {
      page += "\\fI" + roff_escape(option->get_name()) + "\\fR" +
              (option->get_required() ? "" : " (optional)") + "\n";
    } else {
      page += "\\fB" + option_names(*option) + "\\fR" + (is_flag(*option) ? "" : " \\fIvalue\\fR") +
              "\n";
    }
    std::string text = roff_escape(option->get_description());
    if (std::string list = choices(*option); !list.empty()) text += "; one of " + list;
    // A default is shown only when the parser holds a non-empty default text.
    if (!option->get_default_str().empty()) {
      text += "; default \\fB" + roff_escape(option->get_default_str()) + "\\fR";
    }
    page += text + ".\n";
  }
  for (const CLI::App* sub : command.get_subcommands([](const CLI::App*) { return true; })) {
    // Recursion extends the path by one name per level, so nested subcommands follow their parent.
    write_command(page, *sub, path + " " + sub->get_name());
  }
}

constexpr std::string_view kDescription = R"(.SH DESCRIPTION
pavix turns a job stated in plain language, such as
"Extract totals from PDFs in ~/Receipts and save to Excel", into a stored workflow: a list of
built\-in actions and optional cron triggers. A workflow is run by hand with
\fBpavix run\fR (\fB\-\-preview\fR shows what would happen and changes nothing), on its schedule
by the background daemon (\fBpavix start\-daemon\fR), and the files a run moved are put back
with \fBpavix undo\fR.
.PP
Actions that need a heavy library are served by modules in \fI/usr/lib/pavix\fR (beside the
program's own prefix), each installed by its own package (\fBpavix\-pdf\fR, \fBpavix\-office\fR,
\fBpavix\-images\fR, ...). A workflow that needs a module that is not installed is refused
before it runs, with the package to install; \fBpavix doctor\fR lists them all.
)";

constexpr std::string_view kFilesEnvironmentExit = R"(.SH FILES
.TP
.I ~/.pavix/workflows/<id>.json
The stored workflows (readable by their owner only).
.TP
.I ~/.pavix/state/
Per\-workflow state: the files already processed, the run history, the file moves that
\fBundo\fR reverses (\fI<id>_state.json\fR and its journal \fI<id>_state.journal\fR), and
\fI<id>_run.lock\fR while a workflow runs.
.TP
.I ~/.pavix/config.json
Settings: the Anthropic API key, AI model settings, mail account, Slack workspaces, the daemon's
time limit per run.
.TP
.I ~/.pavix/logs/pavix.log\fR, \fI~/.pavix/logs/daemon.log
The logs (readable by their owner only).
.TP
.I ~/.pavix/daemon.lock\fR, \fI~/.pavix/daemon.pid\fR, \fI~/.pavix/daemon_status.json
The running daemon's lock, process id, and jobs.
.TP
.I ~/.pavix/analytics.json\fR, \fI~/.pavix/device_id\fR, \fI~/.pavix/telemetry_disabled
Local usage counters; creating \fItelemetry_disabled\fR stops usage events.
.TP
.I /usr/share/pavix/templates/
The workflow templates that \fBpavix templates\fR lists.
.TP
.I /usr/share/pavix/deployment.json
The installation's endpoints and credentials of managed services (an example is installed as
\fIdeployment.example.json\fR).
.TP
.I /usr/lib/pavix/pavix_<module>.so
The modules, loaded the first time one of their actions runs.
.SH ENVIRONMENT
.TP
.B ANTHROPIC_API_KEY
The key for the AI service; it takes precedence over the key in \fIconfig.json\fR.
.TP
.B ANTHROPIC_BASE_URL
Another address for the AI service's Messages API.
.TP
.B PAVIX_DEPLOYMENT_FILE
The deployment settings file to read instead of \fI/usr/share/pavix/deployment.json\fR.
.TP
.B DO_NOT_TRACK
Set to 1 to send no usage events.
.TP
.B TESSDATA_PREFIX
Where text recognition looks for its language data.
.TP
.B SHELL
The login shell whose start\-up file receives completion on the first start.
.SH EXIT STATUS
.TP
.B 0
Success (a run that completed with some failed actions too).
.TP
.B 1
Failure: the command or the run failed, or \fBdoctor\fR found something a stored workflow needs
missing.
.TP
.B 2
The command line was rejected (unknown command, missing argument, value outside its choices).
.TP
.B 130
Interrupted by the user (Ctrl\-C).
.SH SEE ALSO
\fBcrontab\fR(5), \fBtesseract\fR(1), \fBffmpeg\fR(1)
)";

}  // namespace

std::string roff_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      // "\e" prints a literal backslash; a bare one would start a roff escape.
      out += "\\e";
    } else if (c == '-') {
      // "\-" is a real minus, so options copied or searched from the page keep their hyphens.
      out += "\\-";
    } else {
      out += c;
    }
  }
  // A line starting with '.' or '\'' would be read as a roff request; the zero-width "\&" turns it
  // into text.
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  // A line break inside a help text would start a new roff line, perhaps with a request.
  for (std::size_t at = out.find('\n'); at != std::string::npos; at = out.find('\n', at + 1)) {
    // The replacement is one character, so the search resumes just past it.
    out.replace(at, 1, " ");
  }
  return out;
}

std::string manual_page(const CommandTable& table) {
  const CLI::App& app = table.app();
  std::string page;
  page += fmt::format(".TH PAVIX 1 \"\" \"pavix {}\" \"User Commands\"\n", kVersion);
  page += ".SH NAME\npavix \\- " +
          roff_escape(app.get_description().substr(app.get_description().find(" - ") + 3)) + "\n";
  page += ".SH SYNOPSIS\n\\fBpavix\\fR \\fIcommand\\fR [\\fIarguments\\fR]\n.br\n";
  page += "\\fBpavix\\fR [\\fB\\-h\\fR | \\fB\\-v\\fR]\n";
  page += kDescription;
  page += ".SH OPTIONS\n";
  // The top-level options are listed unfiltered, help included, matching the "-h | -v" synopsis
  // line.
  for (const CLI::Option* option : app.get_options()) {
    page += ".TP\n\\fB" + option_names(*option) + "\\fR\n" +
            roff_escape(option->get_description()) + ".\n";
  }
  page +=
      ".SH COMMANDS\nEvery command takes \\fB\\-h\\fR, \\fB\\-\\-help\\fR;"
      " \\fBpavix help\\fR \\fIcommand\\fR prints the same.\n";
  // Each top-level command is written with the path "pavix <name>", which its subcommands then
  // extend.
  for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
    write_command(page, *command, "pavix " + command->get_name());
  }
  page += kFilesEnvironmentExit;
  return page;
}

}  // namespace pavix::cli
