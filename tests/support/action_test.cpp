#include "support/action_test.hpp"

#include <sys/stat.h>

#include <cstdio>

#include "storage/logger.hpp"

namespace pavix::testing {
namespace fs = std::filesystem;

ActionTest::ActionTest(const std::string& workflow_id) : state(workflow_id) {
  logger().reopen_for_testing();
  state.current_execution_id = workflow_id + "_20250101_120000_00000000";
}

ActionTest::~ActionTest() {
  logger().reopen_for_testing();
}

ActionResult ActionTest::run(HandlerFunction handler, const Json& action) {
  ActionContext context;
  ::testing::internal::CaptureStdout();
  try {
    ActionResult result = handler(ActionSettings(action), context, state);
    std::fflush(stdout);
    out = ::testing::internal::GetCapturedStdout();
    return result;
  } catch (...) {
    out = ::testing::internal::GetCapturedStdout();
    throw;
  }
}

std::vector<std::string> ActionTest::recorded_moves() {
  std::vector<std::string> moves;
  for (const Json& op : state.get_operations(state.current_execution_id)) {
    EXPECT_EQ(op["type"], "move");
    moves.push_back(fs::relative(op["source"].get<std::string>(), h).string() + " -> " +
                    fs::relative(op["destination"].get<std::string>(), h).string());
  }
  return moves;
}

std::string ActionTest::log() const {
  return read_text(home.pavix_dir() / "logs" / "pavix.log");
}

std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
    std::string relative = it->path().lexically_relative(root).string();
    if (it->is_symlink()) {
      entries[relative] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      entries[relative + "/"] = "";
    } else {
      entries[relative] = read_text(it->path());
    }
  }
  return entries;
}

std::map<std::string, std::string> exact_tree(const fs::path& root) {
  std::map<std::string, std::string> entries = tree(root);
  for (auto& [relative, text] : entries) {
    struct stat st {};
    ::lstat((root / relative).c_str(), &st);
    text += "|" + std::to_string(st.st_mode) + "|" + std::to_string(st.st_mtim.tv_sec) + "." +
            std::to_string(st.st_mtim.tv_nsec) + "|" + std::to_string(st.st_ctim.tv_nsec);
  }
  return entries;
}

}  // namespace pavix::testing
