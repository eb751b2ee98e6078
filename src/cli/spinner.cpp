/*
 * Draws one frame of a ten-step animation and the current message on a single terminal line, from
 * a background thread, every 100 ms until stop or destruction. The caller's thread changes the
 * message through update while the drawing thread copies it, both under mutex_. spinning_ is the
 * atomic stop signal that run polls. start must come before stop for the line to be cleared;
 * without it, stop only prints the final message.
 */
#include "cli/spinner.hpp"

#include <chrono>

#include "util/terminal.hpp"

namespace pavix::cli {
namespace {

constexpr const char* kFrames[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};

// Case-sensitive, unlike colored(): any other name draws in white.
std::string spinner_color(const std::string& name) {
  for (const char* known : {"cyan", "green", "yellow", "red", "white"}) {
    if (name == known) return name;
  }
  return "white";
}

}  // namespace

Spinner::Spinner(std::string message, std::string color)
    : message_(std::move(message)), color_(spinner_color(color)) {}

Spinner::~Spinner() {
  if (spinning_) {
    spinning_ = false;
    if (thread_.joinable()) thread_.join();
  }
}

void Spinner::start() {
  // Leaving spinning_ false here sends a later stop down its no-terminal branch.
  if (spinning_ || !stdout_is_terminal()) return;
  spinning_ = true;
  thread_ = std::thread([this] { run(); });
}

void Spinner::run() {
  std::size_t frame = 0;
  while (spinning_) {
    std::string message;
    {
      // Copied under the lock so the drawing thread never holds the mutex while it writes to the
      // terminal.
      std::lock_guard lock(mutex_);
      message = message_;
    }
    print_raw("\r" + colored(kFrames[frame], color_) + " " + message + "...");
    frame = (frame + 1) % std::size(kFrames);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void Spinner::stop(const std::string& final_message, bool success) {
  if (!spinning_) {
    // Not drawing (no terminal): the final message still belongs in the output.
    if (!final_message.empty()) {
      print_line(colored(success ? "✓" : "✗", success ? "green" : "red") + " " + final_message);
    }
    return;
  }
  spinning_ = false;
  if (thread_.joinable()) thread_.join();
  std::size_t width;
  {
    std::lock_guard lock(mutex_);
    // Byte length plus 20: "Processing" (10 bytes) gives 30 spaces.
    width = message_.size() + 20;
  }
  print_raw("\r" + std::string(width, ' ') + "\r");
  if (!final_message.empty()) {
    print_line(colored(success ? "✓" : "✗", success ? "green" : "red") + " " + final_message);
  }
}

void Spinner::update(const std::string& message) {
  std::lock_guard lock(mutex_);
  message_ = message;
}

}  // namespace pavix::cli
