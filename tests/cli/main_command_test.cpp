// The program's entry: the no-command screen, version, help and rejected command lines.
#include <gtest/gtest.h>

#include "support/cli_runner.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"

namespace pavix {
namespace {

using testing::run_pavix;

using testing::has;

class MainCommandTest : public ::testing::Test {
 protected:
  testing::TempHome home;
};

TEST_F(MainCommandTest, NoCommandShowsBannerQuickStartAndHelp) {
  // The command line has no arguments at all; the home is the fixture's temporary one.
  auto run = run_pavix(home.path(), {});
  EXPECT_EQ(run.exit_code, 0);
  // rfind with position 0 can only match at the start, so this is a starts-with check: the banner
  // must be the very first output.
  EXPECT_EQ(run.out.rfind("\n    ██████╗  █████╗ ██╗   ██╗██╗██╗  ██╗\n", 0), 0u) << run.out;
  EXPECT_TRUE(has(run.out, "\n    CLI Automation Tool - AI-Powered\n    \n"));
  EXPECT_TRUE(
      has(run.out, "Welcome to pavix - AI-Powered Workflow Automation!\n\n🚀 Quick Start:\n"));
  EXPECT_TRUE(
      has(run.out,
          "  1. Create a workflow:\n     pavix new \"Extract totals from PDFs in ~/Receipts and "
          "save to Excel\"\n\n  2. List your workflows:\n     pavix list\n\n"));
  EXPECT_TRUE(has(
      run.out,
      "  • Auto-fix errors:               pavix ai-repair <workflow_id>\n\nFor detailed help:\n"));
  EXPECT_TRUE(has(run.out, "Available commands:"));
  EXPECT_TRUE(has(run.out, "Execute a workflow manually (use --preview to dry-run)"));
  // \033[ opens every ANSI control sequence, so its absence rules out colour and any other
  // terminal codes in the captured output.
  EXPECT_FALSE(has(run.out, "\033[")) << "no colour escapes into a pipe";
}

TEST_F(MainCommandTest, VersionAndHelp) {
  // Both spellings must exit 0 and print the same single line.
  for (const char* flag : {"--version", "-v"}) {
    auto run = run_pavix(home.path(), {flag});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "pavix 1.2.0\n");
  }
  auto help = run_pavix(home.path(), {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(has(help.out, "pavix - AI-Powered Workflow Automation"));
  // Commands appear in the table's order.
  std::vector<std::string> order = {
      "new",         "list",    "view",      "run",    "start-daemon",
      "stop-daemon", "status",  "configure", "slack",  "explain",
      "ai-repair",   "improve", "stats",     "delete", "setup-autocomplete",
      "templates",   "export",  "import",    "undo",   "doctor",
      "help"};
  // Each search starts where the previous name was found, so a command printed before its
  // predecessor in the list is missed and the test fails. The newline, two spaces and trailing
  // space match a whole name at the start of a row, never a name inside another word.
  std::size_t at = help.out.find("Available commands:");
  ASSERT_NE(at, std::string::npos);
  for (const auto& name : order) {
    std::size_t next = help.out.find("\n  " + name + " ", at);
    ASSERT_NE(next, std::string::npos) << name;
    at = next;
  }
  auto run_help = run_pavix(home.path(), {"run", "--help"});
  EXPECT_EQ(run_help.exit_code, 0);
  // The run sub-command's own help shows both names of its preview option.
  EXPECT_TRUE(has(run_help.out, "--preview,--dry-run"));
  EXPECT_TRUE(has(run_help.out, "The workflow ID to execute"));
}

TEST_F(MainCommandTest, DocumentationAddressComesFromTheDeploymentSettings) {
  // The footer's address is read from deployment.json in the home folder.
  testing::write_text(home.path() / "deployment.json",
                      R"({"DOCS_URL": "https://docs.example.test/pavix"})");
  auto run = run_pavix(home.path(), {"--help"});
  EXPECT_TRUE(has(run.out, "Documentation: https://docs.example.test/pavix")) << run.out;
}

TEST_F(MainCommandTest, RejectedCommandLinesExitWithTwo) {
  // Each case pairs a command line with a piece its error must contain. The cases cover an unknown
  // command, a missing argument, a bad choice, an extra argument, an unknown flag, and help for
  // paths that do not exist.
  struct Case {
    std::vector<std::string> args;
    const char* error_piece;
  } cases[] = {
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"run"}, "workflow_id"},
      {{"configure", "mail"}, "mail"},
      {{"setup-autocomplete", "tcsh"}, "tcsh"},
      {{"templates", "remove"}, "remove"},
      {{"list", "extra"}, "extra"},
      {{"--bogus"}, "--bogus"},
      {{"help", "frobnicate"}, "unknown command 'frobnicate' (choose from new, list, "},
      {{"help", "slack", "purge"}, "unknown command 'slack purge' (choose from list, remove, "},
      {{"help", "run", "x"}, "'run' has no sub-command 'x'"},
  };
  for (const auto& c : cases) {
    auto run = run_pavix(home.path(), c.args);
    EXPECT_EQ(run.exit_code, 2) << c.args[0];
    EXPECT_TRUE(has(run.err, "pavix: error: ")) << run.err;
    EXPECT_TRUE(has(run.err, c.error_piece)) << run.err;
    // Either capitalisation of the usage heading is accepted.
    EXPECT_TRUE(has(run.err, "Usage:") || has(run.err, "usage:")) << run.err;
    // Errors go to stderr only; stdout must stay empty.
    EXPECT_EQ(run.out, "");
  }
}

// `pavix help [command]` prints exactly what --help prints, with the documentation footer.
TEST_F(MainCommandTest, HelpCommandPrintsWhatHelpFlagPrints) {
  testing::write_text(home.path() / "deployment.json",
                      R"({"DOCS_URL": "https://docs.example.test/pavix"})");
  struct Case {
    std::vector<std::string> words;
    const char* piece;
  } cases[] = {
      {{}, "Documentation: https://docs.example.test/pavix"},
      {{"run"}, "The workflow ID to execute"},
      {{"slack", "remove"}, "Workspace alias to remove"},
      {{"help"}, "The command to show help for"},
  };
  for (const Case& c : cases) {
    // The same words are run in two forms: help followed by the words (help slack remove) and the
    // words followed by --help (slack remove --help).
    std::vector<std::string> args{"help"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    std::vector<std::string> flag = c.words;
    flag.push_back("--help");
    auto help = run_pavix(home.path(), args);
    auto expected = run_pavix(home.path(), flag);
    EXPECT_EQ(help.exit_code, 0) << help.err;
    // The whole stdout must match, footer included.
    EXPECT_EQ(help.out, expected.out);
    EXPECT_TRUE(has(help.out, c.piece)) << help.out;
    EXPECT_EQ(help.err, "");
  }
}

TEST_F(MainCommandTest, SlackWithoutSubcommandShowsItsMenu) {
  // A bare run is rejected with exit 2, but slack alone exits 0 and prints its menu on stdout.
  auto run = run_pavix(home.path(), {"slack"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out,
            "\nSlack workspace management\n\nCommands:\n"
            "  • pavix slack list - List all workspaces\n"
            "  • pavix slack remove <alias> - Remove a workspace\n"
            "  • pavix slack default <alias> - Set default workspace\n\n");
}

}  // namespace
}  // namespace pavix
