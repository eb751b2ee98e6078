// The shared log ~/.pavix/logs/pavix.log (0600, in a 0700 folder). Set up lazily at the first
// entry; every entry is one line "YYYY-MM-DD HH:MM:SS,mmm - pavix - LEVEL - message", written
// with a single append so that threads and processes never split a line, with secrets masked
// and control characters escaped. Nothing goes to the terminal.
#pragma once

#include <fmt/format.h>

#include <exception>
#include <string>
#include <string_view>

namespace pavix {

enum class LogLevel { debug, info, warning, error };

class Logger {
 public:
  void write(LogLevel level, std::string_view message, std::string_view trace = {});

  void debug(std::string_view message) { write(LogLevel::debug, message); }
  void info(std::string_view message) { write(LogLevel::info, message); }
  void warning(std::string_view message) { write(LogLevel::warning, message); }
  void error(std::string_view message) { write(LogLevel::error, message); }
  // An error entry followed by the trace of the exception that caused it.
  void error_with_trace(std::string_view message, const std::exception& cause);

  template <typename... Args>
  void debug(fmt::format_string<Args...> f, Args&&... args) {
    write(LogLevel::debug, fmt::format(f, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void info(fmt::format_string<Args...> f, Args&&... args) {
    write(LogLevel::info, fmt::format(f, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void warning(fmt::format_string<Args...> f, Args&&... args) {
    write(LogLevel::warning, fmt::format(f, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void error(fmt::format_string<Args...> f, Args&&... args) {
    write(LogLevel::error, fmt::format(f, std::forward<Args>(args)...));
  }

  ~Logger();

  // Closes the log so that the next entry opens it again under the current $HOME. Only tests,
  // which switch HOME between cases, need this.
  void reopen_for_testing();

 private:
  static std::string entry(LogLevel level, std::string_view message, std::string_view trace);

  int fd_ = -1;
  bool opened_ = false;
};

// The process-wide log named "pavix".
Logger& logger();

}  // namespace pavix
