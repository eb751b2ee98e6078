// The scheduler daemon: the same program started again in foreground mode, detached, which
// runs every scheduled workflow on its cron triggers until SIGINT or SIGTERM.
//
// Files in ~/.pavix:
//   daemon.pid          the daemon's process id; the link between the daemon and the commands
//   daemon_status.json  written by the daemon (atomically, on start, after every firing and
//                       every change of its jobs): its pid, its jobs with their next run and the
//                       last run's status, so that `pavix status` in another process can list
//                       them
//
// While it runs, the daemon follows the workflows folder (workflow_folder_follower.hpp): added,
// changed and removed workflows add, replace or remove their jobs without a restart.
//   logs/daemon.log     standard output and error of a daemon started in the background
//
// Test hook: PAVIX_DAEMON_TIME_SCALE=<factor> (read only by the daemon) makes the scheduler's
// clock run that many times faster than real time, so that a test sees an every-minute job
// fire within a second instead of waiting for a real minute.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/json_fwd.hpp"

namespace pavix {

class ActionRegistry;
class CronScheduler;
class WorkflowEngine;
class WorkflowFolderFollower;
struct ScheduleTrigger;

// The process id of a running daemon, from the PID file. A file that names no running daemon
// (the process is gone, belongs to someone else, or is some other program that reuses the
// id) is removed as stale; a file whose content is not a process id is left alone.
std::optional<pid_t> running_daemon_pid(const std::filesystem::path& pid_file);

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

  // Sends SIGTERM to the running daemon, if any; stop() afterwards removes its PID file.
  void terminate_running_daemon();

  // running, pid_file, log_file; while a daemon runs also scheduled_jobs and jobs (id, name,
  // next_run, last_run, last_status), from this object's scheduler or the daemon's status file.
  Json status();

  const std::filesystem::path& pid_file() const { return pid_file_; }
  const std::filesystem::path& log_file() const { return log_file_; }
  const std::filesystem::path& status_file() const { return status_file_; }

 private:
  struct LastRun {
    std::string at;
    std::string status;
  };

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
  void run_scheduled(const std::string& id);
  Json jobs_record();
  void write_status_file();
  // Removes the PID file (and the status file) unless they name a live daemon other than
  // `ours`.
  void remove_pid_file(std::optional<pid_t> ours);
  void idle_until_signalled();

  std::filesystem::path pid_file_;
  std::filesystem::path log_file_;
  std::filesystem::path status_file_;
  std::unique_ptr<CronScheduler> scheduler_;
  std::unique_ptr<WorkflowEngine> engine_;
  std::unique_ptr<WorkflowFolderFollower> follower_;
  std::atomic<bool> running_{false};
  std::optional<pid_t> signalled_;
  std::mutex status_mutex_;
  std::map<std::string, LastRun> last_runs_;
};

// A fresh daemon object; each command process has its own.
std::unique_ptr<pavixDaemon> get_daemon();

}  // namespace pavix
