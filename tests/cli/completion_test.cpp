// Completion scripts exercised in the shells themselves (bash through COMP_WORDS, zsh through
// a pseudo-terminal, fish through `complete -C`), and the first-run welcome.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "support/cli_runner.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "util/process_paths.hpp"
#include "util/process_runner.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::run_pavix;
using testing::write_text;

using testing::has;

class CompletionTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  fs::path h = home.path();
};

TEST_F(CompletionTest, ScriptOnStandardOutputInstructionsOnStandardError) {
  for (const char* shell : {"bash", "zsh", "fish"}) {
    auto run = run_pavix(h, {"setup-autocomplete", shell});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(has(run.out, std::string("Pavix ") + shell + " completion script")) << shell;
    EXPECT_FALSE(has(run.out, "Installation instructions")) << shell;
    EXPECT_TRUE(has(run.err, std::string("\n# Installation instructions for ") + shell + ":\n"))
        << run.err;
    if (std::string(shell) != "zsh") {
      EXPECT_EQ(run.out.front(), '\n');
    }
  }
  // compinit recognises a completion file on $fpath by its very first line.
  auto zsh = run_pavix(h, {"setup-autocomplete", "zsh"});
  EXPECT_EQ(zsh.out.rfind("#compdef pavix\n", 0), 0u);
  EXPECT_TRUE(has(zsh.err, "    pavix setup-autocomplete zsh >> ~/.zshrc\n    source ~/.zshrc\n"));

  auto menu = run_pavix(h, {"setup-autocomplete"});
  EXPECT_EQ(menu.exit_code, 0);
  EXPECT_TRUE(has(menu.out, "\n🔧 Autocomplete Setup\n\n"));
  EXPECT_TRUE(has(menu.out, "  pavix setup-autocomplete fish\n\n"));
}

TEST_F(CompletionTest, ScriptsAreValidForTheirShells) {
  struct Shell {
    const char* name;
    std::vector<std::string> check;
  } shells[] = {{"bash", {"-n"}}, {"zsh", {"-n"}}, {"fish", {"--no-execute"}}};
  for (const auto& shell : shells) {
    auto program = find_program(shell.name);
    if (!program) {
      ADD_FAILURE() << shell.name << " is not installed (scripts/bootstrap installs it)";
      continue;
    }
    fs::path script = h / (std::string("pavix.") + shell.name);
    write_text(script, run_pavix(h, {"setup-autocomplete", shell.name}).out);
    std::vector<std::string> argv{program->string()};
    argv.insert(argv.end(), shell.check.begin(), shell.check.end());
    argv.push_back(script.string());
    ProcessResult result = run_process(argv);
    EXPECT_EQ(result.exit_code, 0) << shell.name << ": " << result.err;
  }
}

TEST_F(CompletionTest, BashCompletesCommandsValuesAndStoredWorkflowIds) {
  auto bash = find_program("bash");
  ASSERT_TRUE(bash);
  fs::path script = h / "pavix.bash";
  write_text(script, run_pavix(h, {"setup-autocomplete", "bash"}).out);
  auto complete = [&](const std::string& words, int cword) {
    std::string program = "source '" + script.string() + "'; COMP_WORDS=(" + words +
                          "); COMP_CWORD=" + std::to_string(cword) +
                          "; _pavix_completions; echo \"${COMPREPLY[*]}\"";
    ProcessOptions options;
    options.environment = {"HOME=" + h.string()};
    return run_process({bash->string(), "-c", program}, options).out;
  };
  // No workflows folder: nothing offered, no error.
  EXPECT_EQ(complete("pavix run ''", 2), "\n");
  write_text(h / ".pavix" / "workflows" / "backup-files.json", "{}");
  write_text(h / ".pavix" / "workflows" / "receipts.json", "{}");
  EXPECT_EQ(complete("pavix run ''", 2), "backup-files receipts\n");
  EXPECT_EQ(complete("pavix view rec", 2), "receipts\n");
  EXPECT_EQ(complete("pavix st", 1), "status start-daemon stop-daemon stats\n");
  EXPECT_EQ(complete("pavix slack ''", 2), "list remove default\n");
  EXPECT_EQ(complete("pavix new ''", 2), "\n");
  EXPECT_EQ(complete("pavix he", 1), "help\n");
  EXPECT_EQ(complete("pavix help sl", 2), "slack\n");
  // Only one value per command: a second one would not parse.
  EXPECT_EQ(complete("pavix run receipts ''", 3), "\n");
  EXPECT_EQ(complete("pavix status ''", 2), "\n");
}

// Every command a script offers is one the command table parses.
TEST_F(CompletionTest, EveryOfferedCommandParses) {
  auto bash = find_program("bash");
  ASSERT_TRUE(bash);
  fs::path script = h / "pavix.bash";
  write_text(script, run_pavix(h, {"setup-autocomplete", "bash"}).out);
  ProcessResult offered =
      run_process({bash->string(), "-c",
                   "source '" + script.string() +
                       "'; COMP_WORDS=(pavix ''); COMP_CWORD=1; _pavix_completions; "
                       "printf '%s\\n' \"${COMPREPLY[@]}\""});
  std::istringstream lines(offered.out);
  std::size_t count = 0;
  for (std::string command; std::getline(lines, command); ++count) {
    auto help = run_pavix(h, {"help", command});
    EXPECT_EQ(help.exit_code, 0) << command << ": " << help.err;
    EXPECT_EQ(help.out, run_pavix(h, {command, "--help"}).out) << command;
  }
  EXPECT_EQ(count, 21u) << offered.out;
}

// zsh completes through its line editor, so it is driven on a pseudo-terminal: an interactive
// zsh reads the .zshrc of the test's HOME, a hook records every match the completion system
// adds, and each line is typed with a Tab after it.
class ZshCompletion {
 public:
  explicit ZshCompletion(const fs::path& home) : home_(home) {
    write_text(folder() / "hooks.zsh", R"(PS1='' PROMPT='' RPROMPT='' LISTMAX=10000
bindkey -e
compadd() {
  if (( ${@[(I)-[OAD]*]} )); then builtin compadd "$@"; return; fi
  local -a __pavix_words
  builtin compadd -O __pavix_words "$@"
  (( $#__pavix_words )) && print -rl -- $__pavix_words >> $PAVIX_CAPTURE
  builtin compadd "$@"
}
__pavix_complete() { zle complete-word; : >> $PAVIX_CAPTURE.done }
zle -N __pavix_complete
bindkey '^I' __pavix_complete
: > $PAVIX_CAPTURE.ready
)");
    write_text(folder() / "driver.zsh", R"(zmodload zsh/zpty || exit 3
wait_for() {
  local -i i
  for (( i = 0; i < 400; i++ )); do
    [[ -e $1 ]] && return 0
    while zpty -rt shell __output 2>/dev/null; do :; done
    sleep 0.05
  done
  return 1
}
zpty shell zsh -i
zpty -w shell "source ${(q)1}"
shift
wait_for $PAVIX_CAPTURE.ready || { print -u2 'the shell did not start'; exit 4; }
for line in "$@"; do
  rm -f $PAVIX_CAPTURE $PAVIX_CAPTURE.done
  zpty -w -n shell "$line"$'\t'
  wait_for $PAVIX_CAPTURE.done || { print -u2 "no completion for: $line"; exit 5; }
  print -r -- "> $line"
  [[ -e $PAVIX_CAPTURE ]] && sort $PAVIX_CAPTURE
  zpty -w -n shell $'\C-u'
done
zpty -d shell
)");
  }

  fs::path folder() const { return home_ / "zsh-harness"; }

  // For each line, "> <line>" and the matches offered, sorted.
  ProcessResult complete(const std::vector<std::string>& lines) const {
    auto zsh = find_program("zsh");
    if (!zsh) return {1, "", "zsh is not installed (scripts/bootstrap installs it)"};
    std::vector<std::string> argv{zsh->string(), "-f", (folder() / "driver.zsh").string(),
                                  (folder() / "hooks.zsh").string()};
    argv.insert(argv.end(), lines.begin(), lines.end());
    ProcessOptions options;
    options.environment = {"HOME=" + home_.string(),
                           "ZDOTDIR=" + home_.string(),
                           "TERM=xterm",
                           "VISUAL=",
                           "EDITOR=",
                           "PAVIX_CAPTURE=" + (folder() / "capture").string()};
    options.working_dir = home_;
    options.timeout = std::chrono::seconds(60);
    return run_process(argv, options);
  }

 private:
  fs::path home_;
};

constexpr const char* kZshLines[] = {"pavix st",     "pavix run ",     "pavix view rec",
                                     "pavix slack ", "pavix help imp", "pavix run receipts "};
constexpr const char* kZshOffered =
    "> pavix st\nstart-daemon\nstats\nstatus\nstop-daemon\n"
    "> pavix run \nbackup-files\nreceipts\n"
    "> pavix view rec\nreceipts\n"
    "> pavix slack \ndefault\nlist\nremove\n"
    "> pavix help imp\nimport\nimprove\n"
    "> pavix run receipts \n";

TEST_F(CompletionTest, ZshCompletesWhenSourcedFromZshrcByTheFirstRun) {
  write_text(h / ".pavix" / "workflows" / "backup-files.json", "{}");
  write_text(h / ".pavix" / "workflows" / "receipts.json", "{}");
  // The first run appends the script to ~/.zshrc, which loads no completion system itself.
  auto first = run_pavix(h, {}, "\n", {"SHELL=/usr/bin/zsh"});
  ASSERT_TRUE(has(first.out, "✓ Autocomplete enabled for zsh")) << first.out;
  ZshCompletion zsh(h);
  ProcessResult result =
      zsh.complete(std::vector<std::string>(std::begin(kZshLines), std::end(kZshLines)));
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, kZshOffered);

  // A .zshrc that runs compinit itself before the block works the same.
  write_text(h / ".zshrc", "autoload -Uz compinit\ncompinit\n" + read_text(h / ".zshrc"));
  result = zsh.complete({"pavix run ", "pavix setup-autocomplete "});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out,
            "> pavix run \nbackup-files\nreceipts\n"
            "> pavix setup-autocomplete \nbash\nfish\nzsh\n");
}

TEST_F(CompletionTest, ZshCompletesWhenInstalledOnFpath) {
  write_text(h / ".pavix" / "workflows" / "backup-files.json", "{}");
  write_text(h / ".pavix" / "workflows" / "receipts.json", "{}");
  write_text(h / ".zfunc" / "_pavix", run_pavix(h, {"setup-autocomplete", "zsh"}).out);
  write_text(h / ".zshrc", "fpath=(~/.zfunc $fpath)\nautoload -Uz compinit\ncompinit\n");
  ZshCompletion zsh(h);
  ProcessResult result =
      zsh.complete(std::vector<std::string>(std::begin(kZshLines), std::end(kZshLines)));
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, kZshOffered);

  // Without a workflows folder nothing is offered, and nothing goes wrong.
  fs::remove_all(h / ".pavix" / "workflows");
  result = zsh.complete({"pavix run "});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "> pavix run \n");
}

TEST_F(CompletionTest, FishCompletesCommandsValuesAndStoredWorkflowIds) {
  auto fish = find_program("fish");
  ASSERT_TRUE(fish) << "fish is not installed (scripts/bootstrap installs it)";
  write_text(h / ".config" / "fish" / "completions" / "pavix.fish",
             run_pavix(h, {"setup-autocomplete", "fish"}).out);
  auto complete = [&](const std::string& line) {
    ProcessOptions options;
    // As a user's shell finds it: through the completions folder, on first use of an installed
    // `pavix` (fish loads completions only for a command that exists).
    const char* path = std::getenv("PATH");
    options.environment = {
        "HOME=" + h.string(),
        "PATH=" + testing::pavix_binary().parent_path().string() + ":" + (path ? path : "")};
    options.working_dir = h;
    ProcessResult result =
        run_process({fish->string(), "--no-config", "-c",
                     "set fish_complete_path ~/.config/fish/completions $fish_complete_path; "
                     "complete -C '" +
                         line + "'"},
                    options);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out;
  };
  // No workflows folder: nothing offered, no error.
  EXPECT_EQ(complete("pavix run "), "");
  write_text(h / ".pavix" / "workflows" / "backup-files.json", "{}");
  write_text(h / ".pavix" / "workflows" / "receipts.json", "{}");
  write_text(h / "backup.json", "{}");

  std::string commands = complete("pavix ");
  EXPECT_TRUE(has(commands, "ai-repair\tFix workflow with AI\n")) << commands;
  EXPECT_TRUE(has(commands, "help\tShow help\n")) << commands;
  EXPECT_EQ(std::count(commands.begin(), commands.end(), '\n'), 21) << commands;
  EXPECT_EQ(complete("pavix st"),
            "start-daemon\tStart scheduler daemon\nstats\tShow usage statistics\n"
            "status\tShow daemon status\nstop-daemon\tStop scheduler daemon\n");
  EXPECT_EQ(complete("pavix run "), "backup-files\nreceipts\n");
  EXPECT_EQ(complete("pavix ai-repair rec"), "receipts\n");
  EXPECT_EQ(complete("pavix templates "), "list\tList all templates\nuse\tUse a template\n");
  EXPECT_EQ(complete("pavix help se"), "setup-autocomplete\n");
  EXPECT_EQ(complete("pavix import back"), "backup.json\n");
  // A command without values, and a second value, offer nothing (not even files).
  EXPECT_EQ(complete("pavix list "), "");
  EXPECT_EQ(complete("pavix run receipts "), "");
}

TEST_F(CompletionTest, FirstRunWelcomesOnceAndInstallsIntoTheLoginShell) {
  auto first = run_pavix(h, {}, "\n", {"SHELL=/usr/local/bin/bash"});
  EXPECT_EQ(first.exit_code, 0);
  EXPECT_TRUE(has(first.out, "\n🎉 Welcome to pavix! This looks like your first time here.\n"));
  EXPECT_TRUE(has(
      first.out, "✓ Autocomplete enabled for bash\n  (Added to " + (h / ".bashrc").string() + ")"));
  EXPECT_TRUE(has(first.out, "\nPress Enter to continue..."));
  EXPECT_TRUE(has(first.out, "Welcome to pavix - AI-Powered Workflow Automation!"));
  EXPECT_TRUE(fs::exists(h / ".pavix" / ".first_run_complete"));
  std::string rc = read_text(h / ".bashrc");
  EXPECT_EQ(rc.find("\n# pavix autocomplete\n"), 0u);
  EXPECT_TRUE(has(rc, "complete -F _pavix_completions pavix"));

  auto second = run_pavix(h, {}, "", {"SHELL=/bin/bash"});
  EXPECT_FALSE(has(second.out, "Welcome to pavix! This looks like"));
  EXPECT_EQ(read_text(h / ".bashrc"), rc);

  // A start-up file that already has the block gets nothing more.
  fs::remove(h / ".pavix" / ".first_run_complete");
  auto again = run_pavix(h, {}, "\n", {"SHELL=/bin/bash"});
  EXPECT_FALSE(has(again.out, "Autocomplete enabled"));
  EXPECT_EQ(read_text(h / ".bashrc"), rc);
}

// Start-up files kept in a dotfiles repository and linked into HOME: the block is appended to
// the file the link names, once, and the link stays a link.
TEST_F(CompletionTest, FirstRunAppendsThroughALinkedStartupFile) {
  const std::string own = "# my settings\nexport EDITOR=vi\n";
  write_text(h / "dotfiles" / "bashrc", own);
  fs::create_symlink(h / "dotfiles" / "bashrc", h / ".bashrc");
  auto first = run_pavix(h, {}, "\n", {"SHELL=/bin/bash"});
  EXPECT_TRUE(has(first.out, "✓ Autocomplete enabled for bash")) << first.out;
  ASSERT_TRUE(fs::is_symlink(h / ".bashrc"));
  EXPECT_EQ(fs::read_symlink(h / ".bashrc"), h / "dotfiles" / "bashrc");
  const std::string appended = read_text(h / "dotfiles" / "bashrc");
  EXPECT_EQ(appended.rfind(own + "\n# pavix autocomplete\n\n# Pavix bash completion script\n", 0),
            0u)
      << appended;
  EXPECT_TRUE(appended.ends_with("complete -F _pavix_completions pavix\n\n"));

  // Never twice.
  fs::remove(h / ".pavix" / ".first_run_complete");
  run_pavix(h, {}, "\n", {"SHELL=/bin/bash"});
  EXPECT_EQ(read_text(h / "dotfiles" / "bashrc"), appended);
  EXPECT_TRUE(fs::is_symlink(h / ".bashrc"));

  // A link to a file that does not exist yet: the file is created where the link points.
  testing::TempHome other;
  fs::create_directories(other.path() / "dotfiles");
  fs::create_symlink(other.path() / "dotfiles" / "zshrc", other.path() / ".zshrc");
  auto zsh = run_pavix(other.path(), {}, "\n", {"SHELL=/bin/zsh"});
  EXPECT_TRUE(has(zsh.out, "✓ Autocomplete enabled for zsh")) << zsh.out;
  EXPECT_TRUE(fs::is_symlink(other.path() / ".zshrc"));
  EXPECT_EQ(read_text(other.path() / "dotfiles" / "zshrc")
                .rfind("\n# pavix autocomplete\n#compdef pavix\n", 0),
            0u);
}

TEST_F(CompletionTest, FirstRunShellChoices) {
  auto fish = run_pavix(h, {}, "\n", {"SHELL=/opt/fish/bin/fish"});
  EXPECT_TRUE(has(fish.out, "✓ Autocomplete enabled for fish"));
  EXPECT_TRUE(has(read_text(h / ".config" / "fish" / "completions" / "pavix.fish"),
                  "Pavix fish completion script"));

  testing::TempHome other;
  auto tcsh = run_pavix(other.path(), {}, "\n", {"SHELL=/bin/tcsh"});
  EXPECT_TRUE(has(tcsh.out, "Welcome to pavix! This looks like"));
  EXPECT_FALSE(has(tcsh.out, "Setting up autocomplete"));

  testing::TempHome third;
  auto list = run_pavix(third.path(), {"run", "x"}, "", {"SHELL=/bin/bash"});
  EXPECT_FALSE(has(list.out, "Welcome to pavix! This looks like"));
  EXPECT_FALSE(fs::exists(third.path() / ".bashrc"));
}

TEST_F(CompletionTest, StatsListsTheMostUsedCommandsHighestFirst) {
  write_text(h / ".pavix" / "analytics.json", R"({
  "first_run": "2026-01-01T10:00:00",
  "total_workflows_created": 4,
  "total_workflows_run": 9,
  "total_ai_extractions": 2,
  "total_emails_sent": 1,
  "commands_used": {"a": 2, "b": 5, "c": 2, "d": 1},
  "last_active": "2026-01-02T10:00:00",
  "current_month": "2000-01",
  "monthly_workflows_created": 1,
  "monthly_workflow_executions": 3
})");
  auto run = run_pavix(h, {"stats"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(has(run.out, "\n📊 Your Usage Statistics\n\n  Days active: "));
  EXPECT_TRUE(has(run.out, "  Workflows created: 4\n  Workflows run: 9\n"));
  // The month changed since: the monthly counters restart.
  EXPECT_TRUE(has(run.out, "  AI assists used: 0\n  Emails sent: 0\n"));
  EXPECT_TRUE(has(
      run.out, "  Most used commands:\n    • b: 5 times\n    • a: 2 times\n    • c: 2 times\n\n"));
}

}  // namespace
}  // namespace pavix
