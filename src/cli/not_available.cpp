/*
 * Prints a red notice that the named command is not in this build, and returns exit code 1.
 */
#include "cli/commands.hpp"
#include "util/terminal.hpp"

namespace pavix::cli {

int command_not_available(const std::string& command) {
  print_line(colored("✗ The '" + command + "' command is not available in this build yet.", "red"));
  return 1;
}

}  // namespace pavix::cli
