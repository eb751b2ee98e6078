// analyze_disk_space over a tree of 100,000 files in one `pavix run`, on both processors and on
// one, beside its peer `du -sb` on the same tree, run in turns: wall time, CPU time and peak memory
// of each whole process, with the page cache warm (every program walks the tree once before
// timing).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "util/json.hpp"
#include "whole_process.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kTopFolders = 20;
constexpr int kFoldersEach = 25;
constexpr int kFilesEach = 200;
constexpr int kFiles = kTopFolders * kFoldersEach * kFilesEach;

// Set once the tree is made, for removal at the end.
fs::path g_made_home;

// HOME with the tree in ~/Data: 20 direct sub-folders of 25 folders of 200 small files each
// (0 to 511 bytes), made once for all the benchmarks, and a workflow that analyses it.
const fs::path& bench_home() {
  static const fs::path home = [] {
    const fs::path home = pavix::bench::make_home();
    const std::string content(512, 'x');
    int n = 0;
    for (int top = 0; top < kTopFolders; ++top) {
      for (int sub = 0; sub < kFoldersEach; ++sub) {
        const fs::path folder =
            home / "Data" / ("top" + std::to_string(top)) / ("sub" + std::to_string(sub));
        fs::create_directories(folder);
        for (int i = 0; i < kFilesEach; ++i, ++n) {
          const fs::path file = folder / ("file" + std::to_string(i) + ".dat");
          const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
          const std::size_t size = static_cast<std::size_t>(n * 37) % content.size();
          if (fd < 0 || ::write(fd, content.data(), size) != static_cast<ssize_t>(size)) {
            throw std::runtime_error("cannot write " + file.string());
          }
          ::close(fd);
        }
      }
    }
    pavix::bench::write_workflow(
        home, {{"id", "disk"},
               {"instruction", "Show what takes room in Data"},
               {"triggers", pavix::Json::array()},
               {"actions", {{{"type", "analyze_disk_space"}, {"folder", "~/Data"}}}}});
    // Warm the cache: the first walk reads the folders from disk.
    pavix::bench::run_program({"/usr/bin/du", "-sb", (home / "Data").string()}, home, 0);
    g_made_home = home;
    return home;
  }();
  return home;
}

// Counters of one program's runs under a prefix: wall_ms, cpu_ms (means) and peak_MB.
void report_runs(benchmark::State& state, const std::string& prefix,
                 const std::vector<pavix::bench::Measured>& runs) {
  double wall = 0, cpu = 0, peak = 0;
  for (const auto& m : runs) {
    wall += m.wall_seconds;
    cpu += m.cpu_seconds;
    peak = std::max(peak, m.peak_mb);
  }
  const double n = static_cast<double>(runs.size());
  state.counters[prefix + "wall_ms"] = 1000 * wall / n;
  state.counters[prefix + "cpu_ms"] = 1000 * cpu / n;
  state.counters[prefix + "peak_MB"] = peak;
}

// Each iteration runs `pavix run` (analyze_disk_space) and then `du -sb` on the same tree, so
// that both meet the same load on a shared machine; the counters give both and their ratio.
void BM_AnalyzeDiskSpaceBesideDu(benchmark::State& state) {
  const fs::path& home = bench_home();
  const int cpus = static_cast<int>(state.range(0));
  const std::vector<std::string> du{"/usr/bin/du", "-sb", (home / "Data").string()};
  pavix::bench::run_pavix(home, {"run", "disk"}, cpus);  // warm-up runs, not counted
  pavix::bench::run_program(du, home, cpus);
  std::vector<pavix::bench::Measured> pavix_runs, du_runs;
  for (auto _ : state) {
    pavix::bench::Measured m = pavix::bench::run_pavix(home, {"run", "disk"}, cpus);
    if (m.exit_code != 0) state.SkipWithError("pavix run failed");
    pavix_runs.push_back(m);
    m = pavix::bench::run_program(du, home, cpus);
    if (m.exit_code != 0) state.SkipWithError("du failed");
    du_runs.push_back(m);
  }
  report_runs(state, "pavix_", pavix_runs);
  report_runs(state, "du_", du_runs);
  state.counters["wall_ratio"] = state.counters["pavix_wall_ms"] / state.counters["du_wall_ms"];
  state.counters["cpu_ratio"] = state.counters["pavix_cpu_ms"] / state.counters["du_cpu_ms"];
  state.counters["files"] = kFiles;
}

}  // namespace

// All processors (0) and one, ten pairs of runs each; the time shown is that of a pair.
BENCHMARK(BM_AnalyzeDiskSpaceBesideDu)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("cpus")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  if (!g_made_home.empty()) fs::remove_all(g_made_home, ec);
  return 0;
}
