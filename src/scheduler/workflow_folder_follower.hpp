// Keeps a running daemon's jobs in step with the workflows folder: a workflow file added,
// changed or removed adds, replaces or removes its job, without a restart.
//
// Changes are seen through inotify on the folder (a file written and closed, renamed into or
// out of it, deleted) and, as the fall-back where inotify is missing or misses changes (its
// watch limit, some network file systems), by a rescan at a fixed interval. A rescan compares
// each file's identity, size and times with what it was, and reads again only the files that
// changed. A file that cannot be read or parsed is logged, and the job made from its previous
// content stays. The daemon replaces a job through the scheduler's replace-on-add, so a run
// going on is never interrupted.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "scheduler/schedule_triggers.hpp"

namespace pavix {

class WorkflowFolderFollower {
 public:
  struct Options {
    std::chrono::milliseconds rescan_interval{std::chrono::seconds(15)};
    // Quiet time after a change event before the folder is read, so that the events of one
    // save (an editor's temporary file, its rename) make one reload.
    std::chrono::milliseconds settle{100};
    bool use_inotify = true;
  };
  // Makes or replaces the job of a workflow (with its schedule in force), or removes it
  // (nullptr).
  using ApplyJob =
      std::function<void(const std::string& workflow_id, const ScheduleTrigger* schedule)>;

  // Follows every workflow file of the folder, or only the one of `only_workflow`.
  WorkflowFolderFollower(std::filesystem::path folder, std::optional<std::string> only_workflow,
                         ApplyJob apply);
  WorkflowFolderFollower(std::filesystem::path folder, std::optional<std::string> only_workflow,
                         ApplyJob apply, Options options);
  ~WorkflowFolderFollower();
  WorkflowFolderFollower(const WorkflowFolderFollower&) = delete;
  WorkflowFolderFollower& operator=(const WorkflowFolderFollower&) = delete;

  // Takes the files as they are now, with the jobs the daemon made at its start (`in_force`:
  // workflow id to the cron text of its job). A file changed since the daemon read it has its
  // job put right at once. True when a job changed.
  bool start(std::map<std::string, std::string> in_force);

  // The descriptor that becomes readable on a change event; -1 without inotify.
  int event_fd() const { return inotify_fd_; }
  // How long the caller may wait (for event_fd or a signal) before calling poll() again.
  std::chrono::milliseconds time_to_next_poll() const;
  // Reads the pending change events, and rescans once they have settled or the interval has
  // passed. True when a job changed.
  bool poll();
  // Reads the folder now. True when a job changed.
  bool rescan();

  const std::optional<std::string>& only_workflow() const { return only_workflow_; }

  // The jobs in force: workflow id to cron text.
  const std::map<std::string, std::string>& jobs() const { return in_force_; }

 private:
  struct Signature {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const Signature&) const = default;
  };
  struct Tracked {
    Signature signature;
    // From the file's last readable content.
    std::optional<std::string> workflow_id;
    std::optional<ScheduleTrigger> schedule;
  };
  using Clock = std::chrono::steady_clock;

  void watch_folder();
  void drain_events();
  // The workflow files followed, by file name; nothing when the folder cannot be read.
  std::optional<std::map<std::string, Signature>> list_files();
  bool follows(std::string_view file_name) const;
  void read_file(const std::string& name, const Signature& signature, bool quiet);
  bool reconcile();
  bool rescan(bool quiet);

  std::filesystem::path folder_;
  std::optional<std::string> only_workflow_;
  ApplyJob apply_;
  Options options_;
  int inotify_fd_ = -1;
  int watch_ = -1;
  bool watch_failed_logged_ = false;
  bool list_failed_logged_ = false;
  std::optional<Clock::time_point> last_event_;  // a change event not yet followed by a rescan
  Clock::time_point next_rescan_;
  std::map<std::string, Tracked> files_;
  std::map<std::string, std::string> in_force_;
};

}  // namespace pavix
