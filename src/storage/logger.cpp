#include "storage/logger.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include "storage/app_dirs.hpp"
#include "util/errors.hpp"
#include "util/time_text.hpp"

namespace pavix {
namespace {

std::mutex& log_mutex() {
  static std::mutex mutex;
  return mutex;
}

const char* level_name(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return "DEBUG";
    case LogLevel::info:
      return "INFO";
    case LogLevel::warning:
      return "WARNING";
    case LogLevel::error:
      return "ERROR";
  }
  return "INFO";
}

}  // namespace

Logger& logger() {
  static Logger instance;
  return instance;
}

Logger::~Logger() {
  if (fd_ >= 0) ::close(fd_);
}

void Logger::error_with_trace(std::string_view message, const std::exception& cause) {
  write(LogLevel::error, message, exception_trace(cause));
}

void Logger::reopen_for_testing() {
  std::lock_guard lock(log_mutex());
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  opened_ = false;
}

void Logger::write(LogLevel level, std::string_view message, std::string_view trace) {
  std::string entry = log_stamp(Clock::now());
  entry += " - pavix - ";
  entry += level_name(level);
  entry += " - ";
  entry += message;
  entry += '\n';
  if (!trace.empty()) {
    entry += trace;
    if (trace.back() != '\n') entry += '\n';
  }

  std::lock_guard lock(log_mutex());
  if (!opened_) {
    opened_ = true;
    auto path = get_logs_dir() / "pavix.log";
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  if (fd_ < 0) return;  // A log that cannot be opened never stops the tool.
  std::string_view rest(entry);
  while (!rest.empty()) {
    ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace pavix
