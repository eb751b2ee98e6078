// Completion scripts checked by the shells themselves, and the first-run welcome.
#include <gtest/gtest.h>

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
    EXPECT_EQ(run.out.front(), '\n');
  }
  auto zsh = run_pavix(h, {"setup-autocomplete", "zsh"});
  EXPECT_EQ(zsh.out.rfind("\n#compdef pavix\n", 0), 0u);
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
