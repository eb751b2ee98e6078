// A one-line progress spinner drawn by a background thread while a command works.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace pavix::cli {

class Spinner {
 public:
  explicit Spinner(std::string message = "Processing", std::string color = "cyan");
  ~Spinner();
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;

  // Starts drawing (only when standard output is a terminal: frames would be noise in a pipe
  // or a log). Does nothing when already spinning.
  void start();
  // Stops, clears the line, and prints "✓ <final>" or "✗ <final>" when a final message is given.
  void stop(const std::string& final_message = "", bool success = true);
  void update(const std::string& message);

 private:
  void run();

  std::mutex mutex_;
  std::string message_;
  std::string color_;
  std::atomic<bool> spinning_{false};
  std::thread thread_;
};

}  // namespace pavix::cli
