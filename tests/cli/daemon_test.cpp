// The scheduler daemon end to end: start-daemon, status and stop-daemon with the real binary.
// The daemons started here run with PAVIX_DAEMON_TIME_SCALE, so that an every-minute job fires
// twice a second; every daemon a test starts is killed when the test ends, pass or fail.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "storage/state_manager.hpp"
#include "support/cli_runner.hpp"
#include "support/eventually.hpp"
#include "support/fake_http_server.hpp"
#include "support/temp_home.hpp"
#include "support/text_checks.hpp"
#include "util/file_lock.hpp"
#include "util/json.hpp"
#include "util/process_runner.hpp"
#include "util/stored_json.hpp"

namespace pavix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_text;
using testing::run_pavix;

using testing::eventually;
using testing::has;

// Gone, or a zombie that no one has reaped yet.
bool process_gone(pid_t pid) {
  // Signal 0 is never delivered; kill only reports whether the id can be signalled, so a nonzero
  // result means no such process (or one this test may not signal). A zombie still passes this
  // check, hence the look at its state below.
  if (::kill(pid, 0) != 0) return true;
  // Within the daemon's signal handling, the stat line reads "pid (comm) state ...", so the state
  // letter sits two characters after the closing parenthesis.
  std::string stat = read_text(fmt::format("/proc/{}/stat", pid));
  // The last ')' is used because the command name may itself contain parentheses. For "1234
  // (pavix) Z 1", the parenthesis is at index 11 and index 13 holds 'Z'.
  std::size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

// The daemon processes (`start-daemon --foreground`, alive) whose HOME is `home`.
std::vector<pid_t> daemons_of(const fs::path& home) {
  // Both cmdline and environ separate their entries with NUL bytes, so matches are built with this
  // separator.
  const std::string nul(1, '\0');
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only numeric entries of /proc are processes; names such as "self" or "sys" are skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    try {
      const std::string cmdline = read_text(entry.path() / "cmdline");
      // Requiring "start-daemon" directly followed by "--foreground" as separate arguments keeps
      // the CLI calls that only ask for a background start out of the count.
      if (!has(cmdline, "start-daemon" + nul + "--foreground")) continue;
      // The leading NUL lets the first variable be matched like the others. With the NUL after the
      // path as well, HOME=/tmp/a cannot match a process whose HOME is /tmp/ab.
      const std::string environ = nul + read_text(entry.path() / "environ");
      // The name was checked to be all digits, so stol can only fail on overflow, and that lands
      // in the catch below.
      const pid_t pid = static_cast<pid_t>(std::stol(name));
      if (has(environ, nul + "HOME=" + home.string() + nul) && !process_gone(pid)) {
        found.push_back(pid);
      }
    } catch (const std::exception&) {
      // ended while we looked
    }
  }
  // Used to check that exactly one daemon runs per home, whatever the PID file says.
  return found;
}

// Each test gets its own TempHome, so daemons of different tests never share a PID file or lock.
// daemons_ collects every PID the PID file ever showed, for the cleanup in the destructor.
class DaemonTest : public ::testing::Test {
 protected:
  // The PID file is read once more first, because a daemon started in a thread, or one that
  // rewrote its file since the last CLI call, would otherwise be missed.
  ~DaemonTest() override {
    remember_daemon();
    // Only PIDs that are still alive and still run "start-daemon" get SIGKILL, so an id reused by
    // an unrelated process since the test saw it is left alone.
    for (pid_t pid : daemons_) {
      if (!process_gone(pid) &&
          has(read_text(fmt::format("/proc/{}/cmdline", pid)), "start-daemon")) {
        ::kill(pid, SIGKILL);
      }
    }
  }

  // The same paths the CLI prints in its start and status messages; the tests compare them against
  // the output verbatim.
  fs::path pid_file() const { return home.pavix_dir() / "daemon.pid"; }
  fs::path daemon_log() const { return home.pavix_dir() / "logs" / "daemon.log"; }
  std::string app_log() const { return read_text(home.pavix_dir() / "logs" / "pavix.log"); }

  // Writes a workflow named after `id` with the given triggers and one log_message action, in the
  // stored JSON form the CLI reads from the workflows folder.
  void write_workflow(const std::string& id, const Json& triggers) {
    testing::write_text(
        home.pavix_dir() / "workflows" / (id + ".json"),
        to_stored_json(Json{
            {"id", id},
            {"instruction", "test"},
            {"triggers", triggers},
            {"actions", Json::array({{{"type", "log_message"}, {"message", "tick of " + id}}})}}));
  }
  // A cron that matches every minute; under the time scale set in environment() it fires about
  // every half second of real time.
  static Json every_minute() {
    return Json::array({{{"type", "schedule"}, {"cron", "* * * * *"}}});
  }
  // Every minute, a download from a server that takes a minute to answer.
  void write_hanging_workflow(const std::string& id, const std::string& url) {
    // The download never finishes in time, because the tests that use this make the server delay
    // its answer by 60 real seconds.
    testing::write_text(home.pavix_dir() / "workflows" / (id + ".json"),
                        to_stored_json(Json{{"id", id},
                                            {"triggers", every_minute()},
                                            {"actions", Json::array({{{"type", "download_file"},
                                                                      {"url", url},
                                                                      {"output_file", "~/got.bin"},
                                                                      {"timeout", 600}}})}}));
  }

  // A scale of 120 makes one real second stand for two minutes of the daemon's clock, so 500 ms is
  // one cron minute. The templates folder is pointed into the temporary home for the template
  // test.
  std::vector<std::string> environment() const {
    return {"PAVIX_DAEMON_TIME_SCALE=120",
            "PAVIX_TEMPLATES_DIR=" + (home.path() / "templates").string()};
  }
  testing::CliRun pavix(const std::vector<std::string>& args, const std::string& input = "") {
    // Runs the real binary with `home` as HOME, feeding `input` on stdin.
    testing::CliRun run = run_pavix(home.path(), args, input, environment());
    // Recording the daemon after every call means a daemon started by any command is killed at
    // teardown, even if its PID file later goes.
    remember_daemon();
    return run;
  }

  void remember_daemon() {
    // A set keeps repeated sightings of the same daemon to one entry; non-positive ids from a
    // missing or unreadable file are ignored.
    if (pid_t pid = daemon_pid(); pid > 0) daemons_.insert(pid);
  }
  // The id in the PID file; -1 when there is none.
  pid_t daemon_pid() {
    // Contents such as "abc" make stol throw, which ends as -1. Leading digits followed by a
    // newline still parse.
    try {
      return static_cast<pid_t>(std::stol(read_text(pid_file())));
    } catch (const std::exception&) {
      return -1;
    }
  }

  // Counts the entries of execution_history in the workflow's state file. A file that is missing
  // (no run yet) or unreadable counts as zero runs.
  std::size_t runs_recorded(const std::string& id) {
    try {
      Json state = read_json_file(home.pavix_dir() / "state" / (id + "_state.json"));
      return state.value("execution_history", Json::array()).size();
    } catch (const std::exception&) {
      return 0;
    }
  }

  // Owns the temporary home that HOME points to for every CLI run here.
  testing::TempHome home;
  std::set<pid_t> daemons_;
};

TEST_F(DaemonTest, BackgroundDaemonRunsTheScheduleShowsItsJobsAndStops) {
  write_workflow("tick", every_minute());
  // Without --foreground, the command returns once the daemon is up and prints where its PID file
  // and log are.
  auto start = pavix({"start-daemon"});
  ASSERT_EQ(start.exit_code, 0) << start.out << read_text(daemon_log());
  EXPECT_EQ(start.out, "✓ pavix daemon started\n  PID: " + pid_file().string() +
                           "\n  Logs: " + daemon_log().string() +
                           "\n\nDaemon running in background. Use 'pavix stop-daemon' to stop.\n");
  // The daemon wrote its PID file before the start command returned, so it can be read at once.
  const pid_t pid = daemon_pid();
  ASSERT_GT(pid, 0);

  // The job fires on the daemon's own worker threads and records its runs in the state file.
  ASSERT_TRUE(eventually([&] { return runs_recorded("tick") >= 2; })) << app_log();
  EXPECT_TRUE(has(app_log(), "Scheduler triggering workflow 'tick'"));
  EXPECT_TRUE(has(app_log(), "Scheduled execution of 'tick' completed successfully"));
  EXPECT_TRUE(has(app_log(), "Job tick_schedule executed successfully"));

  // The next-run time changes with the clock, so only the text around it is checked.
  auto status = pavix({"status"});
  EXPECT_EQ(status.exit_code, 0);
  EXPECT_TRUE(has(status.out,
                  "\n📊 pavix Daemon Status\n\nStatus: Running ✓\nScheduled jobs: 1\n"
                  "\nScheduled Workflows:\n  • Workflow: tick\n    Next run: "))
      << status.out;
  // The status shows the result of the last run in parentheses.
  EXPECT_TRUE(has(status.out, "(success)\n"));
  EXPECT_TRUE(has(status.out, "\nPID file: " + pid_file().string() +
                                  "\nLog file: " + daemon_log().string() + "\n\n"));

  // A second start while a daemon runs fails with exit code 1 and leaves the first daemon and its
  // PID file as they were.
  auto second = pavix({"start-daemon"});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.out,
            "Daemon is already running (PID file: " + pid_file().string() +
                ")\n  It picks up added, changed and removed workflows by itself: see 'pavix "
                "status'\n");
  EXPECT_EQ(daemon_pid(), pid);

  // It returns once the daemon has ended (a tick that was running finishes first).
  auto stop = pavix({"stop-daemon"});
  EXPECT_EQ(stop.exit_code, 0);
  // Both outputs are accepted, since whether a tick is mid-run at the moment of the stop depends
  // on timing.
  EXPECT_TRUE(
      stop.out == "pavix daemon stopped\n" ||
      stop.out ==
          "Waiting for the daemon to stop: still finishing 1 job...\npavix daemon stopped\n")
      << stop.out;
  // A clean stop removes the PID file, the status file and the lock file.
  EXPECT_FALSE(fs::exists(pid_file()));
  EXPECT_TRUE(process_gone(pid));
  EXPECT_FALSE(fs::exists(home.pavix_dir() / "daemon_status.json"));
  EXPECT_FALSE(fs::exists(home.pavix_dir() / "daemon.lock"));

  // The daemon log holds the daemon process's own output, which is why the foreground banner
  // appears in a background start.
  std::string out = read_text(daemon_log());
  EXPECT_TRUE(has(out, "✓ pavix daemon started\n  Scheduled 1 workflow(s)\n"));
  EXPECT_TRUE(has(out, "Running in foreground. Press Ctrl+C to stop.\n\n"));
  EXPECT_TRUE(has(out, "pavix daemon stopped\n"));
  // Signal 15 is SIGTERM: stop-daemon ends the daemon with a terminate signal.
  EXPECT_TRUE(has(app_log(), "Received signal 15, shutting down daemon..."));

  // No firing after the stop.
  const std::size_t runs = runs_recorded("tick");
  // One second is two minutes of the daemon's clock, so a daemon still scheduling would have fired
  // about twice in this time.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(runs_recorded("tick"), runs);
  auto after = pavix({"status"});
  // Once stopped, status reports the daemon as not running and still names the PID file path.
  EXPECT_TRUE(has(after.out, "Status: Not running\n\nPID file: ")) << after.out;
}

// The running daemon follows the workflows folder: a workflow imported, edited and deleted
// while it runs starts, changes and stops its job, with no restart.
TEST_F(DaemonTest, FollowsWorkflowsAddedChangedAndRemovedWhileItRuns) {
  write_workflow("tick", every_minute());
  // The PID is kept so the end of the test can show that the same daemon handled every change
  // without a restart.
  ASSERT_EQ(pavix({"start-daemon"}).exit_code, 0) << read_text(daemon_log());
  const pid_t pid = daemon_pid();

  // Added: `pavix import` stores the file as every command does (renamed into place).
  testing::write_text(
      home.path() / "added.json",
      to_stored_json(
          Json{{"id", "added"},
               {"triggers", every_minute()},
               {"actions", Json::array({{{"type", "log_message"}, {"message", "added"}}})}}));
  // The file is imported from outside the workflows folder, so the daemon sees it arrive through
  // the CLI's own write.
  ASSERT_EQ(pavix({"import", (home.path() / "added.json").string()}).exit_code, 0);
  // Two runs show the added workflow is really scheduled and firing, not just logged.
  ASSERT_TRUE(eventually([&] { return runs_recorded("added") >= 2; })) << app_log();
  EXPECT_TRUE(has(app_log(), "INFO - Workflow 'added' added to the schedule with cron: * * * * *"));
  auto status = pavix({"status"});
  EXPECT_TRUE(has(status.out, "Scheduled jobs: 2\n")) << status.out;
  EXPECT_TRUE(has(status.out, "  • Workflow: added\n")) << status.out;

  // Edited in place to once a year: it stops firing, and status shows the new next run.
  write_workflow("added", Json::array({{{"type", "schedule"}, {"cron", "0 0 1 1 *"}}}));
  // Rewriting the file through write_workflow replaces its schedule; the daemon logs the old and
  // the new cron.
  ASSERT_TRUE(eventually([&] {
    return has(app_log(),
               "Workflow 'added' changed: its schedule is now 0 0 1 1 * (was * * * * *)");
  })) << app_log();
  status = pavix({"status"});
  EXPECT_TRUE(has(status.out, "  • Workflow: added\n    Next run: ")) << status.out;
  // The cron "0 0 1 1 *" next matches midnight on the first of January, whatever the year.
  EXPECT_TRUE(has(status.out, "-01-01T00:00:00\n")) << status.out;
  const std::size_t runs = runs_recorded("added");
  std::this_thread::sleep_for(1500ms);  // three minutes of the daemon's clock
  EXPECT_EQ(runs_recorded("added"), runs);

  // A file that does not parse keeps its job.
  const fs::path tick = home.pavix_dir() / "workflows" / "tick.json";
  // The good text is kept so it can be written back, and tick keeps firing for the rest of the
  // test.
  const std::string good = read_text(tick);
  // Truncated JSON that cannot parse.
  testing::write_text(tick, "{ \"id\": ");
  ASSERT_TRUE(eventually([&] {
    return has(app_log(), "Cannot reload workflow file " + tick.string() + ": ");
  })) << app_log();
  EXPECT_TRUE(has(app_log(), "; its job stays as it was"));
  // The unreadable file did not drop the tick job from the status.
  EXPECT_TRUE(has(pavix({"status"}).out, "  • Workflow: tick\n"));
  testing::write_text(tick, good);

  // Deleted: its job goes, the other stays.
  ASSERT_EQ(pavix({"delete", "added"}, "yes\n").exit_code, 0);
  ASSERT_TRUE(eventually([&] {
    return has(app_log(), "Workflow 'added' was removed: its job is removed");
  })) << app_log();
  status = pavix({"status"});
  // Only tick is left, as the single scheduled job.
  EXPECT_TRUE(has(status.out, "Scheduled jobs: 1\n\nScheduled Workflows:\n  • Workflow: tick\n"))
      << status.out;
  EXPECT_FALSE(has(status.out, "Workflow: added"));

  // One daemon all along, and its own output tells the story too.
  EXPECT_EQ(daemon_pid(), pid);
  // The removal also shows in the daemon's own output, not just in the application log.
  EXPECT_TRUE(has(read_text(daemon_log()), "Workflow 'added' was removed: its job is removed\n"));
  EXPECT_EQ(pavix({"stop-daemon"}).exit_code, 0);
}

TEST_F(DaemonTest, StartWithoutAnyScheduleFailsAndPointsToTheLog) {
  // An empty trigger list means the only workflow has no schedule, so the daemon has nothing to
  // run and refuses to start.
  write_workflow("manual", Json::array());
  auto start = pavix({"start-daemon"});
  // The background start fails with exit code 1, leaves no PID file, and points to the daemon log
  // for the reason.
  EXPECT_EQ(start.exit_code, 1);
  EXPECT_EQ(start.out, "✗ Failed to start daemon. Check logs: " + daemon_log().string() + "\n");
  EXPECT_FALSE(fs::exists(pid_file()));
  EXPECT_TRUE(has(read_text(daemon_log()), "⚠️  No scheduled workflows found\n"));
  EXPECT_TRUE(has(app_log(), "WARNING - No workflows have schedules configured"));

  // Naming the workflow in the foreground gives the same refusal, this time printed directly along
  // with a hint for adding a schedule.
  auto named = pavix({"start-daemon", "manual", "--foreground"});
  EXPECT_EQ(named.exit_code, 1);
  EXPECT_TRUE(has(named.out,
                  "Starting daemon for workflow: manual\n⚠️  No scheduled workflows found\n"
                  "   Workflow 'manual' has no schedule configured\n"
                  "   Add a schedule with: pavix new \"your instruction\" or edit the workflow\n"))
      << named.out;
  EXPECT_FALSE(fs::exists(pid_file()));
}

TEST_F(DaemonTest, UnknownWorkflowOrTemplateIsRefused) {
  // Neither a workflow nor a template has that name, so the start is refused before any PID file
  // is written.
  auto start = pavix({"start-daemon", "nope", "--foreground"});
  EXPECT_EQ(start.exit_code, 1);
  EXPECT_EQ(start.out,
            "✗ Workflow or template 'nope' not found\n"
            "  Use 'pavix list' to see workflows or 'pavix templates' to see templates\n");
  EXPECT_FALSE(fs::exists(pid_file()));
  EXPECT_TRUE(has(app_log(), "ERROR - Workflow or template 'nope' not found"));
}

TEST_F(DaemonTest, ATemplateBecomesAStoredWorkflowWithItsDefaults) {
  // Template variables are written in braces in the workflow text; with none given on the command
  // line, the defaults hello and 3 are filled in, so the id becomes minutely-hello.
  testing::write_text(
      home.path() / "templates" / "minutely.json",
      to_stored_json(
          Json{{"name", "Minutely"},
               {"description", "Logs every minute"},
               {"variables", {{"word", "hello"}, {"count", 3}}},
               {"workflow",
                {{"id", "minutely-{word}"},
                 {"instruction", "say {word} {count} times"},
                 {"triggers", every_minute()},
                 {"actions", Json::array({{{"type", "log_message"}, {"message", "{word}"}}})}}}}));
  // Starting by template name creates and stores a workflow from the template, then runs the
  // daemon for that workflow.
  auto start = pavix({"start-daemon", "minutely"});
  ASSERT_EQ(start.exit_code, 0) << start.out << read_text(daemon_log());
  EXPECT_TRUE(has(read_text(daemon_log()),
                  "📚 Creating workflow from template 'minutely'...\n"
                  "Using default template variables:\n  word: hello\n  count: 3\n"
                  "✓ Created workflow: minutely-hello\n"
                  "Starting daemon for workflow: minutely-hello\n"));
  Json stored = read_json_file(home.pavix_dir() / "workflows" / "minutely-hello.json");
  // The placeholders in the instruction were replaced too, and the stored file shows the result.
  EXPECT_EQ(stored["instruction"], "say hello 3 times");
  EXPECT_TRUE(eventually([&] { return runs_recorded("minutely-hello") >= 1; }));
  EXPECT_EQ(pavix({"stop-daemon"}).exit_code, 0);
}

TEST_F(DaemonTest, InvalidTriggersAreSkippedAndTheLastValidScheduleIsInForce) {
  // weekly has two valid schedules; status later shows one job at 17:00, so the later trigger
  // replaces the earlier one.
  write_workflow("weekly", Json::array({{{"type", "schedule"}, {"cron", "0 9 * * MON"}},
                                        {{"type", "schedule"}, {"cron", "0 17 * * FRI"}}}));
  // Every trigger of broken is unusable: four cron fields, an hour of 25, a schedule without a
  // cron, and a type the scheduler does not know.
  write_workflow("broken", Json::array({{{"type", "schedule"}, {"cron", "0 9 * *"}},
                                        {{"type", "schedule"}, {"cron", "0 25 * * *"}},
                                        {{"type", "schedule"}},
                                        {{"type", "webhook"}}}));
  auto start = pavix({"start-daemon"});
  ASSERT_EQ(start.exit_code, 0) << read_text(daemon_log());
  // The daemon log counts two workflows, yet the status below lists one job, for weekly only.
  EXPECT_TRUE(has(read_text(daemon_log()), "  Scheduled 2 workflow(s)\n"));

  auto status = pavix({"status"});
  EXPECT_TRUE(has(status.out,
                  "Scheduled jobs: 1\n\nScheduled Workflows:\n  • Workflow: weekly\n"
                  "    Next run: "))
      << status.out;
  // A next run at 17:00 can only come from "0 17 * * FRI", not from the Monday 09:00 cron.
  EXPECT_TRUE(has(status.out, "T17:00:00\n")) << status.out;

  std::string log = app_log();
  EXPECT_TRUE(has(log, "ERROR - Invalid cron expression for 'broken': 0 9 * *"));
  // A cron with the right number of fields but an out-of-range value fails later, at scheduling,
  // with its own message.
  EXPECT_TRUE(has(log, "ERROR - Error scheduling workflow 'broken': invalid hour field '25'"));
  EXPECT_TRUE(has(log, "WARNING - Schedule trigger for 'broken' missing cron expression"));
  EXPECT_TRUE(has(log, "WARNING - Unknown trigger type 'webhook' for workflow 'broken'"));
  EXPECT_TRUE(has(log, "Scheduled workflow 'weekly' with cron: 0 17 * * FRI"));
  EXPECT_EQ(pavix({"stop-daemon"}).exit_code, 0);
}

TEST_F(DaemonTest, AWorkflowThatFailsToLoadAtFiringTimeIsLoggedAndTheDaemonGoesOn) {
  write_workflow("tick", every_minute());
  ASSERT_EQ(pavix({"start-daemon"}).exit_code, 0) << read_text(daemon_log());
  // One good run first shows that the workflow fires before its file is spoilt.
  ASSERT_TRUE(eventually([&] { return runs_recorded("tick") >= 1; }));

  const fs::path file = home.pavix_dir() / "workflows" / "tick.json";
  const std::string good = read_text(file);
  // The workflow is read again at each firing, so the broken file makes the next run fail, not the
  // daemon.
  testing::write_text(file, "{ not json");
  ASSERT_TRUE(eventually([&] {
    return has(app_log(), "Scheduled execution of 'tick' completed with status: failure");
  }));
  testing::write_text(file, good);
  const std::size_t runs = runs_recorded("tick");
  // Once the file is good again, firings succeed again and add runs.
  EXPECT_TRUE(eventually([&] { return runs_recorded("tick") > runs; }));
  // The daemon survived the failed run.
  EXPECT_FALSE(process_gone(daemon_pid()));
  EXPECT_EQ(pavix({"stop-daemon"}).exit_code, 0);
}

// A firing that finds its workflow running (a run by hand holds the run lock) is skipped and
// logged; the next firing runs as scheduled.
TEST_F(DaemonTest, AFiringWhoseWorkflowIsAlreadyRunningIsSkipped) {
  write_workflow("tick", every_minute());
  // This test process holds the workflow's run lock, as a run started by hand would.
  std::optional<FileLock> running = FileLock::try_acquire(StateManager::run_lock_file("tick"));
  ASSERT_TRUE(running);
  ASSERT_EQ(pavix({"start-daemon"}).exit_code, 0) << read_text(daemon_log());
  ASSERT_TRUE(eventually([&] {
    // The skip message names the holder of the lock, which is this test's own PID.
    return has(app_log(), fmt::format("Skipped scheduled run of 'tick': Workflow 'tick' is "
                                      "already running (pid {})",
                                      ::getpid()));
  })) << app_log();
  // No run may be recorded while the lock is held.
  EXPECT_EQ(runs_recorded("tick"), 0u);
  // Destroying the FileLock releases the run lock, so the next firing can go ahead.
  running.reset();
  EXPECT_TRUE(eventually([&] { return runs_recorded("tick") >= 1; })) << app_log();
  EXPECT_EQ(pavix({"stop-daemon"}).exit_code, 0);
}

TEST_F(DaemonTest, ForegroundDaemonStopsOnInterruptWithExitCodeZero) {
  write_workflow("tick", every_minute());
  // The foreground start blocks, so a second thread waits for the daemon's status file and then
  // sends SIGINT to the PID the file names.
  std::thread interrupter([&] {
    if (eventually([&] { return fs::exists(home.pavix_dir() / "daemon_status.json"); })) {
      ::kill(daemon_pid(), SIGINT);
    }
  });
  // Returns only after the interrupt has ended the foreground daemon.
  auto run = pavix({"start-daemon", "--foreground"});
  // The join comes before any check, so the thread never outlives the test's locals.
  interrupter.join();
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_TRUE(has(run.out, "✓ pavix daemon started\n  Scheduled 1 workflow(s)\n  PID: " +
                               pid_file().string() + "\n  Logs: " + daemon_log().string() +
                               "\n\nRunning in foreground. Press Ctrl+C to stop.\n\n"));
  EXPECT_TRUE(has(run.out, "pavix daemon stopped\n"));
  // An interrupt of the daemon counts as a normal stop, with exit code 0, not as a cancelled
  // command.
  EXPECT_FALSE(has(run.out, "Cancelled by user"));
  EXPECT_FALSE(fs::exists(pid_file()));
  EXPECT_TRUE(has(app_log(), "Received signal 2, shutting down daemon..."));
  EXPECT_TRUE(has(app_log(), "Scheduler stopped"));
}

TEST_F(DaemonTest, StalePidFilesAreCleanedAndNeverSignalled) {
  // A process that has ended.
  ProcessResult ended = run_process({"/bin/sh", "-c", "echo $$"});
  // Only the part before the newline is the id.
  const std::string dead_pid = ended.out.substr(0, ended.out.find('\n'));
  testing::write_text(pid_file(), dead_pid);
  auto status = pavix({"status"});
  EXPECT_EQ(status.exit_code, 0);
  EXPECT_TRUE(has(status.out, "Status: Not running\n"));
  // status finds no process behind the id and removes the PID file, logging that it did.
  EXPECT_FALSE(fs::exists(pid_file()));
  EXPECT_TRUE(has(app_log(), "INFO - Removed PID file"));

  // A live process that is not a daemon (this test) reused the id: it must not be signalled.
  testing::write_text(pid_file(), std::to_string(::getpid()));
  auto stop = pavix({"stop-daemon"});
  EXPECT_EQ(stop.exit_code, 0);
  EXPECT_EQ(stop.out, "pavix daemon stopped\n");
  EXPECT_FALSE(fs::exists(pid_file()));

  // Content that is no process id: not running, file left alone; "0" would mean a whole group.
  for (const char* content : {"abc", "0", "-1"}) {
    testing::write_text(pid_file(), content);
    auto garbage = pavix({"status"});
    EXPECT_TRUE(has(garbage.out, "Status: Not running\n")) << content;
    EXPECT_TRUE(fs::exists(pid_file())) << content;
  }
}

// However many starts come at the same moment, in the background or the foreground, exactly one
// daemon runs, and `stop-daemon` leaves none.
TEST_F(DaemonTest, StartsAtTheSameMomentLeaveExactlyOneDaemon) {
  write_workflow("tick", every_minute());
  const std::vector<std::string> background{"start-daemon"};
  const std::vector<std::string> foreground{"start-daemon", "--foreground"};
  // Two, four, and a mix of foreground and background starts launched together.
  const std::vector<std::vector<std::vector<std::string>>> cases{
      {background, background},
      {background, background, background, background},
      {foreground, background, foreground},
  };
  for (const auto& starts : cases) {
    // The trace names the case by its number of starts, so a failure shows which case it was.
    SCOPED_TRACE(starts.size());
    std::vector<testing::CliRun> runs(starts.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < starts.size(); ++i) {
      // Each thread writes only its own slot of runs, which was sized beforehand so it never grows
      // while the threads run.
      threads.emplace_back([&, i] { runs[i] = pavix(starts[i]); });
    }
    // A foreground winner runs on until it is stopped; everyone else has answered by then.
    ASSERT_TRUE(eventually([&] { return fs::exists(home.pavix_dir() / "daemon_status.json"); }))
        << read_text(daemon_log());
    // Losers have had time to fail and any second daemon to show, before the count.
    std::this_thread::sleep_for(1s);  // every loser has had its chance
    remember_daemon();
    // Counted from /proc rather than from the PID file, so a second daemon with its own file could
    // not hide.
    EXPECT_EQ(daemons_of(home.path()).size(), 1u);
    ASSERT_TRUE(has(pavix({"status"}).out, "Status: Running ✓\n"));

    // Stopping the daemon also ends a foreground winner, so joining the threads after this cannot
    // block.
    auto stop = pavix({"stop-daemon"});
    EXPECT_EQ(stop.exit_code, 0);
    EXPECT_TRUE(has(stop.out, "pavix daemon stopped\n")) << stop.out;
    EXPECT_TRUE(daemons_of(home.path()).empty());
    for (std::thread& thread : threads) thread.join();

    // Every start that did not win must have failed with exit code 1 and the already-running
    // message, and exactly one start won.
    std::size_t winners = 0;
    for (const testing::CliRun& run : runs) {
      if (run.exit_code == 0) {
        ++winners;
      } else {
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_TRUE(has(run.out, "Daemon is already running (PID file: " + pid_file().string()))
            << run.out;
      }
    }
    EXPECT_EQ(winners, 1u);
    // After each case nothing is left for the next: no PID file and no lock.
    EXPECT_FALSE(fs::exists(pid_file()));
    EXPECT_FALSE(fs::exists(home.pavix_dir() / "daemon.lock"));
  }
}

// The lock, not the PID file, says that a daemon runs: with its PID file removed or spoilt, the
// daemon is still seen, refuses a second start, puts the file back, and stops when asked.
TEST_F(DaemonTest, TheDaemonIsFoundWhateverBecameOfItsPidFile) {
  write_workflow("tick", every_minute());
  ASSERT_EQ(pavix({"start-daemon"}).exit_code, 0) << read_text(daemon_log());
  const pid_t pid = daemon_pid();
  ASSERT_GT(pid, 0);

  // Each spoiler damages the PID file a different way: removed, filled with text, or naming a live
  // process that is not the daemon.
  const std::vector<std::function<void()>> spoilers{
      [&] { fs::remove(pid_file()); },
      [&] { testing::write_text(pid_file(), "abc"); },
      [&] { testing::write_text(pid_file(), std::to_string(::getpid())); },
  };
  for (std::size_t i = 0; i < spoilers.size(); ++i) {
    SCOPED_TRACE(i);
    spoilers[i]();
    auto status = pavix({"status"});
    EXPECT_TRUE(has(status.out, "Status: Running ✓\nScheduled jobs: 1\n")) << status.out;
    auto second = pavix({"start-daemon"});
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_TRUE(has(second.out, "Daemon is already running")) << second.out;
    // The daemon found in /proc is still the one started at the beginning.
    EXPECT_EQ(daemons_of(home.path()), std::vector<pid_t>{pid});
    // The daemon notices the change by itself and writes its own PID back, which it also logs.
    EXPECT_TRUE(eventually([&] { return daemon_pid() == pid; }));
  }
  EXPECT_TRUE(has(app_log(), "The PID file was removed or changed; written PID to"));

  // With the PID file gone, stop-daemon must still find and end the daemon.
  fs::remove(pid_file());
  auto stop = pavix({"stop-daemon"});
  EXPECT_EQ(stop.exit_code, 0);
  EXPECT_TRUE(has(stop.out, "pavix daemon stopped\n")) << stop.out;
  // The process really ended, not just its file.
  EXPECT_TRUE(process_gone(pid));
  EXPECT_TRUE(has(pavix({"status"}).out, "Status: Not running\n"));
}

// A run past its time limit is asked to stop, through its own stop request: the log says so,
// the other workflow keeps firing, and status shows the runs going on and the skipped firings.
TEST_F(DaemonTest, ARunPastItsTimeLimitIsStoppedAndTheOthersGoOn) {
  testing::FakeHttpServer server;
  // The server answers only after 60 real seconds, far beyond the time limit of one real second.
  server.reply("GET", "/slow", testing::FakeReply::text("late").delayed(60s));
  write_hanging_workflow("hang", server.url("/slow"));
  write_workflow("tick", every_minute());
  // Two minutes of the daemon's clock: one second here.
  testing::write_text(home.pavix_dir() / "config.json", R"({"daemon_job_timeout_minutes": 2})");

  // tick and hang both fire each minute of the daemon's clock.
  ASSERT_EQ(pavix({"start-daemon"}).exit_code, 0) << read_text(daemon_log());
  ASSERT_TRUE(eventually([&] {
    return has(app_log(),
               "WARNING - Job hang_schedule has run past its time limit of 2 minutes; "
               "asking it to stop");
  })) << app_log();
  // The hung run ends once it has been asked to stop, and its scheduled execution is logged as a
  // failure.
  ASSERT_TRUE(eventually([&] {
    return has(app_log(),
               "WARNING - Scheduled execution of 'hang' ended after it was stopped at its time "
               "limit of 2 minutes");
  })) << app_log();
  EXPECT_TRUE(has(app_log(), "Scheduled execution of 'hang' completed with status: failure"));
  EXPECT_TRUE(has(read_text(daemon_log()),
                  "Job hang_schedule has run past its time limit of 2 minutes; asking it to "
                  "stop\n"));
  // Only that run was stopped.
  const std::size_t ticks = runs_recorded("tick");
  // Two more tick runs after the stop show the time limit touched only the hang run.
  EXPECT_TRUE(eventually([&] { return runs_recorded("tick") >= ticks + 2; }));

  testing::CliRun status;
  // The status is polled until the hang run, its start time and its skipped firings appear; later
  // firings of hang are skipped while an earlier run still goes. The last output is kept for the
  // failure message.
  EXPECT_TRUE(eventually([&] {
    status = pavix({"status"});
    return has(status.out, "\nRunning Now:\n") && has(status.out, "  • Workflow: hang, since ") &&
           has(status.out, "    Skipped firings: ");
  })) << status.out;
  // The skip count comes with the reason and the time the last skipped firing was due.
  EXPECT_TRUE(has(status.out, "(its previous run was still going; the last was due at "))
      << status.out;
  EXPECT_EQ(pavix({"stop-daemon"}).exit_code, 0);
}

// stop-daemon asks the daemon to stop, says what it still finishes, and returns only once the
// process has ended.
TEST_F(DaemonTest, StopWaitsForTheDaemonToEndAndSaysWhatItFinishes) {
  testing::FakeHttpServer server;
  server.reply("GET", "/slow", testing::FakeReply::text("late").delayed(60s));
  write_hanging_workflow("hang", server.url("/slow"));
  ASSERT_EQ(pavix({"start-daemon"}).exit_code, 0) << read_text(daemon_log());
  const pid_t pid = daemon_pid();
  // A request reaching the server means the hanging run is under way before status and stop are
  // called.
  ASSERT_TRUE(eventually([&] { return !server.requests().empty(); }));
  auto status = pavix({"status"});
  EXPECT_TRUE(has(status.out, "  • Workflow: hang, since ")) << status.out;
  // With no config file, the status shows a time limit of 120 minutes.
  EXPECT_TRUE(has(status.out, "(time limit: 120 minutes)\n")) << status.out;

  auto stop = pavix({"stop-daemon"});
  EXPECT_EQ(stop.exit_code, 0);
  // The run is still waiting on the server, so the stop prints one job to finish before reporting
  // that the daemon stopped.
  EXPECT_EQ(stop.out,
            "Waiting for the daemon to stop: still finishing 1 job...\n"
            "pavix daemon stopped\n");
  // stop-daemon returned only after the daemon process had ended.
  EXPECT_TRUE(process_gone(pid));
  EXPECT_TRUE(has(app_log(), "Still finishing 1 job before stopping"));
  EXPECT_TRUE(has(read_text(daemon_log()), "Still finishing 1 job before stopping...\n"));
  EXPECT_FALSE(fs::exists(pid_file()));
  EXPECT_TRUE(has(pavix({"status"}).out, "Status: Not running\n"));
}

TEST_F(DaemonTest, StopWithoutADaemonStillReportsStopped) {
  // With no daemon and no PID file, stop-daemon has nothing to do and still reports success with
  // exit code 0.
  auto stop = pavix({"stop-daemon"});
  EXPECT_EQ(stop.exit_code, 0);
  EXPECT_EQ(stop.out, "pavix daemon stopped\n");
}

}  // namespace
}  // namespace pavix
