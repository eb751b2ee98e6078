#include "cli/cli_main.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "cli/command_table.hpp"
#include "cli/first_run.hpp"
#include "cli/screens.hpp"
#include "engine/stop_flag.hpp"
#include "storage/logger.hpp"
#include "util/atomic_file.hpp"
#include "util/errors.hpp"
#include "util/terminal.hpp"

namespace pavix::cli {
namespace {

// Built before the handler is installed: the handler itself may only write and exit.
std::string g_cancel_message;

extern "C" void on_interrupt(int) {
  // An action that waits for the user's Ctrl-C (a folder watch) takes it and the run goes on.
  if (deliver_interrupt()) return;
  remove_unfinished_temporary_files();
  ssize_t ignored = ::write(STDOUT_FILENO, g_cancel_message.data(), g_cancel_message.size());
  (void)ignored;
  ::_exit(130);
}

void install_interrupt_handler() {
  g_cancel_message = colored("\n\n✗ Cancelled by user", "yellow") + "\n";
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  install_interrupt_handler();
  try {
    // Only a bare `pavix` may greet a first-time user; a command never stops for it.
    if (argc == 1) check_first_run();
    CommandTable table;
    if (std::optional<int> code = table.parse(argc, argv)) return *code;
    return dispatch(table.line(), table);
  } catch (const std::exception& e) {
    logger().error_with_trace(fmt::format("Unexpected error: {}", e.what()), e);
    print_line(colored(fmt::format("\n✗ An error occurred: {}", e.what()), "red"));
    std::string footer = documentation_footer();
    if (!footer.empty()) {
      print_line(
          colored("\nFor help, visit: " + footer.substr(std::strlen("Documentation: ")), "cyan"));
    } else {
      print_line(colored("\nFor help, run: pavix --help", "cyan"));
    }
    return 1;
  }
}

}  // namespace pavix::cli
