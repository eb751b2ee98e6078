// The scheduler daemon: the same program started again in foreground mode, detached, which
// runs every scheduled workflow on its cron triggers until SIGINT or SIGTERM.
//
// Files in ~/.pavix:
//   daemon.lock         held locked by the daemon for its whole life, with its process id in it
//                       (daemon_lock.hpp): one daemon at most, whatever became of the PID file
//   daemon.pid          the daemon's process id, for the user and for scripts; the daemon puts
//                       it back when it is removed while it runs
//   daemon_status.json  written by the daemon (atomically, on start, when a job starts and ends,
//                       and at every change of its jobs): its pid, its jobs with their next run,
//                       last run and skipped firings, the runs going on and whether it is
//                       stopping, so that `pavix status` and `pavix stop-daemon` in another
//                       process can show them
//   logs/daemon.log     standard output and error of a daemon started in the background
//
// While it runs, the daemon follows the workflows folder (workflow_folder_follower.hpp): added,
// changed and removed workflows add, replace or remove their jobs without a restart. Each run
// has a time limit (daemon_job_timeout_minutes of the settings, read when the run starts): past
// it the run is asked to stop through its own stop request (stop_flag.hpp) and the log says so.
//
// Test hook: PAVIX_DAEMON_TIME_SCALE=<factor> (read only by the daemon) makes the scheduler's
// clock run that many times faster than real time, so that a test sees an every-minute job
// fire within a second instead of waiting for a real minute. Run time limits are measured on
// the same clock.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "scheduler/daemon_lock.hpp"
#include "util/json_fwd.hpp"

namespace pavix {

class ActionRegistry;
class CronScheduler;
class RunStop;
class SchedulerClock;
class WorkflowEngine;
class WorkflowFolderFollower;
struct ScheduleTrigger;

// A daemon found running: the holder of the lock, with its process id when it can be told.
struct RunningDaemon {
  std::optional<pid_t> pid;
};

class pavixDaemon {
 public:
  pavixDaemon();
  ~pavixDaemon();
  pavixDaemon(const pavixDaemon&) = delete;
  pavixDaemon& operator=(const pavixDaemon&) = delete;

  // Background mode launches a detached copy of the program in foreground mode and reports
  // whether it came up. Foreground mode runs the scheduler in this process, its workflows
  // through the registry's actions, until a signal stops it (then true), or returns false when
  // there is nothing to schedule.
  bool start(ActionRegistry& registry, bool foreground = false,
             const std::optional<std::string>& workflow_id = {});

  // Shuts this object's scheduler down (waiting for running jobs), removes the PID file and
  // reports the stop.
  void stop();

  // Sends SIGTERM to the running daemon, if any, and waits for its process to end, saying how
  // many jobs it is still finishing. True once no daemon runs (or when none ran); false, with
  // the reason printed, when it cannot be signalled or has not ended within the wait.
  bool stop_running_daemon();

  // The running daemon (this process when it is the daemon), or nothing. With no daemon, a PID
  // file that names a process is removed as stale; one whose content is no process id is left
  // alone.
  std::optional<RunningDaemon> find_running();

  // running, pid_file, log_file; while a daemon runs also pid, scheduled_jobs and jobs (id, name,
  // next_run, last_run, last_status, skipped_firings, last_skipped), running_jobs (id, workflow,
  // started_at, time_limit_minutes, asked_to_stop) and stopping, from this object's scheduler or
  // the daemon's status file.
  Json status();

  const std::filesystem::path& pid_file() const { return pid_file_; }
  const std::filesystem::path& log_file() const { return log_file_; }
  const std::filesystem::path& status_file() const { return status_file_; }
  const std::filesystem::path& lock_file() const { return lock_file_; }

 private:
  struct LastRun {
    std::string at;
    std::string status;
  };
  // A run going on, by job id (a job never overlaps itself).
  struct RunningJob {
    std::string workflow_id;
    std::string started_at;
    std::optional<double> limit_minutes;
    std::optional<std::chrono::system_clock::time_point> deadline;  // scheduler clock
    std::shared_ptr<RunStop> stop;
    bool asked_to_stop = false;
  };

  // "Daemon is already running": printed and logged when a start is refused.
  void refuse_second_start(std::optional<pid_t> running_pid);
  bool start_background(const std::optional<std::string>& workflow_id);
  bool start_foreground(ActionRegistry& registry, const std::optional<std::string>& workflow_id);
  using Chosen = std::pair<std::string, Json>;  // workflow id, workflow
  // The workflows to schedule, or nothing when the named workflow does not exist.
  std::optional<std::vector<Chosen>> choose_workflows(
      const std::optional<std::string>& workflow_id);
  // Adds the workflow's job; true when the workflow has any triggers at all. A job made is
  // entered in `in_force` (workflow id to cron text).
  bool schedule_workflow(const std::string& id, const Json& workflow,
                         std::map<std::string, std::string>& in_force);
  void add_workflow_job(const std::string& id, const ScheduleTrigger& schedule);
  // Following the workflows folder while the daemon runs (daemon_follow.cpp): all of it, or
  // only the file of the one workflow the daemon was started for.
  void start_following(const std::optional<std::string>& only_workflow,
                       std::map<std::string, std::string> in_force);
  void follow_workflow_changes();
  // A firing: the workflow's run under its own stop request and time limit (daemon_jobs.cpp).
  void run_scheduled(const std::string& id);
  // Asks the runs past their time limit to stop; returns the real time until the next limit.
  std::optional<std::chrono::nanoseconds> enforce_time_limits();
  std::size_t running_job_count();
  Json jobs_record();
  Json running_jobs_record();
  void write_status_file();
  void write_status_file_logged();
  // Puts back the PID file, the status file and the lock file when they were removed or
  // replaced while the daemon runs; stops the daemon when another one took the lock meanwhile.
  void keep_own_files();
  // The daemon's files at its end: the PID file and the status file when they are its own,
  // then the lock. In another process: a PID file and status file left by no running daemon.
  void remove_daemon_files();
  void idle_until_signalled();

  std::filesystem::path pid_file_;
  std::filesystem::path log_file_;
  std::filesystem::path status_file_;
  std::filesystem::path lock_file_;
  std::optional<DaemonLock> lock_;  // held while this process is the daemon
  std::shared_ptr<SchedulerClock> clock_;
  std::unique_ptr<CronScheduler> scheduler_;
  std::unique_ptr<WorkflowEngine> engine_;
  std::unique_ptr<WorkflowFolderFollower> follower_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};
  std::mutex status_mutex_;
  std::map<std::string, LastRun> last_runs_;
  std::map<std::string, RunningJob> running_jobs_;
};

// How the daemon and its commands count: "1 job", "3 jobs"; "1 minute", "0.5 minutes".
std::string jobs_text(std::size_t count);
std::string minutes_text(double minutes);

// A fresh daemon object; each command process has its own.
std::unique_ptr<pavixDaemon> get_daemon();

}  // namespace pavix
