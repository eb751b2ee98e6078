/*
 * Tests for WorkflowFolderFollower, which compares the workflow files in a folder against the
 * daemon's jobs and calls an apply callback with each workflow id and its new schedule, or null
 * when the job goes. The fixture writes files through a temporary file and a rename, builds
 * followers whose callback records each call in applied as "id -> cron" or "id removed", and reads
 * the log file under the temporary home. Each test calls start with the jobs the daemon already
 * has, then changes files and calls rescan or poll. It then checks applied, jobs() and the logged
 * lines.
 */
#include "scheduler/workflow_folder_follower.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "storage/logger.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "util/json.hpp"
#include "util/stored_json.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::has;

class WorkflowFolderFollowerTest : public ::testing::Test {
 protected:
  // The logger is reopened both when the fixture is built and when it is destroyed, so each test's
  // log lines stay apart from the next test's.
  WorkflowFolderFollowerTest() { logger().reopen_for_testing(); }
  ~WorkflowFolderFollowerTest() override { logger().reopen_for_testing(); }

  fs::path folder() const { return home.path() / "workflows"; }

  // Written as the store writes it: a temporary file renamed into place.
  void store(const std::string& file_id, const Json& workflow) {
    // The rename makes the whole new content appear at once, so a rescan never reads a
    // half-written workflow file.
    testing::write_text(folder() / ".tmp", to_stored_json(workflow));
    fs::rename(folder() / ".tmp", folder() / (file_id + ".json"));
  }
  // The id is taken as Json so tests can pass a number, such as 42, as well as a string; the
  // workflow has one schedule trigger and no actions.
  static Json scheduled(const Json& id, const std::string& cron) {
    return Json{{"id", id},
                {"triggers", Json::array({{{"type", "schedule"}, {"cron", cron}}})},
                {"actions", Json::array()}};
  }

  // The folder is created before the follower is built, because the follower watches it from
  // construction; only, when set, limits following to that one workflow id.
  std::unique_ptr<WorkflowFolderFollower> follower(std::optional<std::string> only = std::nullopt,
                                                   WorkflowFolderFollower::Options options = {}) {
    fs::create_directories(folder());
    return std::make_unique<WorkflowFolderFollower>(
        folder(), std::move(only),
        [this](const std::string& id, const ScheduleTrigger* schedule) {
          // For example, a daily schedule gives "daily -> 0 9 * * *" and a removal gives "daily
          // removed".
          applied.push_back(id + (schedule ? " -> " + schedule->cron : " removed"));
        },
        options);
  }

  std::string log_text() const {
    return testing::read_text(home.path() / ".pavix" / "logs" / "pavix.log");
  }

  testing::TempHome home;
  std::vector<std::string> applied;
};

TEST_F(WorkflowFolderFollowerTest, AddsReplacesAndRemovesJobsAsFilesChange) {
  store("daily", scheduled("daily", "0 9 * * *"));
  store("manual", Json{{"id", "manual"}, {"triggers", Json::array()}});
  auto follow = follower();
  // The daemon's jobs at its start match the files: nothing to do.
  EXPECT_FALSE(follow->start({{"daily", "0 9 * * *"}}));
  EXPECT_TRUE(applied.empty());

  store("new", scheduled("new", "*/5 * * * *"));
  store("daily", scheduled("daily", "0 18 * * FRI"));
  store("manual", scheduled("manual", "30 8 * * MON"));
  // rescan returns true when any job changed; the expected calls here come in id order: daily,
  // manual, new.
  EXPECT_TRUE(follow->rescan());
  EXPECT_EQ(applied, (std::vector<std::string>{"daily -> 0 18 * * FRI", "manual -> 30 8 * * MON",
                                               "new -> */5 * * * *"}));
  EXPECT_EQ(follow->jobs().at("daily"), "0 18 * * FRI");

  // An unchanged folder changes nothing; a changed file whose schedule stays changes no job.
  applied.clear();
  EXPECT_FALSE(follow->rescan());
  Json edited = scheduled("daily", "0 18 * * FRI");
  edited["actions"] = Json::array({{{"type", "log_message"}, {"message", "hi"}}});
  store("daily", edited);
  // Only the actions changed and the cron stayed the same, so there is no callback and rescan
  // returns false.
  EXPECT_FALSE(follow->rescan());
  EXPECT_TRUE(applied.empty());

  // Removed, and left without a valid schedule.
  fs::remove(folder() / "new.json");
  // Hour 25 is out of range, so "manual" counts as having no valid schedule: its job is removed
  // and the cron error is logged.
  store("manual", scheduled("manual", "0 25 * * *"));
  EXPECT_TRUE(follow->rescan());
  EXPECT_EQ(applied, (std::vector<std::string>{"manual removed", "new removed"}));
  const std::string log = log_text();
  EXPECT_TRUE(has(log, "Workflow 'new' added to the schedule with cron: */5 * * * *"));
  EXPECT_TRUE(
      has(log, "Workflow 'daily' changed: its schedule is now 0 18 * * FRI (was 0 9 * * *)"));
  EXPECT_TRUE(has(log, "Workflow 'new' was removed: its job is removed"));
  EXPECT_TRUE(has(log, "Workflow 'manual' has no schedule any more: its job is removed"));
  EXPECT_TRUE(has(log, "ERROR - Error scheduling workflow 'manual': invalid hour field '25'"));
}

TEST_F(WorkflowFolderFollowerTest, AFileThatDoesNotParseKeepsItsPreviousJob) {
  store("daily", scheduled("daily", "0 9 * * *"));
  auto follow = follower();
  follow->start({{"daily", "0 9 * * *"}});

  // The three contents are truncated JSON, an array instead of an object, and an id that is not a
  // file name; each keeps the earlier job.
  for (const char* broken : {"{ \"id\": \"daily\", ", "[1, 2]", "{\"id\": \"a/b\"}"}) {
    testing::write_text(folder() / "daily.json", broken);
    EXPECT_FALSE(follow->rescan()) << broken;
    EXPECT_TRUE(applied.empty()) << broken;
    EXPECT_EQ(follow->jobs().at("daily"), "0 9 * * *");
  }
  EXPECT_TRUE(has(log_text(), "ERROR - Cannot reload workflow file " +
                                  (folder() / "daily.json").string() + ": "));
  EXPECT_TRUE(has(log_text(), "; its job stays as it was"));

  // Fixed: the fixed content counts.
  store("daily", scheduled("daily", "0 10 * * *"));
  EXPECT_TRUE(follow->rescan());
  EXPECT_EQ(applied, std::vector<std::string>{"daily -> 0 10 * * *"});
}

TEST_F(WorkflowFolderFollowerTest, NumericIdsAndOneFollowedWorkflow) {
  // The numeric id 42 is reported through the callback as the text "42".
  store("42", scheduled(42, "0 9 * * *"));
  store("other", scheduled("other", "0 9 * * *"));
  auto all = follower();
  EXPECT_TRUE(all->start({}));
  EXPECT_EQ(applied, (std::vector<std::string>{"42 -> 0 9 * * *", "other -> 0 9 * * *"}));

  // A daemon started for one workflow follows that file only.
  applied.clear();
  // This follower only follows "other", so the new "added" file never reaches the callback.
  auto one = follower("other");
  EXPECT_FALSE(one->start({{"other", "0 9 * * *"}}));
  store("added", scheduled("added", "0 9 * * *"));
  store("other", scheduled("other", "0 7 * * *"));
  EXPECT_TRUE(one->rescan());
  EXPECT_EQ(applied, std::vector<std::string>{"other -> 0 7 * * *"});
}

// Two files that name one workflow: the file named after it wins, as the engine loads that one.
TEST_F(WorkflowFolderFollowerTest, TheFileNamedAfterAWorkflowDecidesItsJob) {
  store("backup", scheduled("backup", "0 1 * * *"));
  store("backup-copy", scheduled("backup", "0 2 * * *"));
  auto follow = follower();
  follow->start({});
  EXPECT_EQ(follow->jobs().at("backup"), "0 1 * * *");
  // Once backup.json is gone, the only file naming "backup" is backup-copy.json, and its cron
  // takes over at the next rescan.
  fs::remove(folder() / "backup.json");
  follow->rescan();
  EXPECT_EQ(follow->jobs().at("backup"), "0 2 * * *");
}

TEST_F(WorkflowFolderFollowerTest, InotifySeesAChangeSoon) {
  // With a one-hour rescan interval, only inotify (third option true) can report the new file
  // within the ten-second deadline.
  auto follow = follower(std::nullopt, {std::chrono::hours(1), 20ms, true});
  ASSERT_GE(follow->event_fd(), 0);
  follow->start({});
  store("fresh", scheduled("fresh", "0 9 * * *"));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (applied.empty() && std::chrono::steady_clock::now() < deadline) {
    pollfd waiting{follow->event_fd(), POLLIN, 0};
    ::poll(&waiting, 1, static_cast<int>(std::min(follow->time_to_next_poll(), 1000ms).count()));
    follow->poll();
  }
  EXPECT_EQ(applied, std::vector<std::string>{"fresh -> 0 9 * * *"});
}

TEST_F(WorkflowFolderFollowerTest, WithoutInotifyTheRescanIntervalFindsChanges) {
  auto follow = follower(std::nullopt, {200ms, 20ms, false});
  // When inotify is turned off there is no descriptor to wait on, so event_fd reports -1.
  EXPECT_EQ(follow->event_fd(), -1);
  follow->start({});
  store("fresh", scheduled("fresh", "0 9 * * *"));
  EXPECT_FALSE(follow->poll());  // the interval has not passed
  // Sleeping for time_to_next_poll lets the 200 ms rescan interval pass, so the next poll rescans
  // and finds the file.
  std::this_thread::sleep_for(follow->time_to_next_poll());
  EXPECT_TRUE(follow->poll());
  EXPECT_EQ(applied, std::vector<std::string>{"fresh -> 0 9 * * *"});
}

}  // namespace
}  // namespace pavix
