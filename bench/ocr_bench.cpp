// batch_ocr over 50 one-page scans at 300 dpi as one whole `pavix run` (both processors, one
// engine each, set up once), beside its peer: the `tesseract` program run once per page, one
// page after another, as a shell loop does. Pages per second, CPU time and peak memory of each.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "support/pdf_oracles.hpp"
#include "support/pdf_writer.hpp"
#include "util/json.hpp"
#include "whole_process.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kPages = 50;

std::string page_name(int page) {
  char name[32];
  std::snprintf(name, sizeof name, "scan_%02d", page);
  return name;
}

// 50 A4 pages of 25 lines of 12-point text, each pictured at 300 dpi in grey by pdftoppm.
const fs::path& bench_home() {
  static const fs::path home = [] {
    fs::path h = pavix::bench::make_home();
    for (int page = 0; page < kPages; ++page) {
      std::vector<std::string> lines;
      for (int l = 0; l < 25; ++l) {
        lines.push_back("Invoice " + std::to_string(page) + " line " + std::to_string(l) +
                        ": the quick brown fox jumps over the lazy dog");
      }
      const fs::path pdf = h / "Sources" / (page_name(page) + ".pdf");
      pavix::testing::write_pdf(pdf, {pavix::testing::text_page(lines, "Helvetica", 12)});
      pavix::testing::render_page(pdf, 1, 300, "png", h / "Scans" / (page_name(page) + ".png"));
    }
    pavix::bench::write_workflow(h, {{"id", "ocr"},
                                     {"instruction", "Read my scans"},
                                     {"triggers", pavix::Json::array()},
                                     {"actions",
                                      {{{"type", "batch_ocr"},
                                        {"input_folder", "~/Scans"},
                                        {"file_pattern", "*.png"},
                                        {"output_folder", "~/Text"}}}}});
    return h;
  }();
  return home;
}

void pages_per_second(benchmark::State& state, const std::vector<pavix::bench::Measured>& runs) {
  double wall = 0;
  for (const auto& m : runs) wall += m.wall_seconds;
  state.counters["pages_per_s"] = kPages * static_cast<double>(runs.size()) / wall;
}

void BM_BatchOcr50Scans_Pavix(benchmark::State& state) {
  std::vector<pavix::bench::Measured> runs;
  for (auto _ : state) {
    auto m = pavix::bench::run_pavix(bench_home(), {"run", "ocr"}, 0);
    if (m.exit_code != 0) state.SkipWithError("batch_ocr failed");
    runs.push_back(m);
  }
  pavix::bench::report(state, runs, kPages);
  pages_per_second(state, runs);
}

// One `tesseract <scan> <out>` per page, sequentially; the 50 processes count as one run.
void BM_BatchOcr50Scans_TesseractPerPage(benchmark::State& state) {
  fs::create_directories(bench_home() / "Peer");
  std::vector<pavix::bench::Measured> runs;
  for (auto _ : state) {
    pavix::bench::Measured all;
    all.exit_code = 0;
    for (int page = 0; page < kPages; ++page) {
      auto m = pavix::bench::run_program(
          {"/usr/bin/tesseract", (bench_home() / "Scans" / (page_name(page) + ".png")).string(),
           (bench_home() / "Peer" / page_name(page)).string(), "-l", "eng"},
          bench_home(), 0);
      if (m.exit_code != 0) state.SkipWithError("tesseract failed");
      all.wall_seconds += m.wall_seconds;
      all.cpu_seconds += m.cpu_seconds;
      all.peak_mb = std::max(all.peak_mb, m.peak_mb);
    }
    runs.push_back(all);
  }
  pavix::bench::report(state, runs, kPages);
  pages_per_second(state, runs);
}

void settings(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_BatchOcr50Scans_Pavix)->Apply(settings);
BENCHMARK(BM_BatchOcr50Scans_TesseractPerPage)->Apply(settings);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(bench_home());
}
