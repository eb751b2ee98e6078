// Calls an action's handler directly, as the engine would, and keeps what it printed.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/action_handler.hpp"
#include "util/json.hpp"

namespace pavix::testing {

// Runs the handler with a fresh context on `state`, its standard output captured into `out`
// (also when it throws, which is passed on).
inline ActionResult run_handler(HandlerFunction handler, const Json& action, StateManager& state,
                                std::string& out) {
  ActionContext context;
  ::testing::internal::CaptureStdout();
  try {
    ActionResult result = handler(ActionSettings(action), context, state);
    std::fflush(stdout);
    out = ::testing::internal::GetCapturedStdout();
    return result;
  } catch (...) {
    std::fflush(stdout);
    out = ::testing::internal::GetCapturedStdout();
    throw;
  }
}

}  // namespace pavix::testing
