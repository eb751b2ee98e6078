// Waiting in a test for something another process or thread does.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace pavix::testing {

// Polls until the condition holds, every `poll`; false when it still does not after `timeout`.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20),
                       std::chrono::milliseconds poll = std::chrono::milliseconds(50)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(poll);
  }
  return condition();
}

}  // namespace pavix::testing
