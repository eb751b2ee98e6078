// The flow-control actions through the real binary: Ctrl-C ends a folder watch and the run goes
// on with its next action; a condition and a chain in one run.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "support/cli_runner.hpp"
#include "support/eventually.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "util/json.hpp"
#include "util/stored_json.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using testing::has;
using testing::read_text;
using testing::write_text;

class FlowCliTest : public ::testing::Test {
 protected:
  void workflow(const std::string& id, const Json& actions) {
    testing::store_workflow(home.path(), id, actions);
  }
  testing::CliRun pavix(const std::vector<std::string>& args) {
    return testing::run_pavix(home.path(), args, "", {"DO_NOT_TRACK=1"});
  }
  testing::TempHome home;
};

TEST_F(FlowCliTest, CtrlCEndsTheWatchAndTheRunGoesOn) {
  write_text(home.path() / "drop" / "first.txt", "x");
  const std::string id = "watch-" + std::to_string(::getpid());
  workflow(
      id, Json::array(
              {{{"type", "watch_folder_trigger"}, {"folder", "~/drop"}, {"interval_seconds", 3600}},
               {{"type", "log_message"}, {"message", "after the watch"}}}));
  // Once the watch has marked the file, it waits an hour: only Ctrl-C can end it.
  const fs::path journal = home.pavix_dir() / "state" / (id + "_state.journal");
  std::thread interrupter([&] {
    auto marked = [&] {
      try {
        return has(read_text(journal), "first.txt");
      } catch (const std::exception&) {
        return false;
      }
    };
    if (!testing::eventually(marked)) return;
    if (pid_t pid = testing::find_run_process(id); pid > 0) ::kill(pid, SIGINT);
  });
  auto run = pavix({"run", id});
  interrupter.join();
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_TRUE(has(run.out, "⏹️  Watch stopped by user")) << run.out;
  EXPECT_TRUE(has(run.out, "Watched folder and triggered on 1 files")) << run.out;
  EXPECT_TRUE(has(run.out, "Logged message: after the watch")) << run.out;
}

TEST_F(FlowCliTest, ConditionThenChain) {
  write_text(home.path() / "in" / "a.pdf", "a");
  write_text(home.path() / "in" / "b.pdf", "b");
  workflow("report", Json::array({{{"type", "log_message"}, {"message", "chained run"}}}));
  workflow("check",
           Json::array({{{"type", "watch_folder"}, {"folder", "~/in"}, {"pattern", "*.pdf"}},
                        {{"type", "conditional_action"},
                         {"condition", {{"field", "new_files"}, {"operator", ">="}, {"value", 2}}},
                         {"if_true", {{{"type", "chain_workflow"}, {"workflow_id", "report"}}}}}}));
  auto run = pavix({"run", "check"});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_TRUE(has(run.out, "Condition: 2.0 >= 2.0 = True")) << run.out;
  EXPECT_TRUE(has(run.out, "Condition: True, executed 1 actions")) << run.out;
  const Json state = read_json_file(home.pavix_dir() / "state" / "report_state.json");
  EXPECT_EQ(state["execution_history"].size(), 1u);
}

}  // namespace
}  // namespace pavix
