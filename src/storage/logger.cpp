#include "storage/logger.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <optional>

#include "storage/app_dirs.hpp"
#include "storage/own_files.hpp"
#include "util/control_chars.hpp"
#include "util/errors.hpp"
#include "util/secrets.hpp"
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

std::string Logger::entry(LogLevel level, std::string_view message, std::string_view trace) {
  // One entry is one line whatever the message holds: secrets are masked and control characters
  // (a line feed in a file name, a terminal escape in a setting) escaped.
  std::string entry = log_stamp(Clock::now());
  entry += " - pavix - ";
  entry += level_name(level);
  entry += " - ";
  entry += escape_control_chars(mask_secret_text(message));
  entry += '\n';
  if (!trace.empty()) {
    entry += escape_control_chars(mask_secret_text(trace));
    entry += '\n';
  }
  return entry;
}

void Logger::write(LogLevel level, std::string_view message, std::string_view trace) {
  std::string text = entry(level, message, trace);

  std::lock_guard lock(log_mutex());
  if (!opened_) {
    opened_ = true;
    auto path = get_logs_dir() / "pavix.log";
    std::optional<std::filesystem::path> set_aside;
    fd_ = open_own_file(path, O_WRONLY | O_CREAT | O_APPEND, 0600, &set_aside);
    // A log made by an older version may still be readable by others.
    if (fd_ >= 0) ::fchmod(fd_, 0600);
    if (fd_ >= 0 && set_aside) {
      text = entry(LogLevel::warning,
                   fmt::format("{} was not a regular file; kept it as {}", path.string(),
                               set_aside->string()),
                   {}) +
             text;
    }
  }
  if (fd_ < 0) return;  // A log that cannot be opened never stops the tool.
  std::string_view rest(text);
  while (!rest.empty()) {
    ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace pavix
