// Resizing 50 photos of 4000x3000 pixels to 1600 pixels wide (JPEG, quality 85) in one whole
// `pavix run` on both processors, beside vipsthumbnail on the same files, two processes at once
// (xargs -P2) with the same size and quality. Wall time, CPU time and peak memory per run (for
// the peer, of its largest process).
//
// The photos are made once, under the temporary folder, by ImageMagick (a plasma fractal, so
// that they compress like photographs: about 2 MB each), and removed at the end.
// PAVIX_BENCH_PHOTOS sets another number of photos.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "util/json.hpp"
#include "whole_process.hpp"

namespace {

namespace fs = std::filesystem;
using pavix::Json;
using pavix::bench::Measured;

int photo_count() {
  const char* text = std::getenv("PAVIX_BENCH_PHOTOS");
  const int n = text ? std::atoi(text) : 50;
  return n > 0 ? n : 50;
}

struct Setup {
  fs::path home;
  ~Setup() {
    std::error_code ec;
    fs::remove_all(home, ec);
  }
};

const Setup& setup() {
  static const Setup made = [] {
    Setup s;
    s.home = pavix::bench::make_home();
    const fs::path photos = s.home / "Photos";
    fs::create_directories(photos);
    // Five different pictures, each copied ten times (decoding costs the same whatever the
    // copy).
    const int n = photo_count();
    for (int i = 0; i < n; ++i) {
      const fs::path photo = photos / ("IMG_" + std::to_string(1000 + i) + ".jpg");
      if (i < 5) {
        const Measured m = pavix::bench::run_program(
            {"/usr/bin/convert", "-seed", std::to_string(i + 1), "-size", "4000x3000",
             "plasma:", "-quality", "92", photo.string()},
            s.home, 0);
        if (m.exit_code != 0) throw std::runtime_error("ImageMagick could not make the photos");
      } else {
        fs::copy_file(photos / ("IMG_" + std::to_string(1000 + i % 5) + ".jpg"), photo);
      }
    }
    pavix::bench::write_workflow(s.home, {{"id", "resize"},
                                          {"instruction", "Resize the photos for the web"},
                                          {"triggers", Json::array()},
                                          {"actions",
                                           {{{"type", "resize_images"},
                                             {"source_folder", "~/Photos"},
                                             {"output_folder", "~/web"},
                                             {"width", 1600},
                                             {"quality", 85}}}}});
    return s;
  }();
  return made;
}

void BM_Resize50Photos_Pavix(benchmark::State& state) {
  const Setup& s = setup();
  std::vector<Measured> runs;
  for (auto _ : state) {
    Measured m = pavix::bench::run_pavix(s.home, {"run", "resize"}, 0);
    if (m.exit_code != 0) state.SkipWithError("pavix failed");
    runs.push_back(m);
  }
  pavix::bench::report(state, runs, photo_count());
}

void BM_Resize50Photos_Vipsthumbnail(benchmark::State& state) {
  const Setup& s = setup();
  fs::create_directories(s.home / "peer");
  const std::string script =
      "cd \"$HOME/Photos\" && ls | xargs -P2 -n" + std::to_string((photo_count() + 1) / 2) +
      " /usr/bin/vipsthumbnail --size 1600x -o \"$HOME/peer/%s.jpg[Q=85]\"";
  std::vector<Measured> runs;
  for (auto _ : state) {
    Measured m = pavix::bench::run_program({"/bin/sh", "-c", script}, s.home, 0);
    if (m.exit_code != 0) state.SkipWithError("vipsthumbnail failed");
    runs.push_back(m);
  }
  pavix::bench::report(state, runs, photo_count());
}

void settings(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
}

}  // namespace

// Peer and pavix in turns, so that a change in the machine's load touches both alike.
BENCHMARK(BM_Resize50Photos_Vipsthumbnail)->Apply(settings);
BENCHMARK(BM_Resize50Photos_Pavix)->Apply(settings);
BENCHMARK(BM_Resize50Photos_Vipsthumbnail)->Apply(settings);
BENCHMARK(BM_Resize50Photos_Pavix)->Apply(settings);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
