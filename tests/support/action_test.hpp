// The frame of a test that calls action handlers directly on real files: a temporary HOME, the
// workflow's state store with a running execution, the handler's terminal output, the moves it
// recorded for undo, and snapshots of folder trees to compare before and after.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/action_handler.hpp"
#include "storage/state_manager.hpp"
#include "support/temp_home.hpp"
#include "util/json.hpp"

namespace pavix::testing {

class ActionTest : public ::testing::Test {
 protected:
  explicit ActionTest(const std::string& workflow_id = "action-test");
  ~ActionTest() override;

  // Calls the handler with the settings; its standard output lands in `out`.
  ActionResult run(HandlerFunction handler, const Json& action);

  // The moves recorded for undo in this run, as "source -> destination" relative to HOME.
  std::vector<std::string> recorded_moves();

  std::string log() const;

  TempHome home;
  std::filesystem::path h = home.path();
  StateManager state;
  std::string out;
};

// Every entry below a folder: files with their contents, folders with a trailing "/", links as
// "-> <target>".
std::map<std::string, std::string> tree(const std::filesystem::path& root);

// The same with each entry's mode, modification and change times: what must stay untouched.
std::map<std::string, std::string> exact_tree(const std::filesystem::path& root);

}  // namespace pavix::testing
