/*
 * Runs cron jobs on one timer thread and a pool of worker threads, which share a single mutex
 * guarding jobs_, queue_, running_ids_ and the flags. The timer thread calls run_pending again and
 * again. Each call moves due jobs into queue_ as Tasks and reserves their ids in running_ids_, and
 * the thread then sleeps until the earliest next run or max_wait. Workers pop Tasks and run them
 * outside the lock through run_task, which informs the listeners, then release the id and wake
 * wait_idle. FastSchedulerClock scales elapsed real time so that schedules can run quickly.
 */
#include "scheduler/cron_scheduler.hpp"

#include <algorithm>

#include "storage/logger.hpp"
#include "util/time_text.hpp"

namespace pavix {

using std::chrono::duration_cast;
using std::chrono::nanoseconds;

// A factor of zero or less becomes 1.0, so real_time_until never divides by zero or flips sign.
FastSchedulerClock::FastSchedulerClock(double factor)
    : origin_(std::chrono::system_clock::now()), factor_(factor > 0 ? factor : 1.0) {}

// Example: factor 60 and two real seconds since construction give origin_ plus 120 seconds.
SchedulerClock::TimePoint FastSchedulerClock::now() const {
  auto real = std::chrono::system_clock::now() - origin_;
  return origin_ +
         duration_cast<std::chrono::system_clock::duration>(
             std::chrono::duration<double, std::nano>(
                 static_cast<double>(duration_cast<nanoseconds>(real).count()) * factor_));
}

nanoseconds FastSchedulerClock::real_time_until(TimePoint when) const {
  auto left = duration_cast<nanoseconds>(when - now());
  // The inverse of now(): 120 clock seconds ahead at factor 60 is two real seconds.
  return nanoseconds(static_cast<std::int64_t>(static_cast<double>(left.count()) / factor_));
}

CronScheduler::CronScheduler(std::shared_ptr<SchedulerClock> clock)
    : CronScheduler(std::move(clock), Options{}) {}

CronScheduler::CronScheduler(std::shared_ptr<SchedulerClock> clock, Options options)
    : clock_(clock ? std::move(clock) : std::make_shared<SystemSchedulerClock>()),
      options_(options) {
  // With no worker, queued firings would never run and wait_idle would never return.
  if (options_.workers == 0) options_.workers = 1;
}

CronScheduler::~CronScheduler() {
  shutdown();
}

void CronScheduler::add_job(const std::string& id, const std::string& name,
                            const CronExpression& trigger, JobFunction function) {
  {
    std::lock_guard lock(mutex_);
    // next_run is counted from now, so a job added just after a firing time waits for the next
    // one.
    Job job{id, name, trigger, std::move(function), trigger.next_after(clock_->now()), 0, 0, {}};
    auto existing =
        std::find_if(jobs_.begin(), jobs_.end(), [&](const Job& j) { return j.id == id; });
    if (existing != jobs_.end()) {
      // Keeping order keeps the job's place among equal next runs in jobs(); running_ids_ is keyed
      // by id, so a run of the replaced job still blocks this one.
      job.order = existing->order;
      job.skipped = existing->skipped;
      job.last_skipped = existing->last_skipped;
      *existing = std::move(job);
    } else {
      job.order = next_order_++;
      jobs_.push_back(std::move(job));
    }
  }
  // The timer may be sleeping toward a later time; waking it lets run_pending take the new job
  // into account.
  timer_wake_.notify_all();
}

bool CronScheduler::remove_job(const std::string& id) {
  {
    std::lock_guard lock(mutex_);
    auto job = std::find_if(jobs_.begin(), jobs_.end(), [&](const Job& j) { return j.id == id; });
    if (job == jobs_.end()) return false;
    jobs_.erase(job);
    // run_pending queues an id only when it is absent from running_ids_, so at most one Task per
    // id waits here. The reserved id leaves with it, while a Task a worker already took keeps its
    // id until the worker ends.
    const auto queued = std::find_if(queue_.begin(), queue_.end(),
                                     [&](const Task& task) { return task.job_id == id; });
    if (queued == queue_.end()) return true;
    queue_.erase(queued);
    running_ids_.erase(std::find(running_ids_.begin(), running_ids_.end(), id));
  }
  // Dropping the queued Task may have emptied the queue, which wait_idle waits for.
  idle_.notify_all();
  return true;
}

void CronScheduler::add_listener(Listener listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

void CronScheduler::start() {
  std::lock_guard lock(mutex_);
  // stopping_ is never cleared, so a scheduler that was shut down cannot start again.
  if (started_ || stopping_) return;
  started_ = true;
  for (std::size_t i = 0; i < options_.workers; ++i)
    workers_.emplace_back([this] { worker_loop(); });
  timer_ = std::thread([this] { timer_loop(); });
}

bool CronScheduler::running() const {
  std::lock_guard lock(mutex_);
  return started_ && !stopping_;
}

std::vector<CronJobInfo> CronScheduler::jobs() const {
  std::vector<const Job*> ordered;
  std::lock_guard lock(mutex_);
  for (const Job& job : jobs_) ordered.push_back(&job);
  // Jobs with a next run come first, by time; ties, and jobs without one, go by insertion order.
  std::stable_sort(ordered.begin(), ordered.end(), [](const Job* a, const Job* b) {
    if (a->next_run.has_value() != b->next_run.has_value()) return a->next_run.has_value();
    if (a->next_run && *a->next_run != *b->next_run) return *a->next_run < *b->next_run;
    return a->order < b->order;
  });
  std::vector<CronJobInfo> result;
  for (const Job* job : ordered) {
    result.push_back({job->id, job->name, job->next_run, job->skipped, job->last_skipped});
  }
  return result;
}

std::optional<CronScheduler::TimePoint> CronScheduler::run_pending() {
  std::optional<TimePoint> earliest;
  bool queued = false;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return std::nullopt;
    const TimePoint now = clock_->now();
    // A clock set back would leave every next run too far ahead: count again from now.
    if (last_look_ && now < *last_look_) {
      logger().info("The clock went back; next run times counted again from {}", iso_local(now));
      for (Job& job : jobs_) job.next_run = job.trigger.next_after(now);
    }
    last_look_ = now;

    for (Job& job : jobs_) {
      if (job.next_run && *job.next_run <= now) {
        const TimePoint due = *job.next_run;
        // If the firing after the due one is also past, at least one firing was missed.
        std::optional<TimePoint> following = job.trigger.next_after(due);
        if (following && *following <= now) {
          logger().warning(
              "Job {} missed its run at {} (the machine was asleep or the clock jumped); "
              "running it once now",
              job.id, iso_local(due));
        }
        // Counting from now rather than from due folds any number of missed firings into this one
        // run. Example: hourly at :00, asleep from 00:30 to 04:30: due is 01:00, it warns, queues
        // once and sets the next run to 05:00.
        job.next_run = job.trigger.next_after(now);
        // An id still in running_ids_ means the last firing is queued or running, so this one is
        // skipped and counted.
        if (std::find(running_ids_.begin(), running_ids_.end(), job.id) != running_ids_.end()) {
          logger().warning("Skipped run of job {} due at {}: its previous run is still going",
                           job.id, iso_local(due));
          ++job.skipped;
          job.last_skipped = due;
        } else {
          running_ids_.push_back(job.id);
          queue_.push_back({job.id, job.function});
          queued = true;
        }
      }
      if (job.next_run && (!earliest || *job.next_run < *earliest)) earliest = job.next_run;
    }
  }
  // Notified after the lock is released, so woken workers can take it at once.
  if (queued) work_ready_.notify_all();
  return earliest;
}

void CronScheduler::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return queue_.empty() && active_ == 0; });
}

void CronScheduler::shutdown() {
  std::vector<std::thread> workers;
  std::thread timer;
  {
    std::lock_guard lock(mutex_);
    // A second call, such as the destructor's after an explicit shutdown, returns at once.
    if (stopping_) return;
    stopping_ = true;
    // Dropped Tasks give back their reserved ids; the ids of running Tasks stay until their
    // workers end.
    for (const Task& task : queue_) {
      running_ids_.erase(std::remove(running_ids_.begin(), running_ids_.end(), task.job_id),
                         running_ids_.end());
    }
    queue_.clear();
    // The threads are moved out under the lock and joined after it is released, since the timer
    // and the workers need the mutex to see stopping_ and exit.
    workers.swap(workers_);
    timer.swap(timer_);
  }
  timer_wake_.notify_all();
  work_ready_.notify_all();
  idle_.notify_all();
  if (timer.joinable()) timer.join();
  // A worker inside run_task finishes its Task before it reaches the wait and returns.
  for (std::thread& worker : workers) worker.join();
}

void CronScheduler::timer_loop() {
  while (true) {
    std::optional<TimePoint> next = run_pending();
    std::unique_lock lock(mutex_);
    if (stopping_) return;
    nanoseconds wait = options_.max_wait;
    // The real pause is clamped between zero and max_wait, so a due time already past waits zero.
    if (next) wait = std::clamp(clock_->real_time_until(*next), nanoseconds(0), wait);
    // A wake by add_job or shutdown, or a spurious one, just runs the loop again; run_pending acts
    // only on jobs that are due.
    timer_wake_.wait_for(lock, wait);
    if (stopping_) return;
  }
}

void CronScheduler::worker_loop() {
  while (true) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
      // active_ rises under the same lock as the pop, so wait_idle never sees an empty queue and
      // zero active while a Task is in hand.
      ++active_;
    }
    // Run without the lock, so other jobs can be queued meanwhile and a job may call the
    // scheduler.
    run_task(task);
    {
      std::lock_guard lock(mutex_);
      --active_;
      running_ids_.erase(std::remove(running_ids_.begin(), running_ids_.end(), task.job_id),
                         running_ids_.end());
    }
    idle_.notify_all();
  }
}

void CronScheduler::run_task(Task& task) {
  CronJobEvent event{task.job_id, false, {}};
  try {
    task.function();
  } catch (const std::exception& e) {
    event.failed = true;
    event.error = e.what();
  } catch (...) {
    event.failed = true;
    event.error = "unknown error";
  }
  std::vector<Listener> listeners;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock and called without it.
    listeners = listeners_;
  }
  for (const Listener& listener : listeners) {
    try {
      // A listener's std::exception is logged, so the remaining listeners still run.
      listener(event);
    } catch (const std::exception& e) {
      logger().error("Job listener failed for {}: {}", task.job_id, e.what());
    }
  }
}

}  // namespace pavix
