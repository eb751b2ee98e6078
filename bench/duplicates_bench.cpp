// Duplicate finding and digests side by side with the dedicated tools, on the same input:
//   - deduplicate_files in list mode (one `pavix run`) and `jdupes -r` over a tree of 20,000
//     files (about 1.5 GB, one file in ten a copy of another, a block of equal-sized files that
//     differ), warm page cache;
//   - hash_file on a 1 GB file beside `sha256sum` and `md5sum`.
// Reported per run: wall time, CPU time and peak memory of each process, and throughput.
// The tree and the file are made once, under $PAVIX_BENCH_DIR (default: the temporary folder),
// and removed at the end, unless PAVIX_BENCH_KEEP is set: then they stay (their folder is
// printed), and a later run given that folder as PAVIX_BENCH_INPUT uses them again.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "util/json.hpp"
#include "whole_process.hpp"

namespace {

namespace fs = std::filesystem;
using pavix::bench::Measured;

constexpr int kFiles = 20000;
constexpr int kFolders = 200;
constexpr std::uint64_t kBigFileBytes = std::uint64_t{1} << 30;

struct Input {
  fs::path home;
  std::uint64_t tree_bytes = 0;
  int copies = 0;
};

void write_random(const fs::path& path, std::uint64_t size, std::mt19937_64& random) {
  std::vector<std::uint64_t> block(8192);
  std::ofstream out(path, std::ios::binary);
  while (size > 0) {
    for (auto& word : block) word = random();
    std::uint64_t n = std::min<std::uint64_t>(size, block.size() * sizeof(std::uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    size -= n;
  }
}

// 20,000 files in 200 folders: sizes drawn from a log-normal law (median 20 KB, a long tail up
// to 64 MB), 1,000 of exactly 64 KB with different contents (sizes that collide without being
// copies), and one file in ten a copy of an earlier one (some copied twice), in another folder.
void make_tree(const fs::path& tree, Input& input) {
  std::mt19937_64 random(20250115);
  std::lognormal_distribution<double> size_law(std::log(20.0 * 1024), 1.65);
  std::vector<fs::path> originals;
  for (int i = 0; i < kFiles; ++i) {
    const fs::path folder = tree / ("folder_" + std::to_string(i % kFolders));
    fs::create_directories(folder);
    const fs::path file = folder / ("file_" + std::to_string(i) + ".dat");
    if (i % 10 == 9 && !originals.empty()) {
      const fs::path& original = originals[random() % originals.size()];
      fs::copy_file(original, file);
      input.tree_bytes += fs::file_size(file);
      ++input.copies;
      continue;
    }
    std::uint64_t size = i % 20 == 3 ? 65536
                                     : std::min<std::uint64_t>(
                                           static_cast<std::uint64_t>(size_law(random)), 64 << 20);
    write_random(file, size, random);
    input.tree_bytes += size;
    originals.push_back(file);
  }
}

bool g_input_made = false;

// Everything read once, so that every tool meets a warm page cache.
void warm_up(const fs::path& home) {
  pavix::bench::run_program({"/usr/bin/cat", (home / "big.bin").string()}, home, 0);
  pavix::bench::run_program({"/usr/bin/jdupes", "-r", "-q", (home / "tree").string()}, home, 0);
}

const Input& input() {
  static const Input made = [] {
    g_input_made = true;
    Input in;
    if (const char* kept = std::getenv("PAVIX_BENCH_INPUT"); kept && *kept) {
      in.home = kept;
      for (const auto& entry : fs::recursive_directory_iterator(in.home / "tree")) {
        if (!entry.is_regular_file()) continue;
        in.tree_bytes += entry.file_size();
        const std::string name = entry.path().stem().string();
        if (std::stoi(name.substr(name.find('_') + 1)) % 10 == 9) ++in.copies;
      }
      warm_up(in.home);
      return in;
    }
    const char* base = std::getenv("PAVIX_BENCH_DIR");
    std::string pattern =
        ((base && *base ? fs::path(base) : fs::temp_directory_path()) / "pavix-dupes-XXXXXX")
            .string();
    in.home = ::mkdtemp(pattern.data());
    make_tree(in.home / "tree", in);
    std::mt19937_64 random(7);
    write_random(in.home / "big.bin", kBigFileBytes, random);
    pavix::bench::write_workflow(
        in.home, {{"id", "dupes"},
                  {"instruction", "List duplicate files"},
                  {"triggers", pavix::Json::array()},
                  {"actions", {{{"type", "deduplicate_files"}, {"folder", "~/tree"}}}}});
    for (const char* algorithm : {"sha256", "md5"}) {
      pavix::bench::write_workflow(
          in.home,
          {{"id", std::string("hash-") + algorithm},
           {"instruction", "Hash a file"},
           {"triggers", pavix::Json::array()},
           {"actions",
            {{{"type", "hash_file"}, {"file_path", "~/big.bin"}, {"algorithm", algorithm}}}}});
    }
    warm_up(in.home);
    return in;
  }();
  return made;
}

void measure(benchmark::State& state, const std::vector<std::string>& argv, double bytes) {
  std::vector<Measured> runs;
  for (auto _ : state) {
    Measured m = argv.front() == "pavix"
                     ? pavix::bench::run_pavix(input().home, {argv.begin() + 1, argv.end()}, 0)
                     : pavix::bench::run_program(argv, input().home, 0);
    if (m.exit_code != 0) state.SkipWithError((argv.front() + " failed").c_str());
    runs.push_back(m);
  }
  pavix::bench::report(state, runs, 1);
  double wall = 0;
  for (const auto& m : runs) wall += m.wall_seconds;
  state.counters["MB_per_s"] = bytes / (1024 * 1024) / (wall / static_cast<double>(runs.size()));
  state.counters["input_MB"] = bytes / (1024 * 1024);
}

void BM_DeduplicateListOnly(benchmark::State& state) {
  measure(state, {"pavix", "run", "dupes"}, static_cast<double>(input().tree_bytes));
  state.counters["files"] = kFiles;
  state.counters["copies"] = input().copies;
}

void BM_Jdupes(benchmark::State& state) {
  measure(state, {"/usr/bin/jdupes", "-r", "-q", (input().home / "tree").string()},
          static_cast<double>(input().tree_bytes));
}

void BM_HashFileSha256(benchmark::State& state) {
  measure(state, {"pavix", "run", "hash-sha256"}, static_cast<double>(kBigFileBytes));
}

void BM_Sha256sum(benchmark::State& state) {
  measure(state, {"/usr/bin/sha256sum", (input().home / "big.bin").string()},
          static_cast<double>(kBigFileBytes));
}

void BM_HashFileMd5(benchmark::State& state) {
  measure(state, {"pavix", "run", "hash-md5"}, static_cast<double>(kBigFileBytes));
}

void BM_Md5sum(benchmark::State& state) {
  measure(state, {"/usr/bin/md5sum", (input().home / "big.bin").string()},
          static_cast<double>(kBigFileBytes));
}

void five_runs(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_DeduplicateListOnly)->Apply(five_runs);
BENCHMARK(BM_Jdupes)->Apply(five_runs);
BENCHMARK(BM_HashFileSha256)->Apply(five_runs);
BENCHMARK(BM_Sha256sum)->Apply(five_runs);
BENCHMARK(BM_HashFileMd5)->Apply(five_runs);
BENCHMARK(BM_Md5sum)->Apply(five_runs);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_input_made) {
    const char* keep = std::getenv("PAVIX_BENCH_KEEP");
    const char* kept = std::getenv("PAVIX_BENCH_INPUT");
    if (keep && *keep) {
      std::printf("Input kept in %s\n", input().home.c_str());
    } else if (!(kept && *kept)) {
      fs::remove_all(input().home);
    }
  }
  return 0;
}
