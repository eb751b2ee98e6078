/*
 * Follows the workflows folder and turns its files into scheduled jobs. Inotify events, or a fixed
 * interval when events are missing, lead to a rescan. The rescan lists the followed files with a
 * stat signature and reads again only the files whose signature changed. reconcile then compares
 * each workflow's wanted schedule with in_force_ and calls apply_ to add, replace or remove jobs.
 * files_ keeps each file's last readable content, so a file that stops parsing keeps its job;
 * callers call start once, then wait on event_fd for time_to_next_poll and call poll.
 */
#include "scheduler/workflow_folder_follower.hpp"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "storage/logger.hpp"
#include "storage/workflow_store.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"
#include "util/stored_json.hpp"
#include "util/system_error.hpp"
#include "util/terminal.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// What makes a file's content new: written and closed, renamed in or out, deleted. The folder
// itself deleted or moved ends the watch.
constexpr std::uint32_t kWatchedEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                         IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// follows requires a name longer than this suffix, so a file named just ".json" is never a
// workflow.
constexpr std::string_view kWorkflowSuffix = ".json";

std::int64_t nanoseconds_of(const timespec& time) {
  // Folds a stat time into one count: 2 s and 5 ns give 2000000005.
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// A change of the daemon's jobs: in the application log and in the daemon's own output.
void report_info(const std::string& text) {
  logger().info("{}", text);
  print_line(text);
}

void report_error(const std::string& text) {
  logger().error("{}", text);
  print_line(text);
}

}  // namespace

WorkflowFolderFollower::WorkflowFolderFollower(fs::path folder,
                                               std::optional<std::string> only_workflow,
                                               ApplyJob apply)
    : WorkflowFolderFollower(std::move(folder), std::move(only_workflow), std::move(apply),
                             Options{}) {}

WorkflowFolderFollower::WorkflowFolderFollower(fs::path folder,
                                               std::optional<std::string> only_workflow,
                                               ApplyJob apply, Options options)
    : folder_(std::move(folder)),
      only_workflow_(std::move(only_workflow)),
      apply_(std::move(apply)),
      options_(options),
      next_rescan_(Clock::now() + options_.rescan_interval) {
  if (!options_.use_inotify) return;
  // Non-blocking, so drain_events can read until the queue is empty instead of waiting.
  inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd_ < 0) {
    logger().warning("Cannot follow {} with inotify ({}); looking for changes every {} s",
                     folder_.string(), system_error_text(errno),
                     options_.rescan_interval.count() / 1000.0);
    // inotify_fd_ stays -1 here, so drain_events and watch_folder do nothing and only the interval
    // rescans find changes.
    return;
  }
  watch_folder();
}

WorkflowFolderFollower::~WorkflowFolderFollower() {
  if (inotify_fd_ >= 0) ::close(inotify_fd_);
}

void WorkflowFolderFollower::watch_folder() {
  // A watch is added only when there is none. drain_events sets watch_ back to -1 on IN_IGNORED,
  // so the next rescan watches a folder that came back.
  if (inotify_fd_ < 0 || watch_ >= 0) return;
  watch_ = ::inotify_add_watch(inotify_fd_, folder_.c_str(), kWatchedEvents);
  if (watch_ >= 0) {
    watch_failed_logged_ = false;
    return;
  }
  // Logged once until the watch works again (the folder may be missing for a while).
  if (!watch_failed_logged_) {
    logger().warning("Cannot watch {} for changes ({}); looking for changes every {} s",
                     folder_.string(), system_error_text(errno),
                     options_.rescan_interval.count() / 1000.0);
    watch_failed_logged_ = true;
  }
}

bool WorkflowFolderFollower::follows(std::string_view name) const {
  // "daily.json" is followed and ".json" is not; with only_workflow "daily", only "daily.json" is.
  if (name.size() <= kWorkflowSuffix.size() || !name.ends_with(kWorkflowSuffix)) return false;
  return !only_workflow_ || name == *only_workflow_ + std::string(kWorkflowSuffix);
}

void WorkflowFolderFollower::drain_events() {
  if (inotify_fd_ < 0) return;
  // Aligned so each record can be read as an inotify_event. Each record is the header followed by
  // `len` name bytes, padding included.
  alignas(inotify_event) char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(inotify_fd_, buffer, sizeof buffer);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;  // EAGAIN: nothing more for now
    }
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
        // The folder went away: watched again at the next rescan, if it is back.
        if (event->mask & IN_IGNORED) watch_ = -1;
        last_event_ = Clock::now();
      } else if (event->mask & IN_Q_OVERFLOW) {
        last_event_ = Clock::now();
      } else if (event->len > 0 && follows(event->name)) {
        // Events for unfollowed files set nothing, so they bring no rescan forward.
        last_event_ = Clock::now();
      }
    }
  }
}

std::chrono::milliseconds WorkflowFolderFollower::time_to_next_poll() const {
  const Clock::time_point now = Clock::now();
  Clock::time_point due = next_rescan_;
  // Example: an event at time t with settle 100 ms and the interval rescan at t+15 s gives due
  // t+100 ms.
  if (last_event_) due = std::min(due, *last_event_ + options_.settle);
  if (due <= now) return std::chrono::milliseconds(0);
  // Rounded up, so that a caller that sleeps this long finds the work due.
  return std::chrono::ceil<std::chrono::milliseconds>(due - now);
}

bool WorkflowFolderFollower::poll() {
  drain_events();
  const Clock::time_point now = Clock::now();
  // last_event_ moves with every event, so a burst of events delays the rescan until 100 ms pass
  // with none.
  const bool settled = last_event_ && now - *last_event_ >= options_.settle;
  if (!settled && now < next_rescan_) return false;
  return rescan(false);
}

bool WorkflowFolderFollower::start(std::map<std::string, std::string> in_force) {
  in_force_ = std::move(in_force);
  // Quiet: the first read logs no trigger problems and no unreadable files, but job changes are
  // still reported by reconcile.
  return rescan(true);
}

bool WorkflowFolderFollower::rescan() {
  return rescan(false);
}

bool WorkflowFolderFollower::rescan(bool quiet) {
  // Done before reading, so events read during or after this rescan schedule a new one, and the
  // interval restarts now.
  last_event_.reset();
  next_rescan_ = Clock::now() + options_.rescan_interval;
  watch_folder();
  std::optional<std::map<std::string, Signature>> listing = list_files();
  // An unreadable folder changes neither files_ nor the jobs in force.
  if (!listing) return false;

  for (auto it = files_.begin(); it != files_.end();) {
    // Files gone from the folder are forgotten here; reconcile then removes the jobs only they
    // asked for.
    it = listing->count(it->first) ? std::next(it) : files_.erase(it);
  }
  for (const auto& [name, signature] : *listing) {
    auto known = files_.find(name);
    // An unchanged signature means the file is not read again, nor logged again.
    if (known != files_.end() && known->second.signature == signature) continue;
    read_file(name, signature, quiet);
  }
  return reconcile();
}

std::optional<std::map<std::string, WorkflowFolderFollower::Signature>>
WorkflowFolderFollower::list_files() {
  std::map<std::string, Signature> found;
  DIR* handle = ::opendir(folder_.c_str());
  if (!handle) {
    // A folder that is gone holds no workflows; one that cannot be read changes nothing.
    if (errno == ENOENT) return found;
    if (!list_failed_logged_) {
      logger().error("Cannot read {}: {}; the scheduled jobs stay as they are", folder_.string(),
                     system_error_text(errno));
    }
    // Logged once per failure spell; a successful listing resets it.
    list_failed_logged_ = true;
    return std::nullopt;
  }
  list_failed_logged_ = false;
  while (const dirent* entry = ::readdir(handle)) {
    const std::string name = entry->d_name;
    if (!follows(name)) continue;
    struct stat info {};
    // Followed like the store reads it: a link to a workflow file counts as that file.
    if (::stat((folder_ / name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    found[name] = {info.st_dev, info.st_ino, info.st_size, nanoseconds_of(info.st_mtim),
                   nanoseconds_of(info.st_ctim)};
  }
  ::closedir(handle);
  return found;
}

void WorkflowFolderFollower::read_file(const std::string& name, const Signature& signature,
                                       bool quiet) {
  // operator[] adds an entry for a new file. The signature is stored before reading, so a broken
  // file is not read again until it changes.
  Tracked& tracked = files_[name];
  tracked.signature = signature;
  const fs::path path = folder_ / name;
  try {
    const Json workflow = read_json_file(path);
    const std::optional<std::string> id = workflow_id_text(workflow);
    if (!id) throw Error("the workflow has no 'id' (text or a number)");
    check_workflow_id(*id);
    WorkflowSchedules schedules = read_schedule_triggers(*id, workflow, !quiet);
    tracked.workflow_id = *id;
    if (schedules.valid.empty()) {
      tracked.schedule.reset();
    } else {
      // All triggers share the workflow's one job, so the last valid one is kept.
      tracked.schedule = std::move(schedules.valid.back());
    }
  } catch (const std::exception& e) {
    // On a quiet read, a new file that fails keeps no id or schedule and so makes no job.
    if (quiet) return;
    report_error(tracked.schedule
                     ? fmt::format("Cannot reload workflow file {}: {}; its job stays as it was",
                                   path.string(), e.what())
                     : fmt::format("Cannot load workflow file {}: {}", path.string(), e.what()));
  }
}

// Brings the jobs in force to what the followed files ask for.
bool WorkflowFolderFollower::reconcile() {
  // Pointers into files_, which is not changed for the rest of this call.
  std::map<std::string, const ScheduleTrigger*> wanted;
  for (const auto& [name, tracked] : files_) {
    if (!tracked.workflow_id || !tracked.schedule) continue;
    auto [entry, added] = wanted.try_emplace(*tracked.workflow_id, &*tracked.schedule);
    // Two files naming one workflow: the one named after it is the one the engine loads.
    if (!added && name == *tracked.workflow_id + std::string(kWorkflowSuffix)) {
      entry->second = &*tracked.schedule;
    }
  }

  bool changed = false;
  // First pass: drop the jobs that no followed file asks for any more.
  for (auto job = in_force_.begin(); job != in_force_.end();) {
    if (wanted.count(job->first)) {
      ++job;
      continue;
    }
    const std::string id = job->first;
    apply_(id, nullptr);
    // Tells a workflow whose file still names it, but gives no schedule, from one that no file
    // names.
    const bool still_stored = std::any_of(files_.begin(), files_.end(), [&](const auto& file) {
      return file.second.workflow_id == id;
    });
    report_info(still_stored
                    ? fmt::format("Workflow '{}' has no schedule any more: its job is removed", id)
                    : fmt::format("Workflow '{}' was removed: its job is removed", id));
    job = in_force_.erase(job);
    changed = true;
  }
  for (const auto& [id, schedule] : wanted) {
    auto job = in_force_.find(id);
    // Same cron text: nothing to apply. Otherwise apply_ makes or replaces the job, and in_force_
    // follows.
    if (job != in_force_.end() && job->second == schedule->cron) continue;
    apply_(id, schedule);
    if (job == in_force_.end()) {
      report_info(
          fmt::format("Workflow '{}' added to the schedule with cron: {}", id, schedule->cron));
      in_force_.emplace(id, schedule->cron);
    } else {
      report_info(fmt::format("Workflow '{}' changed: its schedule is now {} (was {})", id,
                              schedule->cron, job->second));
      job->second = schedule->cron;
    }
    changed = true;
  }
  return changed;
}

}  // namespace pavix
