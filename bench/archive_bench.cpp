// Packing and unpacking a tree of mixed files (text, incompressible binary, many small files) as
// zip and as tar.gz in whole `pavix run` processes, beside the peers on the same input: `zip -r
// -6` and `unzip`, `tar czf` and `tar xzf`; and encrypting one large file into a Fernet token
// beside `openssl enc -aes-128-cbc`. Wall time, CPU time and peak memory per run.
//
// The tree is about 1 GiB (PAVIX_BENCH_ARCHIVE_MB sets another size in MiB); it is made once,
// under the temporary folder, and removed at the end.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "util/json.hpp"
#include "whole_process.hpp"

namespace {

namespace fs = std::filesystem;
using pavix::Json;
using pavix::bench::Measured;

std::uint64_t tree_bytes() {
  const char* text = std::getenv("PAVIX_BENCH_ARCHIVE_MB");
  const long mb = text ? std::atol(text) : 1024;
  return static_cast<std::uint64_t>(mb > 0 ? mb : 1024) << 20;
}

// splitmix64: fast, repeatable bytes.
class Bytes {
 public:
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  std::uint64_t below(std::uint64_t n) { return next() % n; }

 private:
  std::uint64_t state_ = 42;
};

// Incompressible data, like photos and videos.
void write_random(const fs::path& path, std::uint64_t size, Bytes& bytes, bool append = false) {
  std::vector<std::uint64_t> block(8192);
  std::ofstream out(path, append ? std::ios::binary | std::ios::app : std::ios::binary);
  while (size > 0) {
    for (auto& word : block) word = bytes.next();
    const std::uint64_t n = std::min<std::uint64_t>(size, block.size() * 8);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    size -= n;
  }
}

// Text from a small vocabulary, compressing about as well as prose or source code.
void write_text(const fs::path& path, std::uint64_t size, Bytes& bytes) {
  static const char* kWords[] = {
      "invoice", "total",   "amount", "the",    "of",     "and",     "report", "quarter",
      "return",  "int",     "const",  "string", "vector", "include", "data",   "value",
      "client",  "payment", "due",    "date",   "2025",   "EUR",     "1,250",  "summary",
      "project", "meeting", "notes",  "action", "item",   "review",  "draft",  "final"};
  std::string text;
  text.reserve(static_cast<std::size_t>(size) + 16);
  while (text.size() < size) {
    text += kWords[bytes.below(std::size(kWords))];
    text += bytes.below(12) == 0 ? '\n' : ' ';
  }
  text.resize(static_cast<std::size_t>(size));
  std::ofstream(path, std::ios::binary) << text;
}

// A tree of about `total` bytes: by bytes, half text files of 4 KiB to 2 MiB, some 45 %
// binary files of 64 KiB to 8 MiB, the rest files under 4 KiB; in nested folders three deep.
void make_tree(const fs::path& root, std::uint64_t total) {
  Bytes bytes;
  std::uint64_t made = 0;
  for (int i = 0; made < total; ++i) {
    const fs::path folder = root / ("dept" + std::to_string(i % 4)) /
                            ("year" + std::to_string(2020 + i % 5)) /
                            ("month" + std::to_string(i % 12 + 1));
    fs::create_directories(folder);
    const std::uint64_t kind = bytes.below(100);
    std::uint64_t size;
    if (kind < 60) {
      size = 200 + bytes.below(4000);
      write_text(folder / ("note_" + std::to_string(i) + ".txt"), size, bytes);
    } else if (kind < 90) {
      size = 4096 + bytes.below(2 << 20);
      write_text(folder / ("doc_" + std::to_string(i) + ".csv"), size, bytes);
    } else {
      size = (64 << 10) + bytes.below(8 << 20);
      write_random(folder / ("photo_" + std::to_string(i) + ".jpg"), size, bytes);
    }
    made += size;
  }
}

// The shared input, each part made on first use: ~/Documents/Tree with its zip and tar.gz as
// the peers write them, and ~/Vault/big.bin for the encryption.
struct Input {
  fs::path home;
  bool has_tree = false;
  bool has_vault = false;

  Input() {
    home = pavix::bench::make_home();
    write_workflows();
  }
  ~Input() { fs::remove_all(home); }

  void need_tree() {
    if (has_tree) return;
    has_tree = true;
    make_tree(home / "Documents" / "Tree", tree_bytes());
    fs::create_directories(home / "out");
    pavix::bench::run_program(
        {"/usr/bin/zip", "-r", "-6", "-q", (home / "out/peer.zip").string(), "Tree"}, home, 0,
        home / "Documents");
    pavix::bench::run_program(
        {"/usr/bin/tar", "czf", (home / "out/peer.tar.gz").string(), "-C", "Documents", "Tree"},
        home, 0, home);
  }

  void need_vault() {
    if (has_vault) return;
    has_vault = true;
    Bytes bytes;
    fs::create_directories(home / "Vault");
    // Half text, half binary.
    write_text(home / "Vault" / "big.bin", tree_bytes() / 2, bytes);
    write_random(home / "Vault" / "big.bin", tree_bytes() / 2, bytes, true);
  }

  void write_workflows() {
    for (const char* id : {"zip", "tar.gz"}) {
      pavix::bench::write_workflow(home,
                                   {{"id", std::string("pack-") + (id[0] == 'z' ? "zip" : "tgz")},
                                    {"instruction", "Pack the tree"},
                                    {"triggers", Json::array()},
                                    {"actions",
                                     {{{"type", "compress_files"},
                                       {"source", "~/Documents/Tree"},
                                       {"output_file", std::string("~/out/pavix.") + id},
                                       {"format", id}}}}});
    }
    for (const char* archive : {"peer.zip", "peer.tar.gz"}) {
      pavix::bench::write_workflow(
          home, {{"id", std::string("unpack-") + (archive[5] == 'z' ? "zip" : "tgz")},
                 {"instruction", "Unpack the tree"},
                 {"triggers", Json::array()},
                 {"actions",
                  {{{"type", "extract_archive"},
                    {"archive_file", std::string("~/out/") + archive},
                    {"destination", "~/unpacked"},
                    {"create_folder", false}}}}});
    }
    pavix::bench::write_workflow(home, {{"id", "encrypt"},
                                        {"instruction", "Encrypt the vault"},
                                        {"triggers", Json::array()},
                                        {"actions",
                                         {{{"type", "encrypt_files"},
                                           {"input_folder", "~/Vault"},
                                           {"output_folder", "~/sealed"},
                                           {"password", "bench password"}}}}});
  }
};

Input& input() {
  static Input shared;
  return shared;
}

// Runs `run` once per iteration after `clear` (untimed), and reports the counters per MiB of
// the input.
void clear_outputs();

// The bytes of the regular files below `folder`, to see that an unpacking left everything.
std::uint64_t bytes_below(const fs::path& folder) {
  std::uint64_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) total += entry.file_size();
  }
  return total;
}

template <typename Run>
void measure(benchmark::State& state, void (Input::*need)(), Run run) {
  (input().*need)();
  std::vector<Measured> runs;
  for (auto _ : state) {
    state.PauseTiming();
    clear_outputs();
    state.ResumeTiming();
    Measured m = run();
    if (m.exit_code != 0) state.SkipWithError("the run failed");
    state.PauseTiming();
    if (fs::exists(input().home / "unpacked" / "Tree") &&
        bytes_below(input().home / "unpacked") != bytes_below(input().home / "Documents" / "Tree"))
      state.SkipWithError("the unpacked tree is not whole");
    state.ResumeTiming();
    runs.push_back(m);
  }
  pavix::bench::report(state, runs, static_cast<double>(tree_bytes() >> 20));
}

void clear_outputs() {
  const fs::path& home = input().home;
  fs::remove(home / "out" / "pavix.zip");
  fs::remove(home / "out" / "pavix.tar.gz");
  fs::remove(home / "out" / "again.zip");
  fs::remove(home / "out" / "again.tar.gz");
  fs::remove_all(home / "unpacked");
  fs::create_directories(home / "unpacked");
  fs::remove_all(home / "sealed");
  fs::create_directories(home / "sealed");
  fs::remove_all(home / ".pavix" / "state");
  fs::remove_all(home / ".pavix" / "logs");
}

Measured pavix_run(const char* workflow) {
  return pavix::bench::run_pavix(input().home, {"run", workflow}, 0);
}

Measured peer(std::vector<std::string> argv, const fs::path& cwd) {
  return pavix::bench::run_program(argv, input().home, 0, cwd);
}

void BM_PavixZipPack(benchmark::State& state) {
  measure(state, &Input::need_tree, [] { return pavix_run("pack-zip"); });
}
void BM_ZipPack(benchmark::State& state) {
  const fs::path& home = input().home;
  measure(state, &Input::need_tree, [&] {
    return peer({"/usr/bin/zip", "-r", "-6", "-q", (home / "out/again.zip").string(), "Tree"},
                home / "Documents");
  });
}
void BM_PavixZipUnpack(benchmark::State& state) {
  measure(state, &Input::need_tree, [] { return pavix_run("unpack-zip"); });
}
void BM_UnzipUnpack(benchmark::State& state) {
  const fs::path& home = input().home;
  measure(state, &Input::need_tree, [&] {
    return peer({"/usr/bin/unzip", "-q", "-o", (home / "out/peer.zip").string(), "-d",
                 (home / "unpacked").string()},
                home);
  });
}
void BM_PavixTarGzPack(benchmark::State& state) {
  measure(state, &Input::need_tree, [] { return pavix_run("pack-tgz"); });
}
void BM_TarCzfPack(benchmark::State& state) {
  const fs::path& home = input().home;
  measure(state, &Input::need_tree, [&] {
    return peer({"/usr/bin/tar", "czf", (home / "out/again.tar.gz").string(), "Tree"},
                home / "Documents");
  });
}
void BM_PavixTarGzUnpack(benchmark::State& state) {
  measure(state, &Input::need_tree, [] { return pavix_run("unpack-tgz"); });
}
void BM_TarXzfUnpack(benchmark::State& state) {
  const fs::path& home = input().home;
  measure(state, &Input::need_tree, [&] {
    return peer({"/usr/bin/tar", "xzf", (home / "out/peer.tar.gz").string(), "-C",
                 (home / "unpacked").string()},
                home);
  });
}
void BM_PavixEncrypt(benchmark::State& state) {
  measure(state, &Input::need_vault, [] { return pavix_run("encrypt"); });
}
void BM_OpensslEnc(benchmark::State& state) {
  const fs::path& home = input().home;
  measure(state, &Input::need_vault, [&] {
    return peer({"/usr/bin/openssl", "enc", "-aes-128-cbc", "-pbkdf2", "-iter", "100000", "-pass",
                 "pass:bench password", "-in", (home / "Vault/big.bin").string(), "-out",
                 (home / "sealed/big.bin.enc").string()},
                home);
  });
}

// pavix writes every file it makes through a temporary file and fsync; this is openssl with the
// same flush to disk after it.
void BM_OpensslEncAndSync(benchmark::State& state) {
  const fs::path& home = input().home;
  measure(state, &Input::need_vault, [&] {
    Measured enc = peer({"/usr/bin/openssl", "enc", "-aes-128-cbc", "-pbkdf2", "-iter", "100000",
                         "-pass", "pass:bench password", "-in", (home / "Vault/big.bin").string(),
                         "-out", (home / "sealed/big.bin.enc").string()},
                        home);
    Measured sync = peer({"/usr/bin/sync", (home / "sealed/big.bin.enc").string()}, home);
    enc.wall_seconds += sync.wall_seconds;
    enc.cpu_seconds += sync.cpu_seconds;
    enc.exit_code = enc.exit_code != 0 ? enc.exit_code : sync.exit_code;
    return enc;
  });
}

void once(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
}

}  // namespace

// Each pavix run beside its peer, in pairs, so that both meet the machine in the same state.
BENCHMARK(BM_PavixZipPack)->Apply(once);
BENCHMARK(BM_ZipPack)->Apply(once);
BENCHMARK(BM_PavixZipUnpack)->Apply(once);
BENCHMARK(BM_UnzipUnpack)->Apply(once);
BENCHMARK(BM_PavixTarGzPack)->Apply(once);
BENCHMARK(BM_TarCzfPack)->Apply(once);
BENCHMARK(BM_PavixTarGzUnpack)->Apply(once);
BENCHMARK(BM_TarXzfUnpack)->Apply(once);
BENCHMARK(BM_PavixEncrypt)->Apply(once);
BENCHMARK(BM_OpensslEnc)->Apply(once);
BENCHMARK(BM_OpensslEncAndSync)->Apply(once);

BENCHMARK_MAIN();
