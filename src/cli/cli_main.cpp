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
#include "util/process_runner.hpp"
#include "util/terminal.hpp"

namespace pavix::cli {
namespace {

// Built before the handlers are installed: a handler itself may only write and exit.
std::string g_cancel_message;
std::string g_stopping_message;

void write_out(const std::string& text) {
  ssize_t ignored = ::write(STDOUT_FILENO, text.data(), text.size());
  (void)ignored;
}

extern "C" void on_interrupt(int signal_number) {
  // An action that waits for the user's Ctrl-C (a folder watch) takes it and the run goes on.
  if (signal_number == SIGINT && deliver_interrupt()) return;
  // A run ends after the file in hand and records itself as interrupted; a second signal ends
  // the process at once.
  if (deliver_stop_signal()) {
    write_out(g_stopping_message);
    return;
  }
  remove_unfinished_temporary_files();
  // A program the run started (ffmpeg) must not outlive it, whatever it does with signals.
  kill_running_processes();
  if (signal_number == SIGTERM) {
    // Ended as the sender asked, with the exit status it expects.
    ::signal(SIGTERM, SIG_DFL);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    ::sigprocmask(SIG_UNBLOCK, &blocked, nullptr);
    ::raise(SIGTERM);
  }
  write_out(g_cancel_message);
  ::_exit(130);
}

void install_interrupt_handler() {
  g_cancel_message = colored("\n\n✗ Cancelled by user", "yellow") + "\n";
  g_stopping_message =
      colored("\n⚠ Stopping after the current file (press Ctrl-C again to quit at once)",
              "yellow") +
      "\n";
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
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
