// Organising a flat folder of N files into type folders in one `pavix run` (organize_by_type,
// every move recorded for undo), at 1,000 and 10,000 files to show how the cost grows, beside
// its floor: the same folders made and the same renames made directly, in one process.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

#include "util/json.hpp"
#include "whole_process.hpp"

namespace {

namespace fs = std::filesystem;

// Extensions of eight default categories plus two that stay uncategorized.
constexpr const char* kExtensions[] = {".pdf",  ".jpg",  ".png", ".mp3", ".mp4", ".zip",
                                       ".xlsx", ".docx", ".py",  ".csv", ".dat", ""};
constexpr const char* kCategories[] = {"Documents", "Images",       "Images",       "Audio",
                                       "Videos",    "Archives",     "Spreadsheets", "Documents",
                                       "Code",      "Spreadsheets", nullptr,        nullptr};

std::string file_name(int i) {
  return "file_" + std::to_string(i) + kExtensions[i % std::size(kExtensions)];
}

// A flat folder of `count` small files.
void fill_folder(const fs::path& folder, int count) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i) std::ofstream(folder / file_name(i)) << "content " << i;
}

void BM_OrganizeByTypeRun(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  const fs::path home = pavix::bench::make_home();
  pavix::bench::write_workflow(
      home, {{"id", "tidy"},
             {"instruction", "Sort my downloads by type"},
             {"triggers", pavix::Json::array()},
             {"actions", {{{"type", "organize_by_type"}, {"source_folder", "~/Downloads"}}}}});
  std::vector<pavix::bench::Measured> runs;
  for (auto _ : state) {
    state.PauseTiming();
    fill_folder(home / "Downloads", files);
    fs::remove_all(home / ".pavix" / "state");
    fs::remove_all(home / ".pavix" / "logs");
    state.ResumeTiming();
    pavix::bench::Measured m = pavix::bench::run_pavix(home, {"run", "tidy"}, 0);
    if (m.exit_code != 0) state.SkipWithError("pavix run failed");
    runs.push_back(m);
  }
  pavix::bench::report(state, runs, files);
  fs::remove_all(home);
}

// The floor: the category folders made once each and one renameat2 per file, nothing else.
void BM_RenameFloor(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  const fs::path home = pavix::bench::make_home();
  const fs::path folder = home / "Downloads";
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fill_folder(folder, files);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    std::set<std::string> made;
    for (int i = 0; i < files; ++i) {
      const char* category = kCategories[i % std::size(kCategories)];
      if (!category) continue;
      if (made.insert(category).second) fs::create_directories(folder / category);
      const std::string name = file_name(i);
      const fs::path from = folder / name;
      const fs::path to = folder / category / name;
      if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        state.SkipWithError("rename failed");
        break;
      }
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["ms_per_item"] = 1000 * seconds / static_cast<double>(state.iterations()) / files;
  fs::remove_all(home);
}

// Both at 1,000 and 10,000 files, five runs each.
void two_sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1000)->Arg(10000)->ArgName("files")->Unit(benchmark::kMillisecond)->Iterations(5);
  b->UseRealTime();
}

}  // namespace

BENCHMARK(BM_OrganizeByTypeRun)->Apply(two_sizes);
BENCHMARK(BM_RenameFloor)->Apply(two_sizes);

BENCHMARK_MAIN();
