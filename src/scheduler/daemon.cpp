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
  std::string text;
  try {
    text = read_own_file(pid_file, 4096).value_or("");
  } catch (const Error&) {
    return std::nullopt;
  }
  const std::string digits(trim_blanks(text));
  if (digits.empty() || digits.size() > 9 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const long value = std::stol(digits);
  // 0 and negative ids would signal whole process groups; never accept them.
  if (value <= 0) return std::nullopt;
  return static_cast<pid_t>(value);
}

// Whether the process runs `... start-daemon ... --foreground ...`: a PID file left behind by a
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

}  // namespace

std::optional<pid_t> running_daemon_pid(const fs::path& pid_file) {
  std::optional<pid_t> pid = read_pid_file(pid_file);
  if (!pid) return std::nullopt;
  if (is_live_daemon(*pid)) return pid;
  std::error_code ec;
  if (fs::remove(pid_file, ec)) logger().info("Removed PID file");
  return std::nullopt;
}

pavixDaemon::pavixDaemon()
    : pid_file_(get_pavix_dir() / "daemon.pid"),
      log_file_(get_logs_dir() / "daemon.log"),
      status_file_(get_pavix_dir() / "daemon_status.json") {}

pavixDaemon::~pavixDaemon() {
  if (scheduler_) scheduler_->shutdown();
}

std::unique_ptr<pavixDaemon> get_daemon() {
  return std::make_unique<pavixDaemon>();
}

bool pavixDaemon::start(ActionRegistry& registry, bool foreground,
                        const std::optional<std::string>& workflow_id) {
  if (std::optional<pid_t> pid = running_daemon_pid(pid_file_)) {
    logger().error("Daemon is already running");
    print_line(fmt::format("Daemon is already running (PID file: {})", pid_file_.string()));
    // What a user who just added a workflow wants to know.
    if (std::optional<Json> record = read_status_record(status_file_);
        record && record->value("pid", Json(0)) == Json(*pid) &&
        record->value("follows", Json()) == "all") {
      print_line(
          "  It picks up added, changed and removed workflows by itself: see 'pavix status'");
    }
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

  if (running_daemon_pid(pid_file_)) {
    print_line("✓ pavix daemon started");
    print_line(fmt::format("  PID: {}", pid_file_.string()));
    print_line(fmt::format("  Logs: {}", log_file_.string()));
    print_line();
    print_line("Daemon running in background. Use 'pavix stop-daemon' to stop.");
    return true;
  }
  print_line(fmt::format("✗ Failed to start daemon. Check logs: {}", log_file_.string()));
  return false;
}

bool pavixDaemon::start_foreground(ActionRegistry& registry,
                                   const std::optional<std::string>& workflow_id) {
  logger().info("Starting pavix daemon...");
  install_shutdown_handler();
  write_file_atomically(pid_file_, std::to_string(::getpid()));
  logger().info("Written PID to {}", pid_file_.string());

  // Every way out before the daemon runs (including an error) takes the PID file away again.
  struct PidFileGuard {
    pavixDaemon* daemon;
    bool keep = false;
    ~PidFileGuard() {
      if (!keep) daemon->remove_pid_file(::getpid());
    }
  } guard{this};

  std::shared_ptr<SchedulerClock> clock;
  if (std::optional<double> scale = time_scale_from_environment()) {
    clock = std::make_shared<FastSchedulerClock>(*scale);
  }
  scheduler_ = std::make_unique<CronScheduler>(clock);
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

void pavixDaemon::run_scheduled(const std::string& id) {
  logger().info("Scheduler triggering workflow '{}'", id);
  const std::string started = iso_now();
  std::string status;
  try {
    ExecutionResult result = engine_->execute_workflow(id, /*manual_trigger=*/false);
    status = status_name(result.status);
    if (result.status == ExecutionStatus::success) {
      logger().info("Scheduled execution of '{}' completed successfully", id);
    } else {
      logger().warning("Scheduled execution of '{}' completed with status: {}", id, status);
    }
  } catch (const std::exception& e) {
    status = "failure";
    logger().error_with_trace(fmt::format("Error in scheduled execution of '{}': {}", id, e.what()),
                              e);
  }
  {
    std::lock_guard lock(status_mutex_);
    last_runs_[id + "_schedule"] = {started, status};
  }
  try {
    write_status_file();
  } catch (const std::exception& e) {
    logger().error("Cannot write the daemon status file: {}", e.what());
  }
}

// Call with status_mutex_ held.
Json pavixDaemon::jobs_record() {
  Json jobs = Json::array();
  for (const CronJobInfo& job : scheduler_->jobs()) {
    Json entry = Json::object();
    entry["id"] = job.id;
    entry["name"] = job.name;
    entry["next_run"] = job.next_run ? Json(iso_local(*job.next_run)) : Json();
    auto last = last_runs_.find(job.id);
    entry["last_run"] = last != last_runs_.end() ? Json(last->second.at) : Json();
    entry["last_status"] = last != last_runs_.end() ? Json(last->second.status) : Json();
    jobs.push_back(std::move(entry));
  }
  return jobs;
}

void pavixDaemon::write_status_file() {
  std::lock_guard lock(status_mutex_);
  Json record = Json::object();
  record["pid"] = ::getpid();
  record["updated_at"] = iso_now();
  // Which workflow files the daemon follows: "all", or the one workflow it was started for.
  record["follows"] = !follower_                   ? Json()
                      : follower_->only_workflow() ? Json(*follower_->only_workflow())
                                                   : Json("all");
  record["jobs"] = jobs_record();
  write_file_atomically(status_file_, to_stored_json(record));
}

void pavixDaemon::idle_until_signalled() {
  while (running_) {
    // A signal, or a change in the workflows folder (a negative descriptor is not waited on).
    pollfd waiting[2] = {{g_signal_pipe[0], POLLIN, 0}, {-1, POLLIN, 0}};
    std::chrono::milliseconds wait{1000};
    if (follower_) {
      waiting[1].fd = follower_->event_fd();
      wait = std::min(wait, follower_->time_to_next_poll());
    }
    ::poll(waiting, 2, static_cast<int>(wait.count()));
    unsigned char signal_number = 0;
    if ((waiting[0].revents & POLLIN) && ::read(g_signal_pipe[0], &signal_number, 1) == 1) {
      logger().info("Received signal {}, shutting down daemon...", signal_number);
      stop();
      continue;
    }
    follow_workflow_changes();
  }
}

void pavixDaemon::stop() {
  logger().info("Stopping pavix daemon...");
  if (scheduler_ && scheduler_->running()) {
    // Actions that wait (a folder watch) end early instead of holding the shutdown forever.
    request_stop();
    scheduler_->shutdown();
    logger().info("Scheduler stopped");
  }
  running_ = false;
  remove_pid_file(scheduler_ ? std::optional<pid_t>(::getpid()) : signalled_);
  logger().info("Daemon stopped");
  print_line("pavix daemon stopped");
}

void pavixDaemon::terminate_running_daemon() {
  if (std::optional<pid_t> pid = running_daemon_pid(pid_file_)) {
    if (::kill(*pid, SIGTERM) == 0) signalled_ = pid;
  }
}

void pavixDaemon::remove_pid_file(std::optional<pid_t> ours) {
  std::error_code ec;
  if (fs::exists(pid_file_, ec)) {
    // A daemon started since then owns the file now.
    std::optional<pid_t> named = read_pid_file(pid_file_);
    if (!(named && named != ours && is_live_daemon(*named))) {
      if (fs::remove(pid_file_, ec)) logger().info("Removed PID file");
    }
  }
  if (std::optional<Json> record = read_status_record(status_file_);
      record && ours && record->value("pid", Json(0)) == Json(*ours) && *ours == ::getpid()) {
    fs::remove(status_file_, ec);
  }
}

Json pavixDaemon::status() {
  Json record = Json::object();
  std::optional<pid_t> pid = running_daemon_pid(pid_file_);
  record["running"] = pid.has_value();
  record["pid_file"] = pid_file_.string();
  record["log_file"] = log_file_.string();
  if (!pid) return record;

  std::optional<Json> jobs;
  if (scheduler_ && scheduler_->running()) {
    std::lock_guard lock(status_mutex_);
    jobs = jobs_record();
  } else if (std::optional<Json> file = read_status_record(status_file_);
             file && file->value("pid", Json(0)) == Json(*pid) && file->contains("jobs") &&
             (*file)["jobs"].is_array()) {
    jobs = (*file)["jobs"];
  }
  if (jobs) {
    record["scheduled_jobs"] = jobs->size();
    record["jobs"] = *jobs;
  }
  return record;
}

}  // namespace pavix
