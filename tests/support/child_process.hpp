// Runs test code in a forked child with its own HOME. GIO reads HOME and the XDG folders once per
// process and keeps them, so anything that reaches the desktop trash runs in a child that points
// them at a temporary home first.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace pavix::testing {

struct ChildOutcome {
  int exit_code = -1;
  std::string message;  // what the child wrote to its pipe
};

// Runs `body` in a child whose HOME is `home` and whose XDG folders lie inside it (the system's
// application folders are hidden), and returns its exit code and the message it reported.
inline ChildOutcome run_in_child(const std::filesystem::path& home,
                                 const std::function<int(std::string& message)>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_CURRENT_DESKTOP");
    ::setenv("XDG_DATA_DIRS", (home / "no-system-data").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (home / "no-system-config").c_str(), 1);
    std::string message;
    int code = body(message);
    std::string_view rest = message;
    while (!rest.empty()) {
      ssize_t written = ::write(pipe_fds[1], rest.data(), rest.size());
      if (written <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
    ::_exit(code);
  }
  ::close(pipe_fds[1]);
  ChildOutcome outcome;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    outcome.message.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

}  // namespace pavix::testing
