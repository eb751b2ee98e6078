/*
 * Runs each benchmarked program as a child process and turns what the kernel reports about it into
 * Google Benchmark counters. run_pavix puts the pavix binary in front of the arguments and hands
 * off to run_program. run_program forks, pins the child to the first processors if asked, discards
 * its output, sets HOME and execs, while the parent collects resource usage with wait4. make_home
 * and write_workflow prepare a temporary HOME with stored workflows before the runs, and report
 * folds the collected Measured values into counters after them.
 */
#include "whole_process.hpp"

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "util/stored_json.hpp"

namespace pavix::bench {
namespace fs = std::filesystem;

Measured run_pavix(const fs::path& home, const std::vector<std::string>& args, int cpus) {
  std::vector<std::string> argv{PAVIX_BINARY_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, home, cpus);
}

Measured run_program(const std::vector<std::string>& program, const fs::path& home, int cpus,
                     const fs::path& cwd) {
  std::vector<std::string> argv = program;
  // The clock starts before fork, so wall time also covers process creation and exec.
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    if (cpus > 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (int c = 0; c < cpus; ++c) CPU_SET(c, &set);
      ::sched_setaffinity(0, sizeof set, &set);
    }
    // A failed chdir exits with 126 and a failed exec with 127, so either one reaches the
    // benchmark as a non-zero exit_code.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::setenv("HOME", home.c_str(), 1);
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    ::execvp(raw[0], raw.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  Measured m;
  m.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.cpu_seconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                  usage.ru_stime.tv_usec / 1e6;
  // ru_maxrss is in kilobytes on Linux, so 51200 becomes 50.0 MB.
  m.peak_mb = usage.ru_maxrss / 1024.0;
  // A child killed by a signal reports 128 plus the signal number, so SIGKILL (9) gives 137.
  m.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return m;
}

fs::path make_home() {
  std::string pattern = (fs::temp_directory_path() / "pavix-bench-XXXXXX").string();
  return ::mkdtemp(pattern.data());
}

void write_workflow(const fs::path& home, const Json& workflow) {
  fs::create_directories(home / ".pavix" / "workflows");
  std::ofstream(home / ".pavix" / "workflows" / (workflow["id"].get<std::string>() + ".json"))
      << to_stored_json(workflow);
}

void report(benchmark::State& state, const std::vector<Measured>& runs, double items) {
  double wall = 0, cpu = 0, peak = 0;
  for (const auto& m : runs) {
    wall += m.wall_seconds;
    cpu += m.cpu_seconds;
    peak = std::max(peak, m.peak_mb);
  }
  double n = static_cast<double>(runs.size());
  state.counters["wall_ms"] = 1000 * wall / n;
  state.counters["cpu_ms"] = 1000 * cpu / n;
  // Per-item figures divide the mean by items: 5 runs totalling 2.5 s over 1,000 items give 0.5 ms
  // per item.
  state.counters["ms_per_item"] = 1000 * wall / n / items;
  state.counters["cpu_ms_per_item"] = 1000 * cpu / n / items;
  state.counters["peak_MB"] = peak;
}

}  // namespace pavix::bench
