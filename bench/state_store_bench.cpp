// Cost of the state store: a run that marks N files processed (one journal append each, plus
// the fold at the end), and the processed-file lookup.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "storage/state_manager.hpp"
#include "util/json.hpp"

namespace {

namespace fs = std::filesystem;

// A temporary folder used as HOME while it lives.
class BenchHome {
 public:
  // mkdtemp creates a unique folder, and HOME points at it until the destructor puts the old value
  // back.
  BenchHome() {
    std::string pattern = (fs::temp_directory_path() / "pavix-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    if (const char* home = std::getenv("HOME")) previous_ = home;
    ::setenv("HOME", path_.c_str(), 1);
  }
  ~BenchHome() {
    ::setenv("HOME", previous_.c_str(), 1);
    // remove_all is given an error_code so that a failed removal cannot throw from the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // Copying is deleted, so only one object restores HOME and removes the folder.
  BenchHome(const BenchHome&) = delete;
  BenchHome& operator=(const BenchHome&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  std::string previous_;
};

// N existing files in a folder of their own, as a watched inbox would hold them.
std::vector<std::string> make_inbox(const fs::path& folder, std::size_t count) {
  fs::create_directories(folder);
  std::vector<std::string> paths;
  paths.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    fs::path file = folder / fmt::format("invoice-{:05}.pdf", i);
    if (FILE* f = std::fopen(file.c_str(), "w")) std::fclose(f);
    paths.push_back(file.string());
  }
  return paths;
}

// The inbox lives in a home that outlasts the loop. Each iteration opens a fresh home, so the
// store starts empty, and the time spent creating and removing that home is excluded. Each sample
// covers constructing the StateManager, one mark per path and the save.
void BM_MarkFilesProcessed(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  BenchHome files_home;
  const std::vector<std::string> paths = make_inbox(files_home.path() / "inbox", count);
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<BenchHome> home(std::in_place);
    state.ResumeTiming();
    {
      // The store is scoped so that it is destroyed before home.reset removes the folder it lives
      // in.
      pavix::StateManager store("bench");
      for (const std::string& path : paths) store.mark_file_processed(path);
      store.save();
    }
    state.PauseTiming();
    home.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}
BENCHMARK(BM_MarkFilesProcessed)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_IsFileProcessed(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  BenchHome home;
  const std::vector<std::string> paths = make_inbox(home.path() / "inbox", count);
  pavix::StateManager store("bench");
  // Every second path is marked, so lookups alternate between a hit and a miss.
  for (std::size_t i = 0; i < count; i += 2) store.mark_file_processed(paths[i]);
  store.save();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(store.is_file_processed(paths[i]));
    // The index wraps at count, so it cycles through all paths in order.
    if (++i == count) i = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_IsFileProcessed)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
