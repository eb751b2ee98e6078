// start-daemon, stop-daemon and status: the user's side of the scheduler daemon.
#include <fmt/format.h>

#include <functional>

#include "actions/catalogue.hpp"
#include "analytics/usage_analytics.hpp"
#include "cli/commands.hpp"
#include "scheduler/daemon.hpp"
#include "storage/logger.hpp"
#include "util/json.hpp"
#include "util/terminal.hpp"

namespace pavix::cli {
namespace {

// An error escaping the body is logged as "Error <doing>: <error>" with its trace and shown as
// a red "✗ Error <doing>: <error>"; exit code 1.
int guarded(std::string_view doing, const std::function<int()>& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    logger().error_with_trace(fmt::format("Error {}: {}", doing, e.what()), e);
    print_line(colored(fmt::format("✗ Error {}: {}", doing, e.what()), "red"));
    return 1;
  }
}

// The runs going on in the daemon, each with its start and its time limit.
void print_running_jobs(const Json& running) {
  print_line();
  print_line(colored("Running Now:", "cyan"));
  for (const Json& job : running) {
    std::string line = fmt::format("  • Workflow: {}, since {}", job.value("workflow", ""),
                                   job.value("started_at", ""));
    // The limit defaults to null, so a job without a numeric time limit gets no suffix at all,
    // even when it was asked to stop.
    const Json limit = job.value("time_limit_minutes", Json());
    // With asked_to_stop and a limit of 30 the line ends " (past its time limit of
    // <minutes_text(30)>: asked to stop)"; with the limit alone it ends " (time limit: ...)".
    if (job.value("asked_to_stop", false) && limit.is_number()) {
      line += fmt::format(" (past its time limit of {}: asked to stop)",
                          minutes_text(limit.get<double>()));
    } else if (limit.is_number()) {
      line += fmt::format(" (time limit: {})", minutes_text(limit.get<double>()));
    }
    print_line(line);
  }
}

// Renders the record from the daemon's status(): whether it runs, whether it is finishing jobs
// before stopping, the scheduled jobs with their last and next runs and skipped firings, the jobs
// running now, and the PID and log file paths. Most keys fall back to defaults, but the "jobs"
// list is read only when "scheduled_jobs" is present.
void print_status(const Json& record) {
  print_line();
  print_line(colored("📊 pavix Daemon Status", "cyan"));
  print_line();
  if (record.value("running", false)) {
    print_line(colored("Status: Running ✓", "green"));
  } else {
    print_line(colored("Status: Not running", "yellow"));
  }
  // An absent list reads as empty, so the stopping line then says 0 jobs and the running block is
  // skipped.
  const Json running = record.value("running_jobs", Json::array());
  if (record.value("stopping", false)) {
    print_line(
        colored(fmt::format("Stopping: still finishing {}", jobs_text(running.size())), "yellow"));
  }
  if (record.contains("scheduled_jobs")) {
    // A count that is not a number throws here, and guarded turns that into exit code 1.
    print_line(fmt::format("Scheduled jobs: {}", record["scheduled_jobs"].get<std::size_t>()));
    const Json& jobs = record["jobs"];
    if (!jobs.empty()) {
      print_line();
      print_line(colored("Scheduled Workflows:", "cyan"));
      for (const Json& job : jobs) {
        print_line(fmt::format("  • {}", job.value("name", "")));
        if (const Json next = job.value("next_run", Json()); next.is_string()) {
          print_line(fmt::format("    Next run: {}", next.get<std::string>()));
        }
        if (const Json last = job.value("last_run", Json()); last.is_string()) {
          print_line(fmt::format("    Last run: {} ({})", last.get<std::string>(),
                                 job.value("last_status", "")));
        }
        // Skipped firings default to 0, so the line appears only for a positive unsigned count; a
        // negative or fractional value shows nothing. With a count of 3 and a last_skipped time,
        // the longer wording with "the last was due at" is used.
        if (const Json skipped = job.value("skipped_firings", Json(0));
            skipped.is_number_unsigned() && skipped.get<std::size_t>() > 0) {
          std::string line = fmt::format(
              "    Skipped firings: {} (its previous run was still going)", skipped.dump());
          if (const Json last = job.value("last_skipped", Json()); last.is_string()) {
            line = fmt::format(
                "    Skipped firings: {} (its previous run was still going; the "
                "last was due at {})",
                skipped.dump(), last.get<std::string>());
          }
          print_line(line);
        }
      }
    }
  }
  if (!running.empty()) print_running_jobs(running);
  print_line();
  print_line(fmt::format("PID file: {}", record.value("pid_file", "")));
  print_line(fmt::format("Log file: {}", record.value("log_file", "")));
  print_line();
}

}  // namespace

int command_start_daemon(bool foreground, const std::optional<std::string>& workflow_id) {
  return guarded("starting daemon", [&] {
    // start reports success as a bool, which becomes exit code 0 or 1.
    return get_daemon()->start(builtin_registry(), foreground, workflow_id) ? 0 : 1;
  });
}

int command_stop_daemon() {
  return guarded("stopping daemon", [] {
    auto daemon = get_daemon();
    // Never "stopped" while its process lives.
    if (!daemon->stop_running_daemon()) return 1;
    // Reached only when stop_running_daemon succeeded; a failure returns 1 without calling stop.
    daemon->stop();
    return 0;
  });
}

int command_status() {
  return guarded("getting status", [] {
    // Tracked before the status is read, so the check is counted even when status() throws.
    track_event("daemon_status_checked");
    print_status(get_daemon()->status());
    return 0;
  });
}

}  // namespace pavix::cli
