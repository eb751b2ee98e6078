// Waiting in tests for something another process does.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace pavix::testing {

// Polls until the condition holds; false after the time-out.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::seconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

}  // namespace pavix::testing
