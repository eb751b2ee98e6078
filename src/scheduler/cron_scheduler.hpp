// The cron scheduler: jobs by id, each with a cron expression and a function; a timer thread
// that hands due jobs to a small pool of worker threads; events when a job has run or failed.
//
// - Adding a job under an id that exists replaces the existing job.
// - A job never overlaps itself: a firing that comes while its previous run still goes on is
//   skipped (logged, and counted in the job's info).
// - Firings missed while the machine slept (or the clock jumped forward) run once when the
//   scheduler notices, not once per missed tick, and the log says so.
// - shutdown() drops firings that have not started and waits for the running ones.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "scheduler/cron_expression.hpp"

namespace pavix {

// Where the scheduler reads the time. The system clock in the daemon; tests substitute their
// own.
class SchedulerClock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  virtual ~SchedulerClock() = default;
  virtual TimePoint now() const = 0;
  // The real time to wait until this clock shows `when` (zero or less when it already does).
  virtual std::chrono::nanoseconds real_time_until(TimePoint when) const = 0;
};

class SystemSchedulerClock : public SchedulerClock {
 public:
  TimePoint now() const override { return std::chrono::system_clock::now(); }
  std::chrono::nanoseconds real_time_until(TimePoint when) const override { return when - now(); }
};

// Time that starts at the real time of its making and then runs `factor` times faster.
class FastSchedulerClock : public SchedulerClock {
 public:
  explicit FastSchedulerClock(double factor);
  TimePoint now() const override;
  std::chrono::nanoseconds real_time_until(TimePoint when) const override;

 private:
  TimePoint origin_;
  double factor_;
};

struct CronJobInfo {
  std::string id;
  std::string name;
  std::optional<std::chrono::system_clock::time_point> next_run;
  // Firings skipped because the job's previous run was still going, and when the last of them
  // was due.
  std::size_t skipped_firings = 0;
  std::optional<std::chrono::system_clock::time_point> last_skipped;
};

// A job has run: `failed` with the error when its function threw.
struct CronJobEvent {
  std::string job_id;
  bool failed = false;
  std::string error;
};

class CronScheduler {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  using JobFunction = std::function<void()>;
  using Listener = std::function<void(const CronJobEvent&)>;

  struct Options {
    std::size_t workers = 4;
    // The longest real pause between two looks at the clock, so that a suspend or a change
    // of the clock is noticed within this time.
    std::chrono::milliseconds max_wait{1000};
  };

  explicit CronScheduler(std::shared_ptr<SchedulerClock> clock = nullptr);
  CronScheduler(std::shared_ptr<SchedulerClock> clock, Options options);
  ~CronScheduler();
  CronScheduler(const CronScheduler&) = delete;
  CronScheduler& operator=(const CronScheduler&) = delete;

  // Adds the job, or replaces the job with that id (a run of the old one that is going on
  // still counts as this job's run, so the two never overlap; its skipped firings stay counted).
  void add_job(const std::string& id, const std::string& name, const CronExpression& trigger,
               JobFunction function);

  // Removes the job; false when there is none of that id. A run of it that is going on
  // finishes undisturbed; a firing of it that waits for a worker is dropped.
  bool remove_job(const std::string& id);

  // Called on a worker thread after each run. Add listeners before start().
  void add_listener(Listener listener);

  // Starts the worker threads and the timer thread. Does nothing when already started or
  // after shutdown.
  void start();
  bool running() const;

  // Jobs ordered by their next run (jobs without one last), then by when they were added.
  std::vector<CronJobInfo> jobs() const;

  // Hands every due job to the workers now; returns the earliest next run, if any. The timer
  // thread calls this; tests with their own clock call it directly.
  std::optional<TimePoint> run_pending();

  // Waits until no firing is queued or running.
  void wait_idle();

  // Stops the timer, drops queued firings and waits for the running ones to end.
  void shutdown();

 private:
  struct Job {
    std::string id;
    std::string name;
    CronExpression trigger;
    JobFunction function;
    std::optional<TimePoint> next_run;
    std::uint64_t order = 0;
    std::size_t skipped = 0;
    std::optional<TimePoint> last_skipped;
  };
  struct Task {
    std::string job_id;
    JobFunction function;
  };

  void timer_loop();
  void worker_loop();
  void run_task(Task& task);

  std::shared_ptr<SchedulerClock> clock_;
  Options options_;

  mutable std::mutex mutex_;
  std::condition_variable timer_wake_;
  std::condition_variable work_ready_;
  std::condition_variable idle_;
  std::vector<Job> jobs_;
  std::vector<std::string> running_ids_;  // jobs queued or running
  std::deque<Task> queue_;
  std::size_t active_ = 0;
  std::uint64_t next_order_ = 0;
  std::optional<TimePoint> last_look_;
  bool started_ = false;
  bool stopping_ = false;
  std::vector<Listener> listeners_;
  std::thread timer_;
  std::vector<std::thread> workers_;
};

}  // namespace pavix
