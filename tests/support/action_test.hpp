// The frame of a test that calls action handlers directly on real files: a temporary HOME, the
// workflow's state store with a running execution, the handler's terminal output, the moves it
// recorded for undo, and snapshots of folder trees to compare before and after; file times set
// by hand, and Debian's Python as an independent reader of what the actions wrote.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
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

// Every entry below a folder as one sorted list: "/" after folders, "-> <target>" after links.
// Reads no file, so access times stay as they were.
std::vector<std::string> tree_listing(const std::filesystem::path& root);

// Sets a file's access and modification times (seconds since the epoch), without following a
// link.
void set_file_times(const std::filesystem::path& path, std::time_t accessed, std::time_t modified);
inline std::time_t days_ago(double days) {
  return std::time(nullptr) - static_cast<std::time_t>(days * 86400);
}

// Runs a Python snippet with /usr/bin/python3 (Debian's, with python3-cryptography), the
// arguments in sys.argv[1:], and parses the JSON it prints (null when it prints nothing).
// Throws when Python fails.
Json run_python(const std::string& script, const std::vector<std::string>& args = {});

}  // namespace pavix::testing
