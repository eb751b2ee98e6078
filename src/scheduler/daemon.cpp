#include "scheduler/daemon.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "engine/stop_flag.hpp"
#include "engine/workflow_engine.hpp"
#include "scheduler/cron_scheduler.hpp"
#include "scheduler/schedule_triggers.hpp"
#include "scheduler/workflow_folder_follower.hpp"
#include "storage/app_dirs.hpp"
#include "storage/logger.hpp"
#include "storage/own_files.hpp"
#include "storage/templates.hpp"
#include "storage/workflow_store.hpp"
#include "util/display_form.hpp"
#include "util/errors.hpp"
#include "util/file_io.hpp"
#include "util/json.hpp"
#include "util/process_paths.hpp"
#include "util/stored_json.hpp"
#include "util/system_error.hpp"
#include "util/terminal.hpp"
#include "util/text.hpp"
#include "util/time_text.hpp"

extern char** environ;

namespace pavix {
namespace fs = std::filesystem;
namespace {

// How long `start-daemon` waits for the launched copy to report itself running or to end.
constexpr std::chrono::seconds kStartWait{15};
constexpr std::chrono::milliseconds kStartPoll{50};
// How long `stop-daemon` waits for the daemon's process to end, and how often it looks.
constexpr std::chrono::seconds kStopWait{60};
constexpr std::chrono::milliseconds kStopPoll{100};

// SIGINT and SIGTERM only write the signal's number into this pipe; the main thread reads it
// and does the shutdown outside the handler.
int g_signal_pipe[2] = {-1, -1};

extern "C" void on_shutdown_signal(int signal_number) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal_number);
  ssize_t ignored = ::write(g_signal_pipe[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

void install_shutdown_handler() {
  if (g_signal_pipe[0] < 0 && ::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw Error(fmt::format("cannot create the signal pipe: {}", system_error_text(errno)));
  }
  struct sigaction action {};
  action.sa_handler = on_shutdown_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

// The process id in the PID file, or nothing when the file is missing or holds no valid id.
std::optional<pid_t> read_pid_file(const fs::path& pid_file) {
  try {
    return parse_pid_text(read_own_file(pid_file, 4096).value_or(""));
  } catch (const Error&) {
    return std::nullopt;
  }
}

// Whether the process runs `... start-daemon ... --foreground ...`: a file left behind by a
// daemon that died may name a process that reused the id, which must never be signalled.
bool runs_daemon_command_line(pid_t pid) {
  const std::string path = fmt::format("/proc/{}/cmdline", pid);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno != ENOENT && errno != ESRCH;  // unreadable: trust the signal test
  std::string cmdline;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
    cmdline.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  bool seen_command = false;
  std::size_t start = 0;
  while (start < cmdline.size()) {
    std::size_t end = cmdline.find('\0', start);
    if (end == std::string::npos) end = cmdline.size();
    std::string_view arg(cmdline.data() + start, end - start);
    if (arg == "start-daemon") seen_command = true;
    if (seen_command && arg == "--foreground") return true;
    start = end + 1;
  }
  return false;  // also a zombie, whose command line is empty
}

bool is_live_daemon(pid_t pid) {
  if (pid == ::getpid()) return true;
  return ::kill(pid, 0) == 0 && runs_daemon_command_line(pid);
}

std::optional<Json> read_status_record(const fs::path& status_file) {
  try {
    std::optional<std::string> text = read_own_file(status_file, kMaxJsonBytes);
    if (!text) return std::nullopt;
    Json record = parse_json_text(*text);
    if (record.is_object()) return record;
  } catch (const Error&) {
  }
  return std::nullopt;
}

std::optional<double> time_scale_from_environment() {
  const char* text = std::getenv("PAVIX_DAEMON_TIME_SCALE");
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(value > 0)) return std::nullopt;
  return value;
}

// Starts `argv` detached in a new session: standard input from /dev/null, standard output and
// error appended to `log`. Returns the child's id.
pid_t spawn_detached(const std::vector<std::string>& args, const fs::path& log) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The log is made (or a link in its place set aside) here, and opened without following a link.
  if (int fd = open_own_file(log, O_WRONLY | O_CREAT | O_APPEND, 0600); fd >= 0) {
    ::fchmod(fd, 0600);
    ::close(fd);
  }
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t child = -1;
  const int rc = ::posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) throw Error(fmt::format("cannot start {}: {}", args[0], system_error_text(rc)));
  return child;
}

// The count of runs going on in a status record, when it is the daemon's (of `pid`).
std::optional<std::size_t> running_jobs_in(const std::optional<Json>& record, pid_t pid) {
  if (!record || record->value("pid", Json(0)) != Json(pid)) return std::nullopt;
  const Json running = record->value("running_jobs", Json());
  return running.is_array() ? std::optional(running.size()) : std::nullopt;
}

}  // namespace

pavixDaemon::pavixDaemon()
    : pid_file_(get_pavix_dir() / "daemon.pid"),
      log_file_(get_logs_dir() / "daemon.log"),
      status_file_(get_pavix_dir() / "daemon_status.json"),
      lock_file_(get_pavix_dir() / "daemon.lock") {}

pavixDaemon::~pavixDaemon() {
  if (scheduler_) scheduler_->shutdown();
}

std::unique_ptr<pavixDaemon> get_daemon() {
  return std::make_unique<pavixDaemon>();
}

std::optional<RunningDaemon> pavixDaemon::find_running() {
  if (lock_) return RunningDaemon{::getpid()};
  if (std::optional<DaemonLockHolder> holder = daemon_lock_holder(lock_file_)) {
    // The id in the lock file is written the moment the lock is taken; the PID file is the
    // second witness. Neither is trusted without a daemon's command line behind it.
    for (std::optional<pid_t> pid : {holder->pid, read_pid_file(pid_file_)}) {
      if (pid && is_live_daemon(*pid)) return RunningDaemon{pid};
    }
    return RunningDaemon{};
  }
  // No daemon holds the lock, so none runs: a PID file naming a process is left from one that
  // died. Looked at again just before the removal, in case a daemon starts this very moment.
  if (read_pid_file(pid_file_) && !daemon_lock_holder(lock_file_)) {
    std::error_code ec;
    if (fs::remove(pid_file_, ec)) logger().info("Removed PID file");
  }
  return std::nullopt;
}

void pavixDaemon::refuse_second_start(std::optional<pid_t> running_pid) {
  logger().error("Daemon is already running");
  print_line(fmt::format("Daemon is already running (PID file: {})", pid_file_.string()));
  // What a user who just added a workflow wants to know.
  if (std::optional<Json> record = read_status_record(status_file_);
      running_pid && record && record->value("pid", Json(0)) == Json(*running_pid) &&
      record->value("follows", Json()) == "all") {
    print_line("  It picks up added, changed and removed workflows by itself: see 'pavix status'");
  }
}

bool pavixDaemon::start(ActionRegistry& registry, bool foreground,
                        const std::optional<std::string>& workflow_id) {
  if (std::optional<RunningDaemon> running = find_running()) {
    refuse_second_start(running->pid);
    return false;
  }
  return foreground ? start_foreground(registry, workflow_id) : start_background(workflow_id);
}

bool pavixDaemon::start_background(const std::optional<std::string>& workflow_id) {
  const fs::path program = executable_path();
  if (program.empty()) throw Error("cannot find the program's own executable");
  std::vector<std::string> args{program.string(), "start-daemon", "--foreground"};
  if (workflow_id) args.push_back(*workflow_id);
  const pid_t child = spawn_detached(args, log_file_);

  // Wait for the copy to say it runs (its status file names it) or to end.
  const auto deadline = std::chrono::steady_clock::now() + kStartWait;
  while (std::chrono::steady_clock::now() < deadline) {
    int wait_status = 0;
    if (::waitpid(child, &wait_status, WNOHANG) == child) break;
    std::optional<Json> record = read_status_record(status_file_);
    if (record && record->value("pid", Json(0)) == Json(child)) break;
    std::this_thread::sleep_for(kStartPoll);
  }

  std::optional<RunningDaemon> running = find_running();
  if (running && running->pid == child) {
    print_line("✓ pavix daemon started");
    print_line(fmt::format("  PID: {}", pid_file_.string()));
    print_line(fmt::format("  Logs: {}", log_file_.string()));
    print_line();
    print_line("Daemon running in background. Use 'pavix stop-daemon' to stop.");
    return true;
  }
  if (running) {
    // Another start won the lock at the same moment; the copy launched here stood down.
    refuse_second_start(running->pid);
    return false;
  }
  print_line(fmt::format("✗ Failed to start daemon. Check logs: {}", log_file_.string()));
  return false;
}

bool pavixDaemon::start_foreground(ActionRegistry& registry,
                                   const std::optional<std::string>& workflow_id) {
  // The lock decides between daemons starting at the same moment: the one that takes it runs.
  lock_ = DaemonLock::acquire(lock_file_);
  if (!lock_) {
    std::optional<RunningDaemon> running = find_running();
    refuse_second_start(running ? running->pid : std::nullopt);
    return false;
  }
  // Every way out before the daemon runs (including an error) takes its files away again.
  struct DaemonFilesGuard {
    pavixDaemon* daemon;
    bool keep = false;
    ~DaemonFilesGuard() {
      if (!keep) daemon->remove_daemon_files();
    }
  } guard{this};

  logger().info("Starting pavix daemon...");
  install_shutdown_handler();
  write_file_atomically(pid_file_, std::to_string(::getpid()));
  logger().info("Written PID to {}", pid_file_.string());

  if (std::optional<double> scale = time_scale_from_environment()) {
    clock_ = std::make_shared<FastSchedulerClock>(*scale);
  } else {
    clock_ = std::make_shared<SystemSchedulerClock>();
  }
  scheduler_ = std::make_unique<CronScheduler>(clock_);
  scheduler_->add_listener([](const CronJobEvent& event) {
    if (event.failed) {
      logger().error("Job {} failed: {}", event.job_id, event.error);
    } else {
      logger().info("Job {} executed successfully", event.job_id);
    }
  });
  engine_ = std::make_unique<WorkflowEngine>(registry);

  std::optional<std::vector<Chosen>> chosen = choose_workflows(workflow_id);
  if (!chosen) return false;

  std::size_t scheduled = 0;
  std::map<std::string, std::string> in_force;
  for (const auto& [id, workflow] : *chosen) {
    if (schedule_workflow(id, workflow, in_force)) ++scheduled;
  }
  if (scheduled == 0) {
    logger().warning("No workflows have schedules configured");
    print_line("⚠️  No scheduled workflows found");
    if (workflow_id) {
      print_line(fmt::format("   Workflow '{}' has no schedule configured", chosen->front().first));
      print_line("   Add a schedule with: pavix new \"your instruction\" or edit the workflow");
    }
    return false;
  }

  scheduler_->start();
  running_ = true;
  guard.keep = true;
  logger().info("Daemon started with {} scheduled workflows", scheduled);
  print_line("✓ pavix daemon started");
  print_line(fmt::format("  Scheduled {} workflow(s)", scheduled));
  print_line(fmt::format("  PID: {}", pid_file_.string()));
  print_line(fmt::format("  Logs: {}", log_file_.string()));
  print_line();
  print_line("Running in foreground. Press Ctrl+C to stop.");
  print_line();
  start_following(workflow_id ? std::optional(chosen->front().first) : std::nullopt,
                  std::move(in_force));
  write_status_file();

  idle_until_signalled();
  return true;
}

std::optional<std::vector<pavixDaemon::Chosen>> pavixDaemon::choose_workflows(
    const std::optional<std::string>& workflow_id) {
  if (!workflow_id) {
    std::vector<Chosen> all;
    for (Json& workflow : list_workflows()) {
      std::optional<std::string> id = workflow_id_text(workflow);
      if (!id || id->empty()) {
        logger().warning("Skipping a stored workflow without an id");
        continue;
      }
      all.push_back({std::move(*id), std::move(workflow)});
    }
    logger().info("Found {} workflows", all.size());
    return all;
  }

  std::string id = *workflow_id;
  std::optional<Json> workflow = load_workflow(id);
  if (!workflow) {
    std::optional<Json> record = load_template(id);
    if (!record) {
      logger().error("Workflow or template '{}' not found", id);
      print_line(fmt::format("✗ Workflow or template '{}' not found", id));
      print_line("  Use 'pavix list' to see workflows or 'pavix templates' to see templates");
      return std::nullopt;
    }
    print_line(fmt::format("📚 Creating workflow from template '{}'...", id));
    Json values = template_variables(*record);
    if (!values.empty()) {
      print_line("Using default template variables:");
      for (const auto& [name, value] : values.items()) {
        print_line(fmt::format("  {}: {}", name, display_form(value)));
      }
    }
    workflow = create_workflow_from_template(*record, values);
    id = workflow_id_text(*workflow).value_or(id);
    print_line(fmt::format("✓ Created workflow: {}", id));
  }
  logger().info("Starting daemon for workflow: {}", id);
  print_line(fmt::format("Starting daemon for workflow: {}", id));
  return std::vector<Chosen>{{id, std::move(*workflow)}};
}

bool pavixDaemon::schedule_workflow(const std::string& id, const Json& workflow,
                                    std::map<std::string, std::string>& in_force) {
  const WorkflowSchedules schedules = read_schedule_triggers(id, workflow);
  for (const ScheduleTrigger& schedule : schedules.valid) {
    add_workflow_job(id, schedule);
    in_force[id] = schedule.cron;
  }
  return schedules.has_triggers;
}

void pavixDaemon::add_workflow_job(const std::string& id, const ScheduleTrigger& schedule) {
  scheduler_->add_job(id + "_schedule", "Workflow: " + id, schedule.expression,
                      [this, id] { run_scheduled(id); });
  logger().info("Scheduled workflow '{}' with cron: {}", id, schedule.cron);
}

void pavixDaemon::idle_until_signalled() {
  while (running_) {
    // A signal, or a change in the workflows folder (a negative descriptor is not waited on);
    // at the latest when a run reaches its time limit.
    pollfd waiting[2] = {{g_signal_pipe[0], POLLIN, 0}, {-1, POLLIN, 0}};
    std::chrono::nanoseconds wait = std::chrono::seconds(1);
    if (follower_) {
      waiting[1].fd = follower_->event_fd();
      wait = std::min<std::chrono::nanoseconds>(wait, follower_->time_to_next_poll());
    }
    if (std::optional<std::chrono::nanoseconds> limit = enforce_time_limits()) {
      wait = std::min(wait, *limit);
    }
    const auto wait_ms =
        std::chrono::ceil<std::chrono::milliseconds>(std::max(wait, std::chrono::nanoseconds(0)));
    ::poll(waiting, 2, static_cast<int>(wait_ms.count()));
    unsigned char signal_number = 0;
    if ((waiting[0].revents & POLLIN) && ::read(g_signal_pipe[0], &signal_number, 1) == 1) {
      logger().info("Received signal {}, shutting down daemon...", signal_number);
      stop();
      continue;
    }
    follow_workflow_changes();
    keep_own_files();
  }
}

void pavixDaemon::keep_own_files() {
  if (!lock_ || !running_) return;
  try {
    if (!lock_->still_in_place()) {
      logger().warning("The daemon's lock file {} was removed or replaced; taking it again",
                       lock_file_.string());
      std::optional<DaemonLock> again = DaemonLock::acquire(lock_file_);
      if (!again) {
        logger().error("Another daemon holds {} now; this one stops", lock_file_.string());
        print_line("Another daemon took over; this one stops");
        stop();
        return;
      }
      lock_ = std::move(again);
    }
    if (read_pid_file(pid_file_) != ::getpid()) {
      write_file_atomically(pid_file_, std::to_string(::getpid()));
      logger().warning("The PID file was removed or changed; written PID to {} again",
                       pid_file_.string());
    }
    std::error_code ec;
    if (!fs::exists(status_file_, ec)) write_status_file();
  } catch (const std::exception& e) {
    logger().error("Cannot keep the daemon's files in place: {}", e.what());
  }
}

void pavixDaemon::stop() {
  logger().info("Stopping pavix daemon...");
  if (scheduler_ && scheduler_->running()) {
    // Actions that wait (a folder watch, a transfer) end early instead of holding the shutdown
    // forever; the runs end as soon as their actions let them.
    stopping_ = true;
    request_stop();
    if (const std::size_t busy = running_job_count(); busy > 0) {
      logger().info("Still finishing {} before stopping", jobs_text(busy));
      print_line(fmt::format("Still finishing {} before stopping...", jobs_text(busy)));
    }
    write_status_file_logged();
    scheduler_->shutdown();
    logger().info("Scheduler stopped");
  }
  running_ = false;
  remove_daemon_files();
  logger().info("Daemon stopped");
  print_line("pavix daemon stopped");
}

bool pavixDaemon::stop_running_daemon() {
  std::optional<RunningDaemon> running = find_running();
  if (!running) return true;
  // A daemon that has just taken the lock writes its id a moment later.
  const auto id_deadline = std::chrono::steady_clock::now() + kStartWait;
  while (running && !running->pid && std::chrono::steady_clock::now() < id_deadline) {
    std::this_thread::sleep_for(kStopPoll);
    running = find_running();
  }
  if (!running) return true;
  if (!running->pid) {
    print_line(colored(
        fmt::format("✗ A daemon holds {} but its process id cannot be told; it was not stopped",
                    lock_file_.string()),
        "red"));
    return false;
  }
  const pid_t pid = *running->pid;
  if (::kill(pid, SIGTERM) != 0) {
    const int err = errno;
    if (err == ESRCH) return true;  // it ended meanwhile
    print_line(colored(
        fmt::format("✗ Cannot stop the daemon (PID {}): {}", pid, system_error_text(err)), "red"));
    return false;
  }
  logger().info("Sent the termination signal to the daemon (PID {})", pid);

  // Its process ends once its running jobs have finished; until then it holds the lock.
  std::optional<std::size_t> shown;
  std::size_t busy = 0;
  const auto deadline = std::chrono::steady_clock::now() + kStopWait;
  while (is_live_daemon(pid)) {
    if (std::optional<std::size_t> count = running_jobs_in(read_status_record(status_file_), pid)) {
      busy = *count;
    }
    if (busy > 0 && shown != busy && is_live_daemon(pid)) {
      print_line(
          fmt::format("Waiting for the daemon to stop: still finishing {}...", jobs_text(busy)));
      shown = busy;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      logger().warning("The daemon (PID {}) has not stopped after {} seconds", pid,
                       kStopWait.count());
      const std::string still =
          busy > 0 ? fmt::format(": it is still finishing {}", jobs_text(busy)) : "";
      print_line(
          colored(fmt::format("✗ The daemon (PID {}) has not stopped yet{}", pid, still), "red"));
      print_line(
          "  It stops by itself once they end; 'pavix status' shows them, 'pavix stop-daemon' "
          "waits again");
      return false;
    }
    std::this_thread::sleep_for(kStopPoll);
  }
  return true;
}

void pavixDaemon::remove_daemon_files() {
  std::error_code ec;
  if (lock_) {
    // This process is the daemon: its own files, unless another daemon took them over.
    const std::optional<pid_t> named = read_pid_file(pid_file_);
    if ((!named || *named == ::getpid()) && fs::exists(pid_file_, ec) &&
        fs::remove(pid_file_, ec)) {
      logger().info("Removed PID file");
    }
    if (std::optional<Json> record = read_status_record(status_file_);
        record && record->value("pid", Json(0)) == Json(::getpid())) {
      fs::remove(status_file_, ec);
    }
    lock_->release();
    lock_.reset();
    return;
  }
  // Another process's files: only when no daemon runs any longer.
  if (daemon_lock_holder(lock_file_)) return;
  if (fs::exists(pid_file_, ec) && fs::remove(pid_file_, ec)) logger().info("Removed PID file");
  if (fs::exists(status_file_, ec)) fs::remove(status_file_, ec);
}

Json pavixDaemon::status() {
  Json record = Json::object();
  std::optional<RunningDaemon> running = find_running();
  record["running"] = running.has_value();
  record["pid_file"] = pid_file_.string();
  record["log_file"] = log_file_.string();
  if (!running) return record;
  if (running->pid) record["pid"] = *running->pid;

  if (scheduler_ && running_) {
    std::lock_guard lock(status_mutex_);
    Json jobs = jobs_record();
    record["scheduled_jobs"] = jobs.size();
    record["jobs"] = std::move(jobs);
    record["running_jobs"] = running_jobs_record();
    record["stopping"] = stopping_.load();
    return record;
  }
  std::optional<Json> file = read_status_record(status_file_);
  if (!file || !running->pid || file->value("pid", Json(0)) != Json(*running->pid)) {
    return record;
  }
  if (const Json jobs = file->value("jobs", Json()); jobs.is_array()) {
    record["scheduled_jobs"] = jobs.size();
    record["jobs"] = jobs;
  }
  if (const Json busy = file->value("running_jobs", Json()); busy.is_array()) {
    record["running_jobs"] = busy;
  }
  record["stopping"] = file->value("stopping", Json()) == Json(true);
  return record;
}

}  // namespace pavix
