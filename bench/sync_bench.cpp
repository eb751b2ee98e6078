// sync_folders of a 10,000-file tree in one `pavix run`, beside its peer `rsync -a` on the same
// tree: the first copy into an empty destination, and a second sync with nothing changed, in
// which only metadata is read (file times of both trees).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "util/json.hpp"
#include "whole_process.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 10000;

// 10 top folders of 10 sub-folders of 100 files each, 512 bytes to 8 KiB (about 42 MB in all),
// with times of their own as a user's documents have.
void fill_tree(const fs::path& root) {
  fs::remove_all(root);
  std::string bytes(8192, 'x');
  for (int i = 0; i < kFiles; ++i) {
    const fs::path folder =
        root / ("folder_" + std::to_string(i / 1000)) / ("sub_" + std::to_string(i / 100 % 10));
    if (i % 100 == 0) fs::create_directories(folder);
    const fs::path file = folder / ("document_" + std::to_string(i) + ".txt");
    std::ofstream(file, std::ios::binary).write(bytes.data(), 512 + (i * 7919) % (8192 - 512));
    const timespec times[2] = {{1700000000 + i, 0}, {1700000000 + i, i * 1000}};
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);
  }
}

// One home holding the source tree, shared by every case.
const fs::path& bench_home() {
  static const fs::path home = [] {
    fs::path h = pavix::bench::make_home();
    fill_tree(h / "Documents");
    pavix::bench::write_workflow(h, {{"id", "mirror"},
                                     {"instruction", "Mirror my documents"},
                                     {"triggers", pavix::Json::array()},
                                     {"actions",
                                      {{{"type", "sync_folders"},
                                        {"source_folder", "~/Documents"},
                                        {"destination_folder", "~/Backups"}}}}});
    return h;
  }();
  return home;
}

enum class Tool { pavix, rsync };

pavix::bench::Measured sync_once(Tool tool) {
  const fs::path& home = bench_home();
  if (tool == Tool::pavix) return pavix::bench::run_pavix(home, {"run", "mirror"}, 0);
  return pavix::bench::run_program(
      {"/usr/bin/rsync", "-a", (home / "Documents").string() + "/", (home / "Backups").string()},
      home, 0);
}

void prepare(benchmark::State& state, bool synced, Tool tool) {
  const fs::path& home = bench_home();
  fs::remove_all(home / "Backups");
  fs::remove_all(home / ".pavix" / "state");
  fs::remove_all(home / ".pavix" / "logs");
  if (synced && sync_once(tool).exit_code != 0) state.SkipWithError("the first sync failed");
}

void run_case(benchmark::State& state, bool second_sync, Tool tool) {
  std::vector<pavix::bench::Measured> runs;
  if (second_sync) {
    prepare(state, true, tool);
  }
  for (auto _ : state) {
    if (!second_sync) {
      state.PauseTiming();
      prepare(state, false, tool);
      state.ResumeTiming();
    }
    pavix::bench::Measured m = sync_once(tool);
    if (m.exit_code != 0) state.SkipWithError("the sync failed");
    runs.push_back(m);
  }
  pavix::bench::report(state, runs, kFiles);
}

void BM_FirstCopy_Pavix(benchmark::State& state) {
  run_case(state, false, Tool::pavix);
}
void BM_FirstCopy_Rsync(benchmark::State& state) {
  run_case(state, false, Tool::rsync);
}
void BM_NothingChanged_Pavix(benchmark::State& state) {
  run_case(state, true, Tool::pavix);
}
void BM_NothingChanged_Rsync(benchmark::State& state) {
  run_case(state, true, Tool::rsync);
}

void settings(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_FirstCopy_Pavix)->Apply(settings);
BENCHMARK(BM_FirstCopy_Rsync)->Apply(settings);
BENCHMARK(BM_NothingChanged_Pavix)->Apply(settings);
BENCHMARK(BM_NothingChanged_Rsync)->Apply(settings);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(bench_home());
}
