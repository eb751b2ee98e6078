// The manual page generated at build time: valid roff for man, and every command of the table
// on it with its help text.
#include "cli/manual_page.hpp"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include "cli/command_table.hpp"
#include "support/cli_runner.hpp"
#include "support/text_checks.hpp"
#include "util/process_paths.hpp"
#include "util/process_runner.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::has;

fs::path built_page() {
  // The page is looked for in docs beside the built binary.
  return testing::pavix_binary().parent_path() / "docs" / "pavix.1";
}

TEST(ManualPage, RoffControlCharactersAreEscaped) {
  struct Case {
    const char* text;
    const char* roff;
  } cases[] = {
      {"plain words", "plain words"},
      {".hidden request", "\\&.hidden request"},
      {"'quoted request", "\\&'quoted request"},
      {"a\\b", "a\\eb"},
      {"--dry-run", "\\-\\-dry\\-run"},
      {"two\n.TH lines", "two .TH lines"},
      {"not.leading", "not.leading"},
  };
  // A leading . or ' gets \& so roff does not read the line as a request, and a backslash becomes
  // \e. Hyphens become \-, and a newline becomes a space so a following .TH cannot start a line. A
  // dot inside a line is left alone.
  for (const Case& c : cases) EXPECT_EQ(cli::roff_escape(c.text), c.roff) << c.text;
}

TEST(ManualPage, ManReadsThePageWithoutWarningsAndItListsEveryCommand) {
  auto man = find_program("man");
  // Without man the test is skipped rather than failed.
  if (!man) GTEST_SKIP() << "man is not installed (scripts/bootstrap installs man-db)";
  ASSERT_TRUE(fs::exists(built_page())) << built_page();
  ProcessOptions options;
  // A 200-column width keeps man from wrapping the phrases searched for below.
  options.environment = {"MANWIDTH=200", "MAN_KEEP_FORMATTING=0", "LC_ALL=C.UTF-8"};
  ProcessResult shown =
      run_process({man->string(), "--warnings", "-l", built_page().string()}, options);
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_EQ(shown.err, "");
  // man writes to a pipe without overstriking, but remove any backspace sequences to be sure.
  std::string text;
  // An overstruck character is c, backspace, c. Dropping the character before each backspace
  // leaves one copy, so a\ba becomes a.
  for (char c : shown.out) {
    if (c == '\b') {
      if (!text.empty()) text.pop_back();
    } else {
      text += c;
    }
  }

  cli::CommandTable table;
  std::size_t commands = 0;
  for (const CLI::App* command :
       table.app().get_subcommands([](const CLI::App*) { return true; })) {
    ++commands;
    EXPECT_TRUE(has(text, "\n   pavix " + command->get_name())) << command->get_name();
    // On the page each description is followed by a period.
    EXPECT_TRUE(has(text, command->get_description() + ".")) << command->get_name();
    for (const CLI::App* sub : command->get_subcommands([](const CLI::App*) { return true; })) {
      EXPECT_TRUE(has(text, "\n   pavix " + command->get_name() + " " + sub->get_name()))
          << sub->get_name();
    }
  }
  // At least 21 commands are required, the number of names in the help-order test, so adding
  // commands does not break this check.
  EXPECT_GE(commands, 21u);
  for (const char* expected :
       {"--preview, --dry-run", "-o, --output value", "one of bash, zsh, fish", "default list",
        "~/.pavix/workflows/<id>.json", "~/.pavix/config.json", "ANTHROPIC_API_KEY",
        "ANTHROPIC_BASE_URL", "PAVIX_DEPLOYMENT_FILE", "DO_NOT_TRACK", "EXIT STATUS", "130",
        "pavix 1.2.0"}) {
    EXPECT_TRUE(has(text, expected)) << expected << "\n" << text;
  }
}

}  // namespace
}  // namespace pavix
