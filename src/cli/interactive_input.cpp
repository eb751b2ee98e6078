#include "cli/interactive_input.hpp"

#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <iterator>

#include "util/errors.hpp"
#include "util/terminal.hpp"
#include "util/text.hpp"

namespace pavix::cli {
namespace {

// While echo is off: the settings to restore, and the signal actions to hand back to.
termios g_saved_terminal{};
constexpr int kRestoringSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_previous_actions[std::size(kRestoringSignals)]{};

extern "C" void restore_terminal_and_reraise(int signal_number) {
  ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
  for (size_t i = 0; i < std::size(kRestoringSignals); ++i) {
    if (kRestoringSignals[i] == signal_number) {
      ::sigaction(signal_number, &g_previous_actions[i], nullptr);
    }
  }
  ::raise(signal_number);
}

// Turns terminal echo off for its lifetime. ECHONL still echoes the line end, so the output that
// follows starts on a new line.
class EchoOff {
 public:
  EchoOff() {
    if (::tcgetattr(STDIN_FILENO, &g_saved_terminal) != 0) return;
    struct sigaction action {};
    action.sa_handler = restore_terminal_and_reraise;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kRestoringSignals); ++i) {
      ::sigaction(kRestoringSignals[i], &action, &g_previous_actions[i]);
    }
    termios quiet = g_saved_terminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    if (!active_) restore_signals();
  }
  ~EchoOff() {
    if (!active_) return;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_terminal);
    restore_signals();
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  static void restore_signals() {
    for (size_t i = 0; i < std::size(kRestoringSignals); ++i) {
      ::sigaction(kRestoringSignals[i], &g_previous_actions[i], nullptr);
    }
  }
  bool active_ = false;
};

}  // namespace

std::string ask(std::string_view prompt) {
  print_raw(prompt);
  std::string line;
  // A last line without a line end still counts as an answer.
  if (!std::getline(std::cin, line) && line.empty()) throw Error("end of input");
  return std::string(trim_blanks(line));
}

std::string ask_secret(std::string_view prompt) {
  if (!::isatty(STDIN_FILENO)) return ask(prompt);
  EchoOff echo_off;
  return ask(prompt);
}

bool is_yes(std::string_view answer) {
  return answer == "y" || answer == "Y";
}

}  // namespace pavix::cli
