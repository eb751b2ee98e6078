// The daemon's runs: each firing runs its workflow under a stop request of its own, with the
// time limit of the settings; what the daemon holds (its jobs, their last runs and skipped
// firings, the runs going on) is written to the status file that other processes read.
#include <fmt/format.h>
#include <unistd.h>

#include "config/config_store.hpp"
#include "engine/stop_flag.hpp"
#include "engine/workflow_engine.hpp"
#include "scheduler/cron_scheduler.hpp"
#include "scheduler/daemon.hpp"
#include "scheduler/workflow_folder_follower.hpp"
#include "storage/logger.hpp"
#include "util/file_io.hpp"
#include "util/json.hpp"
#include "util/stored_json.hpp"
#include "util/terminal.hpp"
#include "util/time_text.hpp"

namespace pavix {
namespace {

// Falls back to kDefaultDaemonJobTimeoutMinutes when the settings cannot be read, so a bad setting
// never leaves a run without a limit. An empty result means run_scheduled sets no deadline.
std::optional<double> time_limit_from_settings() {
  try {
    return get_daemon_job_time_limit();
  } catch (const std::exception& e) {
    logger().error("Cannot read the job time limit from the settings: {}", e.what());
    return kDefaultDaemonJobTimeoutMinutes;
  }
}

}  // namespace

// Plural by count: 1 gives "1 job"; 0 and 2 give "0 jobs" and "2 jobs".
std::string jobs_text(std::size_t count) {
  return fmt::format("{} job{}", count, count == 1 ? "" : "s");
}

std::string minutes_text(double minutes) {
  // {:g} drops trailing zeros: 30.0 gives "30 minutes", 1.0 gives "1 minute", 0.5 gives "0.5
  // minutes".
  return fmt::format("{:g} minute{}", minutes, minutes == 1 ? "" : "s");
}

void pavixDaemon::run_scheduled(const std::string& id) {
  // running_jobs_ and last_runs_ are keyed by this id, and jobs_record looks last_runs_ up by the
  // scheduler's job id.
  const std::string job_id = id + "_schedule";
  logger().info("Scheduler triggering workflow '{}'", id);
  const std::string started = iso_now();
  // A stop request of its own, so enforce_time_limits can stop this run without touching others.
  auto stop = std::make_shared<RunStop>();
  const std::optional<double> limit = time_limit_from_settings();
  {
    std::lock_guard lock(status_mutex_);
    RunningJob job{id, started, limit, std::nullopt, stop, false};
    if (limit) {
      // Fractional minutes on the scheduler clock: a limit of 1.5 puts the deadline 90 s from now.
      job.deadline =
          clock_->now() + std::chrono::duration_cast<SchedulerClock::TimePoint::duration>(
                              std::chrono::duration<double, std::ratio<60>>(*limit));
    }
    // Recorded and written out before the workflow starts, so the status file and
    // enforce_time_limits see the run while it goes on.
    running_jobs_[job_id] = std::move(job);
  }
  write_status_file_logged();

  std::string status;
  try {
    // The scope holds `stop` in place while execute_workflow runs, so a request made by
    // enforce_time_limits reaches this run.
    RunStopScope scope(stop);
    ExecutionResult result = engine_->execute_workflow(id, /*manual_trigger=*/false);
    status = status_name(result.status);
    if (result.refused) {
      // Already running (by hand, or a run that outlasted its interval), or its state cannot
      // be saved: this firing is skipped; the next one comes as scheduled.
      status = "skipped";
      logger().warning("Skipped scheduled run of '{}': {}", id,
                       result.error_message.value_or("not started"));
    } else if (result.status == ExecutionStatus::success) {
      logger().info("Scheduled execution of '{}' completed successfully", id);
    } else {
      logger().warning("Scheduled execution of '{}' completed with status: {}", id, status);
    }
  } catch (const std::exception& e) {
    // An exception is recorded as "failure", so last_runs_ gets an entry for every firing.
    status = "failure";
    logger().error_with_trace(fmt::format("Error in scheduled execution of '{}': {}", id, e.what()),
                              e);
  }

  bool stopped_at_limit = false;
  {
    std::lock_guard lock(status_mutex_);
    // Read under the same mutex that enforce_time_limits sets it under, before the entry is
    // erased.
    stopped_at_limit = running_jobs_[job_id].asked_to_stop;
    running_jobs_.erase(job_id);
    // The recorded time is when the run started, not when it ended.
    last_runs_[job_id] = {started, status};
  }
  // asked_to_stop is set only for runs with a deadline, which exists only when `limit` has a
  // value, so *limit is defined here.
  if (stopped_at_limit) {
    logger().warning(
        "Scheduled execution of '{}' ended after it was stopped at its time limit of {}", id,
        minutes_text(*limit));
  }
  write_status_file_logged();
}

std::optional<std::chrono::nanoseconds> pavixDaemon::enforce_time_limits() {
  // Returns how long the caller may wait before the nearest pending deadline; nothing when there
  // is no clock, the daemon is stopping, or no deadline is pending.
  if (!clock_ || stopping_) return std::nullopt;
  const SchedulerClock::TimePoint now = clock_->now();
  std::optional<SchedulerClock::TimePoint> next;
  std::vector<std::pair<std::string, double>> stopped;
  {
    std::lock_guard lock(status_mutex_);
    for (auto& [job_id, job] : running_jobs_) {
      // Runs already asked are skipped, so each is asked and logged once.
      if (!job.deadline || job.asked_to_stop) continue;
      if (*job.deadline <= now) {
        job.asked_to_stop = true;
        job.stop->request();
        // Collected under the lock and reported after it, so logging and printing never hold
        // status_mutex_.
        stopped.emplace_back(job_id, *job.limit_minutes);
      } else if (!next || *job.deadline < *next) {
        next = job.deadline;
      }
    }
  }
  for (const auto& [job_id, minutes] : stopped) {
    const std::string line =
        fmt::format("Job {} has run past its time limit of {}; asking it to stop", job_id,
                    minutes_text(minutes));
    logger().warning("{}", line);
    print_line(line);
  }
  if (!stopped.empty()) write_status_file_logged();
  if (!next) return std::nullopt;
  // Converts the scheduler-clock deadline into a real wait.
  return clock_->real_time_until(*next);
}

std::size_t pavixDaemon::running_job_count() {
  std::lock_guard lock(status_mutex_);
  return running_jobs_.size();
}

// Call with status_mutex_ held.
Json pavixDaemon::jobs_record() {
  Json jobs = Json::array();
  // One entry per scheduler job. next_run, last_run, last_status and last_skipped are null when
  // the value is missing.
  for (const CronJobInfo& job : scheduler_->jobs()) {
    Json entry = Json::object();
    entry["id"] = job.id;
    entry["name"] = job.name;
    entry["next_run"] = job.next_run ? Json(iso_local(*job.next_run)) : Json();
    auto last = last_runs_.find(job.id);
    entry["last_run"] = last != last_runs_.end() ? Json(last->second.at) : Json();
    entry["last_status"] = last != last_runs_.end() ? Json(last->second.status) : Json();
    entry["skipped_firings"] = job.skipped_firings;
    entry["last_skipped"] = job.last_skipped ? Json(iso_local(*job.last_skipped)) : Json();
    jobs.push_back(std::move(entry));
  }
  return jobs;
}

// Call with status_mutex_ held.
Json pavixDaemon::running_jobs_record() {
  Json running = Json::array();
  for (const auto& [job_id, job] : running_jobs_) {
    Json entry = Json::object();
    entry["id"] = job_id;
    entry["workflow"] = job.workflow_id;
    entry["started_at"] = job.started_at;
    entry["time_limit_minutes"] = job.limit_minutes ? Json(*job.limit_minutes) : Json();
    entry["asked_to_stop"] = job.asked_to_stop;
    running.push_back(std::move(entry));
  }
  return running;
}

void pavixDaemon::write_status_file() {
  // Held for the whole record, which keeps the precondition of jobs_record and
  // running_jobs_record; the file is replaced through write_file_atomically.
  std::lock_guard lock(status_mutex_);
  Json record = Json::object();
  record["pid"] = ::getpid();
  record["updated_at"] = iso_now();
  // Which workflow files the daemon follows: "all", or the one workflow it was started for.
  record["follows"] = !follower_                   ? Json()
                      : follower_->only_workflow() ? Json(*follower_->only_workflow())
                                                   : Json("all");
  record["stopping"] = stopping_.load();
  record["jobs"] = jobs_record();
  record["running_jobs"] = running_jobs_record();
  write_file_atomically(status_file_, to_stored_json(record));
}

void pavixDaemon::write_status_file_logged() {
  try {
    write_status_file();
  } catch (const std::exception& e) {
    // Logged and swallowed, so a status file problem never ends a run or the time limit checks.
    logger().error("Cannot write the daemon status file: {}", e.what());
  }
}

}  // namespace pavix
