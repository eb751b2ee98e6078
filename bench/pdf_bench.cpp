// The PDF actions as whole `pavix run` processes: merging 200 ten-page PDFs beside its peer
// `qpdf --empty --pages ... -- out.pdf` on the same files, and a table report of 10,000 records
// (wall time, CPU time, peak memory, and the pages it came to).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "support/pdf_writer.hpp"
#include "util/json.hpp"
#include "util/process_runner.hpp"
#include "whole_process.hpp"

namespace {

namespace fs = std::filesystem;

// 200 documents of 10 pages give the 2,000 pages each merge joins.
constexpr int kDocuments = 200;
constexpr int kPagesEach = 10;
constexpr int kReportRows = 10000;

// 200 documents of 10 pages of 45 lines each (about 9 MB in all).
void write_documents(const fs::path& folder) {
  // Names are zero-padded (doc_000 to doc_199), so name order matches numeric order. The merge
  // workflow sorts by name and the qpdf argument list uses the same order, so both produce the
  // same page sequence.
  for (int d = 0; d < kDocuments; ++d) {
    std::vector<pavix::testing::PdfPage> pages;
    for (int p = 0; p < kPagesEach; ++p) {
      std::vector<std::string> lines;
      for (int l = 0; l < 45; ++l) {
        lines.push_back("Document " + std::to_string(d) + " page " + std::to_string(p + 1) +
                        " line " + std::to_string(l) + ": the quick brown fox jumps over it");
      }
      pages.push_back(pavix::testing::text_page(lines));
    }
    char name[32];
    std::snprintf(name, sizeof name, "doc_%03d.pdf", d);
    pavix::testing::write_pdf(folder / name, pages);
  }
}

// Builds the 10,000 records that are embedded in the report workflow's JSON. The total cycles
// through the step i*7919 mod 10000: i = 1 gives 10 + 79.19 = 89.19, and i = 2 gives 10 + 58.38 =
// 68.38. Totals stay between 10 and 109.99, and i*7919 stays below 80 million, well inside int.
pavix::Json report_rows() {
  pavix::Json rows = pavix::Json::array();
  for (int i = 0; i < kReportRows; ++i) {
    rows.push_back({{"file", "receipt_" + std::to_string(i) + ".pdf"},
                    {"path", "/home/user/Receipts/receipt_" + std::to_string(i) + ".pdf"},
                    {"total", 10 + (i * 7919 % 10000) / 100.0},
                    {"currency", "$"},
                    {"extracted_at", "2025-01-15T14:30:45.123456"}});
  }
  return rows;
}

// Made once on the first call. Both workflows write into ~/Out, so the merge output and the qpdf
// output sit side by side.
const fs::path& bench_home() {
  static const fs::path home = [] {
    fs::path h = pavix::bench::make_home();
    write_documents(h / "In");
    pavix::bench::write_workflow(h, {{"id", "merge"},
                                     {"instruction", "Merge my documents"},
                                     {"triggers", pavix::Json::array()},
                                     {"actions",
                                      {{{"type", "merge_pdfs"},
                                        {"input_folder", "~/In"},
                                        {"sort_by", "name"},
                                        {"output_file", "~/Out/merged.pdf"}}}}});
    // The report's data is given inline rather than read from a file, so the whole 10,000-row
    // table is stored in the workflow JSON.
    pavix::bench::write_workflow(h, {{"id", "report"},
                                     {"instruction", "Report the receipts"},
                                     {"triggers", pavix::Json::array()},
                                     {"actions",
                                      {{{"type", "create_pdf_report"},
                                        {"output_file", "~/Out/report.pdf"},
                                        {"title", "Receipts"},
                                        {"columns", {"File", "Amount", "Date"}},
                                        {"data", report_rows()}}}}});
    return h;
  }();
  return home;
}

void BM_Merge200_Pavix(benchmark::State& state) {
  std::vector<pavix::bench::Measured> runs;
  for (auto _ : state) {
    auto m = pavix::bench::run_pavix(bench_home(), {"run", "merge"}, 0);
    if (m.exit_code != 0) state.SkipWithError("the merge failed");
    runs.push_back(m);
  }
  pavix::bench::report(state, runs, kDocuments);
  // The size is read after the last run, from the file that run left behind, in decimal megabytes.
  state.counters["output_MB"] =
      static_cast<double>(fs::file_size(bench_home() / "Out" / "merged.pdf")) / 1e6;
}

// qpdf as a user runs it (uncompressed streams get compressed), or passing streams through as
// merge_pdfs does.
void merge_with_qpdf(benchmark::State& state, bool pass_through) {
  // The argument list is built once, outside the timed loop, so its cost is never measured.
  std::vector<std::string> argv = {"/usr/bin/qpdf"};
  // These flags stop qpdf from compressing streams or decoding them, so it passes them through as
  // they are.
  if (pass_through) argv.insert(argv.end(), {"--compress-streams=n", "--decode-level=none"});
  argv.insert(argv.end(), {"--empty", "--pages"});
  for (int d = 0; d < kDocuments; ++d) {
    char name[32];
    std::snprintf(name, sizeof name, "doc_%03d.pdf", d);
    argv.push_back((bench_home() / "In" / name).string());
  }
  // "--" ends the page list and the output path follows it. That path stays argv.back(), which the
  // size counter reads below.
  argv.insert(argv.end(), {"--", (bench_home() / "Out" / "qpdf.pdf").string()});
  // Only the pavix workflows create Out, so it must exist here when the qpdf case runs first or
  // alone.
  fs::create_directories(bench_home() / "Out");
  std::vector<pavix::bench::Measured> runs;
  for (auto _ : state) {
    auto m = pavix::bench::run_program(argv, bench_home(), 0);
    if (m.exit_code != 0) state.SkipWithError("qpdf failed");
    runs.push_back(m);
  }
  pavix::bench::report(state, runs, kDocuments);
  state.counters["output_MB"] = static_cast<double>(fs::file_size(argv.back())) / 1e6;
}

void BM_Merge200_Qpdf(benchmark::State& state) {
  merge_with_qpdf(state, false);
}
void BM_Merge200_QpdfPassThrough(benchmark::State& state) {
  merge_with_qpdf(state, true);
}

void BM_Report10000Rows(benchmark::State& state) {
  std::vector<pavix::bench::Measured> runs;
  for (auto _ : state) {
    auto m = pavix::bench::run_pavix(bench_home(), {"run", "report"}, 0);
    if (m.exit_code != 0) state.SkipWithError("the report failed");
    runs.push_back(m);
  }
  pavix::bench::report(state, runs, kReportRows);
  // pdfinfo's "Pages:" line gives the report's page count. std::stod skips the spaces after the
  // label. If the label is missing, no pages counter is set.
  pavix::ProcessResult info =
      pavix::run_process({"/usr/bin/pdfinfo", (bench_home() / "Out" / "report.pdf").string()});
  std::size_t at = info.out.find("Pages:");
  if (at != std::string::npos) state.counters["pages"] = std::stod(info.out.substr(at + 6));
}

void settings(benchmark::internal::Benchmark* b) {
  // Five real-time iterations in milliseconds for every case.
  b->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
}

}  // namespace

// qpdf runs after the pavix merge, on the same In files, each writing its own output.
BENCHMARK(BM_Merge200_Pavix)->Apply(settings);
BENCHMARK(BM_Merge200_Qpdf)->Apply(settings);
BENCHMARK(BM_Merge200_QpdfPassThrough)->Apply(settings);
BENCHMARK(BM_Report10000Rows)->Apply(settings);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Removes the home with all inputs and outputs. If no benchmark ran, this call builds it first.
  fs::remove_all(bench_home());
}
