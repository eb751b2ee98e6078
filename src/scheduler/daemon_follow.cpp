// The daemon's side of following the workflows folder: the follower changes the jobs through
// the same job maker as the start, and every change is written to the status file that
// `pavix status` reads.
#include "scheduler/cron_scheduler.hpp"
#include "scheduler/daemon.hpp"
#include "scheduler/workflow_folder_follower.hpp"
#include "storage/app_dirs.hpp"
#include "storage/logger.hpp"

namespace pavix {

void pavixDaemon::start_following(const std::optional<std::string>& only_workflow,
                                  std::map<std::string, std::string> in_force) {
  auto follower = std::make_unique<WorkflowFolderFollower>(
      get_workflows_dir(), only_workflow,
      [this](const std::string& id, const ScheduleTrigger* schedule) {
        if (schedule) {
          add_workflow_job(id, *schedule);
        } else {
          scheduler_->remove_job(id + "_schedule");
        }
      });
  follower->start(std::move(in_force));
  // Runs that end write the status file, which names what the follower follows.
  std::lock_guard lock(status_mutex_);
  follower_ = std::move(follower);
}

void pavixDaemon::follow_workflow_changes() {
  if (!follower_) return;
  // Nothing in a reload may end the daemon or its running jobs.
  try {
    if (follower_->poll()) write_status_file();
  } catch (const std::exception& e) {
    logger().error("Error following the workflows folder: {}", e.what());
  }
}

}  // namespace pavix
