/*
 * Runs a program with posix_spawn, optionally feeding it input and collecting its standard output
 * and error through pipes, under a deadline, an optional idle time-out, a stop request and an
 * output size cap. One poll loop drains both outputs and writes the input until both outputs
 * close. A second loop watches for the program's end without reaping it; only after forget_child
 * is it reaped with waitpid. Each running child's pid sits in a lock-free slot table that
 * kill_running_processes reads.
 */
#include "util/process_runner.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>

#include "util/errors.hpp"
#include "util/system_error.hpp"

extern char** environ;

namespace pavix {
namespace {

struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() {
    // O_CLOEXEC keeps the pipe ends out of the spawned program; the ends it needs are put in place
    // by dup2 actions, and dup2 clears that flag on the copy.
    if (::pipe2(fd, O_CLOEXEC) != 0)
      throw Error(fmt::format("cannot create a pipe: {}", system_error_text(errno)));
  }
  ~Pipe() {
    close_end(0);
    close_end(1);
  }
  void close_end(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
};

// A later entry replaces an earlier one of the same name but keeps its first place; e.g. an
// overridden PATH stays where PATH was in environ, and new names come last. An entry without '='
// is its own name.
std::vector<std::string> merged_environment(const std::vector<std::string>& overrides) {
  std::map<std::string, std::string> entries;
  std::vector<std::string> order;
  auto put = [&](const std::string& entry) {
    std::string name = entry.substr(0, entry.find('='));
    if (!entries.count(name)) order.push_back(name);
    entries[name] = entry;
  };
  for (char** e = environ; e && *e; ++e) put(*e);
  for (const auto& entry : overrides) put(entry);
  std::vector<std::string> out;
  for (const auto& name : order) out.push_back(entries[name]);
  return out;
}

// The programs being run, where a signal handler can reach them without a lock: 0 is a free
// slot. A program past the last slot is still run, only not killed by kill_running_processes.
constexpr std::size_t kChildSlots = 32;
std::atomic<pid_t> g_children[kChildSlots];
// The check ensures that the slot loads in kill_running_processes take no lock.
static_assert(std::atomic<pid_t>::is_always_lock_free);

int remember_child(pid_t pid) {
  for (std::size_t i = 0; i < kChildSlots; ++i) {
    pid_t expected = 0;
    // compare_exchange_strong claims a slot only while it still holds 0, so two threads never take
    // the same slot; -1 when all slots are taken.
    if (g_children[i].compare_exchange_strong(expected, pid)) return static_cast<int>(i);
  }
  return -1;
}

void forget_child(int slot) {
  // Slot -1, meaning none was taken, is ignored.
  if (slot >= 0) g_children[slot].store(0);
}

// How often the stop request is asked while the program runs.
constexpr std::chrono::milliseconds kStopPollInterval{100};

}  // namespace

void kill_running_processes() noexcept {
  for (auto& child : g_children) {
    if (pid_t pid = child.load(); pid > 0) ::kill(pid, SIGKILL);
  }
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  if (argv.empty()) throw Error("no program to run");
  Pipe in, out, err;
  // Empty input means the program reads /dev/null instead of a pipe.
  const bool feeds_input = !options.input.empty();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (feeds_input) {
    posix_spawn_file_actions_adddup2(&actions, in.fd[0], STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], STDERR_FILENO);
  if (options.working_dir)
    posix_spawn_file_actions_addchdir_np(&actions, options.working_dir->c_str());

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_strings = merged_environment(options.environment);
  std::vector<char*> env;
  // env points into env_strings, which stays alive through posix_spawn.
  for (auto& e : env_strings) env.push_back(e.data());
  env.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw Error(fmt::format("cannot start {}: {}", argv[0], system_error_text(rc)));
  // From here the pid stays in the table until forget_child, just before the program is reaped.
  const int child_slot = remember_child(pid);
  // The parent closes the child's ends, so each output pipe reads end of file once every holder of
  // the write end has closed it.
  in.close_end(0);
  out.close_end(1);
  err.close_end(1);

  // A child that stops reading its input must not kill us with SIGPIPE.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  // SIGPIPE is ignored only while input is fed; the previous action is put back after the loop.
  if (feeds_input) ::sigaction(SIGPIPE, &ignore, &previous);

  ProcessResult result;
  std::size_t written = 0;
  if (!feeds_input) {
    in.close_end(1);
  } else {
    ::fcntl(in.fd[1], F_SETFL, ::fcntl(in.fd[1], F_GETFL) | O_NONBLOCK);
  }
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  // The idle time counts from the start and from each read of output; writing input does not reset
  // it.
  auto last_output = std::chrono::steady_clock::now();
  while (out.fd[0] >= 0 || err.fd[0] >= 0) {
    pollfd fds[3];
    int count = 0;
    int out_i = -1, err_i = -1, in_i = -1;
    if (out.fd[0] >= 0) {
      fds[count] = {out.fd[0], POLLIN, 0};
      out_i = count++;
    }
    if (err.fd[0] >= 0) {
      fds[count] = {err.fd[0], POLLIN, 0};
      err_i = count++;
    }
    if (in.fd[1] >= 0) {
      fds[count] = {in.fd[1], POLLOUT, 0};
      in_i = count++;
    }
    const auto now = std::chrono::steady_clock::now();
    // The wait is bounded by whichever is nearer, the deadline or the idle limit; e.g. 30 s to the
    // deadline and 5 s idle allowed, with 2 s since output, gives 3 s.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    if (options.idle_timeout) {
      left = std::min(left, std::chrono::duration_cast<std::chrono::milliseconds>(
                                last_output + *options.idle_timeout - now));
    }
    if (left.count() <= 0) {
      result.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    if (options.stop) {
      if (options.stop()) {
        result.stopped = true;
        ::kill(pid, SIGKILL);
        break;
      }
      // With a stop check, poll wakes at least every 100 ms so that the request is noticed.
      left = std::min(left, kStopPollInterval);
    }
    int ready = ::poll(fds, static_cast<nfds_t>(count), static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      // Any other poll failure leaves the loop and goes on to wait for the program.
      break;
    }
    auto drain = [&](int index, Pipe& pipe, std::string& sink) {
      if (index < 0 || !(fds[index].revents & (POLLIN | POLLHUP | POLLERR))) return;
      char buffer[65536];
      ssize_t n = ::read(pipe.fd[0], buffer, sizeof buffer);
      if (n > 0) {
        last_output = std::chrono::steady_clock::now();
        // Output past max_output_bytes is still read and then dropped, so the program does not
        // block on a full pipe; its arrival still resets the idle time.
        const std::size_t room =
            options.max_output_bytes > sink.size() ? options.max_output_bytes - sink.size() : 0;
        sink.append(buffer, std::min(room, static_cast<std::size_t>(n)));
      } else if (n == 0 || errno != EINTR) {
        pipe.close_end(0);
      }
    };
    drain(out_i, out, result.out);
    drain(err_i, err, result.err);
    if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = ::write(in.fd[1], options.input.data() + written, options.input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // A failed write, e.g. EPIPE from a program that closed its input, stops the feeding.
      if (n < 0 && errno != EINTR && errno != EAGAIN) in.close_end(1);
      if (written >= options.input.size()) in.close_end(1);
    }
  }
  in.close_end(1);
  if (feeds_input) ::sigaction(SIGPIPE, &previous, nullptr);

  // A program may close its outputs and go on: the time-out and the stop still hold while it
  // ends. It is looked at without being reaped, so that its id stays its own until forgotten.
  while (!result.timed_out && !result.stopped) {
    siginfo_t info{};
    // WNOWAIT leaves the program unreaped, so its pid cannot be reused while the table may still
    // hold it.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      break;
    }
    // With WNOHANG, si_pid stays 0 while the program still runs.
    if (info.si_pid == pid) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      result.timed_out = true;
      ::kill(pid, SIGKILL);
    } else if (options.stop && options.stop()) {
      result.stopped = true;
      ::kill(pid, SIGKILL);
    } else {
      ::usleep(20'000);
    }
  }
  // The slot is cleared before reaping, so the table no longer holds the pid once the system may
  // hand it out again.
  forget_child(child_slot);
  int status = 0;
  // This blocking wait also reaps a program killed above.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // A death by signal is reported as a shell reports it: SIGKILL (9) gives 137.
    result.exit_code = 128 + WTERMSIG(status);
  }
  return result;
}

}  // namespace pavix
