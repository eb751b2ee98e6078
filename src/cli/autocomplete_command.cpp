/*
 * Sets up shell tab-completion: with no shell named it prints a usage screen and returns 0, and
 * with one it prints that shell's completion script on standard output and its install steps on
 * standard error. An exception from either step is logged, shown as a red error line and turned
 * into exit code 1.
 */
#include <fmt/format.h>

#include <cstdio>

#include "cli/commands.hpp"
#include "completion/completion_scripts.hpp"
#include "storage/logger.hpp"
#include "util/terminal.hpp"

namespace pavix::cli {

int command_setup_autocomplete(const std::optional<std::string>& shell) {
  try {
    // The parser's IsMember check already limits a given shell to bash, zsh or fish, so the only
    // case left to handle here is an absent one.
    if (!shell) {
      print_line(colored("\n🔧 Autocomplete Setup\n", "cyan"));
      print_line(colored(
          "Autocomplete enables tab-completion for pavix commands and workflow IDs.\n", "white"));
      print_line(colored("Usage:", "yellow"));
      print_line(colored("  pavix setup-autocomplete <shell>", "cyan"));
      print_line(colored("\nSupported shells: bash, zsh, fish", "white"));
      print_line(colored("\nExamples:", "yellow"));
      print_line(colored("  pavix setup-autocomplete bash", "cyan"));
      print_line(colored("  pavix setup-autocomplete zsh", "cyan"));
      print_line(colored("  pavix setup-autocomplete fish", "cyan"));
      print_line();
      return 0;
    }
    print_line(get_completion_script(*shell));
    // The instructions go to standard error, so that standard output holds only the script and
    // can be appended to a start-up file as it is.
    std::string instructions = fmt::format("\n# Installation instructions for {}:\n", *shell) +
                               get_install_instructions(*shell);
    std::fputs(colored_stderr(instructions, "yellow").c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    return 0;
  } catch (const std::exception& e) {
    logger().error("Error setting up autocomplete: {}", e.what());
    print_line(colored(fmt::format("✗ Error: {}", e.what()), "red"));
    return 1;
  }
}

}  // namespace pavix::cli
