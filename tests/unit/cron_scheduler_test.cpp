/*
 * Drives CronScheduler through a ManualClock, so time moves only when a test sets it. The tests
 * check firing, replacing and removing jobs, skipping overlapping runs, catching up after a
 * suspend, a clock set back, listener events and shutdown. Each test adds jobs and calls start. It
 * then sets the clock, calls run_pending to hand due firings to the workers, and calls wait_idle
 * to wait for them. Gate holds a job inside its run so the test can act while that run is still
 * going. The last two tests cover the process-wide stop and the per-run RunStop that RunStopScope
 * binds to one thread.
 */
#include "scheduler/cron_scheduler.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "engine/stop_flag.hpp"
#include "storage/logger.hpp"
#include "support/temp_home.hpp"

namespace pavix {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::system_clock::time_point;

// Scheduler time that moves only when the test says so.
class ManualClock : public SchedulerClock {
 public:
  TimePoint now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  // Always one hour, whatever the target, so any real wait based on it outlasts a test; these
  // tests move time with set instead.
  std::chrono::nanoseconds real_time_until(TimePoint) const override {
    return std::chrono::hours(1);
  }
  void set(TimePoint t) {
    std::lock_guard lock(mutex_);
    now_ = t;
  }

 private:
  // Mutable so the const now() can lock it. now() and set() may be called from different threads.
  mutable std::mutex mutex_;
  TimePoint now_;
};

// A gate a job waits at until the test opens it.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    // Notifies after the lock is released. Because open_ is only set under the lock, a waiter
    // testing the predicate cannot miss the change.
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wakeups and a gate that was opened before wait was called.
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// 2024-01-01 (a Monday) at hh:mm UTC.
TimePoint utc(int hour, int minute, int day = 1) {
  std::tm tm{};
  // 124 years after 1900 is 2024. tm_mon stays 0 from the zero initialiser, which is January, and
  // timegm reads the fields as UTC.
  tm.tm_year = 124;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  return std::chrono::system_clock::from_time_t(::timegm(&tm));
}

class CronSchedulerTest : public ::testing::Test {
 protected:
  // TZ becomes UTC0, so any local-time reading, such as the times in log lines, matches the UTC
  // times that utc() builds. The previous value is kept so the destructor can restore it.
  CronSchedulerTest() {
    if (const char* tz = std::getenv("TZ")) previous_tz_ = tz;
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    // Runs in the constructor body, after the member home has been built, so the logger is
    // reopened while that temporary home exists; log_text reads its file.
    logger().reopen_for_testing();
    clock->set(utc(10, 2));
  }
  // The destructor body runs before the members are destroyed, so the logger is reopened while the
  // temporary home is still there.
  ~CronSchedulerTest() override {
    logger().reopen_for_testing();
    if (previous_tz_) {
      ::setenv("TZ", previous_tz_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  std::string log_text() { return testing::read_text(home.pavix_dir() / "logs" / "pavix.log"); }

  // Moves the clock, hands out what is due and waits for it to finish.
  void advance_to(TimePoint t) {
    clock->set(t);
    scheduler.run_pending();
    scheduler.wait_idle();
  }

  testing::TempHome home;
  std::optional<std::string> previous_tz_;
  // Declared before scheduler, because the scheduler's initialiser takes this pointer. The
  // scheduler is declared last, so it is destroyed first.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  // Two workers; the tests that need one run at a time build their own one_worker scheduler with
  // 1.
  CronScheduler scheduler{clock, CronScheduler::Options{2, std::chrono::hours(1)}};
};

TEST_F(CronSchedulerTest, FiresWhenDueAndOnlyOncePerTick) {
  std::atomic<int> runs{0};
  scheduler.add_job("a", "Job A", CronExpression::parse("*/5 * * * *"), [&] { ++runs; });
  scheduler.start();
  ASSERT_EQ(scheduler.jobs().at(0).next_run, utc(10, 5));

  advance_to(utc(10, 4));
  EXPECT_EQ(runs, 0);
  advance_to(utc(10, 5));
  EXPECT_EQ(runs, 1);
  // A second hand-out at the same instant fires nothing, because the 10:05 firing was used and
  // next_run already points to 10:10.
  advance_to(utc(10, 5));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(scheduler.jobs().at(0).next_run, utc(10, 10));
  advance_to(utc(10, 10));
  EXPECT_EQ(runs, 2);
}

TEST_F(CronSchedulerTest, AddingUnderAnExistingIdReplacesTheJob) {
  std::atomic<int> old_runs{0}, new_runs{0};
  scheduler.add_job("w_schedule", "Workflow: w", CronExpression::parse("0 9 * * MON"),
                    [&] { ++old_runs; });
  scheduler.add_job("other", "Other", CronExpression::parse("0 12 * * *"), [] {});
  scheduler.add_job("w_schedule", "Workflow: w", CronExpression::parse("*/10 * * * *"),
                    [&] { ++new_runs; });
  scheduler.start();

  auto jobs = scheduler.jobs();
  // Two entries, not three: the second add under "w_schedule" took the first one's place.
  ASSERT_EQ(jobs.size(), 2u);
  // Ordered by next run: the replaced job now comes first.
  EXPECT_EQ(jobs[0].id, "w_schedule");
  EXPECT_EQ(jobs[0].next_run, utc(10, 10));
  EXPECT_EQ(jobs[1].id, "other");

  advance_to(utc(10, 10));
  EXPECT_EQ(new_runs, 1);
  EXPECT_EQ(old_runs, 0);
}

// A removed job's run that is going on finishes undisturbed; a firing of it still waiting for a
// worker is dropped, and it fires no more.
TEST_F(CronSchedulerTest, RemovingAJobLetsItsRunningRunFinish) {
  // Only one worker, so at 10:05 "queued" must wait while "slow" holds that worker at the gate.
  CronScheduler one_worker{clock, CronScheduler::Options{1, std::chrono::hours(1)}};
  Gate gate;
  std::atomic<bool> slow_started{false};
  std::atomic<int> slow_finished{0};
  std::atomic<int> queued_runs{0};
  one_worker.add_job("slow", "Slow", CronExpression::parse("*/5 * * * *"), [&] {
    slow_started = true;
    gate.wait();
    ++slow_finished;
  });
  one_worker.add_job("queued", "Queued", CronExpression::parse("*/5 * * * *"),
                     [&] { ++queued_runs; });
  one_worker.start();
  clock->set(utc(10, 5));
  one_worker.run_pending();
  while (!slow_started) std::this_thread::yield();

  // The yield loop above makes sure "slow" is already running before it is removed.
  EXPECT_TRUE(one_worker.remove_job("slow"));
  EXPECT_TRUE(one_worker.remove_job("queued"));  // waits behind "slow" for the one worker
  // The second removal finds nothing, so it returns false.
  EXPECT_FALSE(one_worker.remove_job("queued"));
  EXPECT_TRUE(one_worker.jobs().empty());
  gate.open();
  one_worker.wait_idle();
  EXPECT_EQ(slow_finished, 1);
  // The firing that was waiting for the worker was dropped, so it never ran.
  EXPECT_EQ(queued_runs, 0);

  clock->set(utc(10, 10));
  one_worker.run_pending();
  one_worker.wait_idle();
  // The removed job does not fire at 10:10, so the count stays at 1.
  EXPECT_EQ(slow_finished, 1);
  // The id is free again, and the new job is not held back by the old one's run.
  one_worker.add_job("slow", "Slow", CronExpression::parse("*/5 * * * *"),
                     [&] { ++slow_finished; });
  clock->set(utc(10, 15));
  one_worker.run_pending();
  one_worker.wait_idle();
  EXPECT_EQ(slow_finished, 2);
}

// The 10:05 run blocks at the gate, so the firings due at 10:10 and 10:15 find that run still
// going and are skipped.
TEST_F(CronSchedulerTest, AFiringDuringTheSameJobsRunIsSkippedAndLogged) {
  Gate gate;
  std::atomic<int> started{0};
  scheduler.add_job("slow", "Slow", CronExpression::parse("*/5 * * * *"), [&] {
    ++started;
    gate.wait();
  });
  scheduler.start();

  clock->set(utc(10, 5));
  scheduler.run_pending();
  clock->set(utc(10, 10));
  scheduler.run_pending();  // the first run still waits at the gate
  clock->set(utc(10, 15));
  scheduler.run_pending();
  // Replacing the job (its workflow edited) keeps the count.
  scheduler.add_job("slow", "Slow", CronExpression::parse("*/5 * * * *"), [&] { ++started; });
  gate.open();
  scheduler.wait_idle();
  // Still 1: the replacement's function did not run, because its firings were skipped while the
  // first run held the gate.
  EXPECT_EQ(started, 1);
  EXPECT_NE(log_text().find("Skipped run of job slow due at 2024-01-01T10:10:00: its previous "
                            "run is still going"),
            std::string::npos)
      << log_text();
  // Two skips, at 10:10 and 10:15. The replacement kept them, and last_skipped holds the later
  // one.
  EXPECT_EQ(scheduler.jobs().at(0).skipped_firings, 2u);
  EXPECT_EQ(scheduler.jobs().at(0).last_skipped, utc(10, 15));

  advance_to(utc(10, 20));
  // At 10:20 nothing is running, so the replacement's function runs and the skip count stays at 2.
  EXPECT_EQ(started, 2);
  EXPECT_EQ(scheduler.jobs().at(0).skipped_firings, 2u);
}

TEST_F(CronSchedulerTest, MissedFiringsAfterASuspendRunOnce) {
  std::atomic<int> runs{0};
  scheduler.add_job("a", "A", CronExpression::parse("*/5 * * * *"), [&] { ++runs; });
  scheduler.add_job("daily", "Daily", CronExpression::parse("0 9 * * *"), [&] { ++runs; });
  scheduler.start();
  advance_to(utc(10, 5));
  ASSERT_EQ(runs, 1);

  // The machine slept from 10:06 until 13:02 the next day.
  advance_to(utc(13, 2, 2));
  // "a" missed every five-minute tick from 10:10 on the 1st, and "daily" missed 09:00 on the 2nd.
  // Each one runs once, which adds 2 to the earlier 1.
  EXPECT_EQ(runs, 3);  // each job once, not once per missed tick
  std::string log = log_text();
  EXPECT_NE(log.find("Job a missed its run at 2024-01-01T10:10:00"), std::string::npos) << log;
  EXPECT_NE(log.find("running it once now"), std::string::npos);
  auto jobs = scheduler.jobs();
  // Next runs are counted from the new time, 13:02 on the 2nd. jobs() is sorted by next run, so
  // "a" at 13:05 comes before "daily" at 09:00 on the 3rd.
  EXPECT_EQ(jobs[0].next_run, utc(13, 5, 2));
  EXPECT_EQ(jobs[1].next_run, utc(9, 0, 3));
}

TEST_F(CronSchedulerTest, AClockSetBackCountsNextRunsFromTheNewTime) {
  std::atomic<int> runs{0};
  scheduler.add_job("a", "A", CronExpression::parse("0 * * * *"), [&] { ++runs; });
  scheduler.start();
  advance_to(utc(10, 30));
  clock->set(utc(8, 30));
  scheduler.run_pending();
  // Before this, next_run was 11:00, counted from 10:02. After the clock moved back to 08:30, it
  // is counted again and becomes 09:00.
  EXPECT_EQ(scheduler.jobs().at(0).next_run, utc(9, 0));
  advance_to(utc(9, 0));
  EXPECT_EQ(runs, 1);
}

TEST_F(CronSchedulerTest, ListenersHearSuccessAndFailure) {
  std::mutex mutex;
  std::vector<CronJobEvent> events;
  scheduler.add_listener([&](const CronJobEvent& e) {
    // Listeners may be called from worker threads, so the vector is guarded. It is read only after
    // wait_idle.
    std::lock_guard lock(mutex);
    events.push_back(e);
  });
  scheduler.add_job("good", "Good", CronExpression::parse("*/5 * * * *"), [] {});
  scheduler.add_job("bad", "Bad", CronExpression::parse("*/5 * * * *"),
                    [] { throw std::runtime_error("disk full"); });
  scheduler.start();
  advance_to(utc(10, 5));
  ASSERT_EQ(events.size(), 2u);
  for (const CronJobEvent& e : events) {
    if (e.job_id == "good") {
      EXPECT_FALSE(e.failed);
    } else {
      EXPECT_TRUE(e.failed);
      // The event carries the thrown exception's message.
      EXPECT_EQ(e.error, "disk full");
    }
  }
  // A failing job fires again at its next time.
  advance_to(utc(10, 10));
  // Both jobs fire again at 10:10, the failing one too, which adds two more events.
  EXPECT_EQ(events.size(), 4u);
}

TEST_F(CronSchedulerTest, ShutdownWaitsForRunningJobsAndDropsQueuedOnes) {
  CronScheduler one_worker{clock, CronScheduler::Options{1, std::chrono::hours(1)}};
  Gate gate;
  std::atomic<bool> first_finished{false};
  std::atomic<bool> second_ran{false};
  std::atomic<bool> first_started{false};
  one_worker.add_job("first", "First", CronExpression::parse("*/5 * * * *"), [&] {
    first_started = true;
    gate.wait();
    first_finished = true;
  });
  one_worker.add_job("second", "Second", CronExpression::parse("*/5 * * * *"),
                     [&] { second_ran = true; });
  one_worker.start();
  clock->set(utc(10, 5));
  one_worker.run_pending();
  while (!first_started) std::this_thread::yield();

  // Opens the gate 100ms later from another thread, so shutdown has to wait for the running job
  // while it is still blocked.
  std::thread opener([&] {
    std::this_thread::sleep_for(100ms);
    gate.open();
  });
  one_worker.shutdown();
  opener.join();
  EXPECT_TRUE(first_finished);
  // "second" was still waiting for the single worker, so shutdown dropped it.
  EXPECT_FALSE(second_ran);
  EXPECT_FALSE(one_worker.running());
}

TEST(StopFlag, WakesWaitersAndStaysSet) {
  reset_stop_for_testing();
  // No stop has been requested, so the wait runs its full 1ms and returns false.
  EXPECT_FALSE(wait_unless_stopped(1ms));
  std::thread waiter([] { EXPECT_TRUE(wait_unless_stopped(std::chrono::hours(1))); });
  std::this_thread::sleep_for(20ms);
  request_stop();
  waiter.join();
  EXPECT_TRUE(stop_requested());
  // The flag stays set, so even an hour-long wait returns at once.
  EXPECT_TRUE(wait_unless_stopped(std::chrono::hours(1)));
  reset_stop_for_testing();
  EXPECT_FALSE(stop_requested());
}

// A run's own stop reaches the thread that runs it, and no other: the daemon stops one job past
// its time limit while the others go on.
TEST(StopFlag, ARunsOwnStopReachesOnlyThatRun) {
  reset_stop_for_testing();
  auto slow = std::make_shared<RunStop>();
  auto other = std::make_shared<RunStop>();
  std::atomic<bool> slow_woke{false};
  std::thread slow_run([&] {
    RunStopScope scope(slow);
    EXPECT_EQ(current_run_stop(), slow);
    slow_woke = wait_unless_stopped(std::chrono::hours(1));
    EXPECT_TRUE(stop_requested());
  });
  std::thread other_run([&] {
    RunStopScope scope(other);
    // This thread's RunStop is never requested, so its wait times out after 300ms and returns
    // false.
    EXPECT_FALSE(wait_unless_stopped(300ms));
    EXPECT_FALSE(stop_requested());
  });
  std::this_thread::sleep_for(20ms);
  slow->request();
  slow_run.join();
  other_run.join();
  EXPECT_TRUE(slow_woke);
  // The main thread is in no RunStopScope, and only slow's own stop was requested, so nothing
  // reaches it.
  EXPECT_FALSE(stop_requested());  // this thread runs neither

  {
    // Scopes nest, and the one before comes back.
    RunStopScope outer(other);
    {
      RunStopScope inner(slow);
      // Inside the inner scope the thread sees slow's RunStop, which was requested above.
      EXPECT_TRUE(stop_requested());
    }
    EXPECT_FALSE(stop_requested());
    EXPECT_EQ(current_run_stop(), other);
  }
  // Once every scope has ended, the thread has no run stop.
  EXPECT_EQ(current_run_stop(), nullptr);

  // The process-wide stop reaches every run.
  std::thread any_run([&] {
    RunStopScope scope(other);
    EXPECT_TRUE(wait_unless_stopped(std::chrono::hours(1)));
  });
  std::this_thread::sleep_for(20ms);
  request_stop();
  any_run.join();
  // Clears the process-wide stop so later tests start unstopped.
  reset_stop_for_testing();
}

}  // namespace
}  // namespace pavix
