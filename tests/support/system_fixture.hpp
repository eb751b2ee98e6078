// Fixture /proc and /sys trees for the readers of the machine's figures (the files are written
// by the test with the texts it needs, below a temporary folder), and `stat -f` as the oracle of
// a real volume's figures.
#pragma once

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "actions/files/system_figures.hpp"
#include "support/temp_home.hpp"
#include "util/process_runner.hpp"

namespace pavix::testing {

class SystemFixture {
 public:
  explicit SystemFixture(const std::filesystem::path& base) : roots_{base / "proc", base / "sys"} {
    std::filesystem::create_directories(roots_.proc);
    std::filesystem::create_directories(roots_.sys);
  }

  const SystemRoots& roots() const { return roots_; }

  // <proc>/<relative>, <sys>/<relative>.
  void proc(const std::string& relative, const std::string& text) const {
    write_text(roots_.proc / relative, text);
  }
  void sys(const std::string& relative, const std::string& text) const {
    write_text(roots_.sys / relative, text);
  }

  // <proc>/<pid>/stat of a process: its name in brackets, then the fields after it, of which
  // utime, stime, starttime and rss (in pages) are given.
  void process(int pid, const std::string& name, unsigned long utime, unsigned long stime,
               unsigned long start, unsigned long rss_pages) const {
    proc(std::to_string(pid) + "/stat",
         std::to_string(pid) + " (" + name + ") S 1 1 1 0 -1 4194560 100 0 0 0 " +
             std::to_string(utime) + " " + std::to_string(stime) + " 0 0 20 0 1 0 " +
             std::to_string(start) + " 12345678 " + std::to_string(rss_pages) +
             " 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n");
  }

  // <proc>/stat with an aggregate "cpu" line of the given times, one "cpuN" line per processor
  // and the boot time.
  void cpu_times(const std::vector<unsigned long>& times, int processors, long boot_time) const {
    std::string line = "cpu ";
    for (unsigned long t : times) line += " " + std::to_string(t);
    std::string text = line + "\n";
    for (int i = 0; i < processors; ++i)
      text += "cpu" + std::to_string(i) + " 1 0 1 10 0 0 0 0 0 0\n";
    text += "intr 12345 0 0\nctxt 987654\nbtime " + std::to_string(boot_time) +
            "\nprocesses 4321\nprocs_running 2\nprocs_blocked 0\n";
    proc("stat", text);
  }

 private:
  SystemRoots roots_;
};

// statvfs as `stat -f` reports it: fragment size, blocks, free blocks, blocks free to users.
struct StatF {
  double unit = 0, blocks = 0, free = 0, available = 0;
  double total_bytes() const { return unit * blocks; }
  double used_bytes() const { return unit * (blocks - free); }
  double available_bytes() const { return unit * available; }
};
inline StatF stat_f(const std::filesystem::path& path) {
  const ProcessResult run =
      run_process({"/usr/bin/stat", "-f", "-c", "%S %b %f %a", path.string()});
  if (run.exit_code != 0) throw std::runtime_error("stat -f failed: " + run.err);
  StatF figures;
  std::istringstream(run.out) >> figures.unit >> figures.blocks >> figures.free >>
      figures.available;
  return figures;
}

}  // namespace pavix::testing
