// The receipts workflow as a user runs it: whole `pavix run` processes over generated receipts
// (100 and 1,000, on one core and on all), and appending 10 rows to a workbook of 100,000 rows.
// Reported per run: wall time, CPU time and peak memory of the pavix process.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "support/pdf_writer.hpp"
#include "support/receipts.hpp"
#include "util/json.hpp"
#include "util/process_runner.hpp"
#include "whole_process.hpp"

namespace {

namespace fs = std::filesystem;

using pavix::bench::make_home;
using pavix::bench::Measured;
using pavix::bench::report;
using pavix::bench::run_pavix;
using pavix::bench::write_workflow;

// The whole workflow over N new receipts: every iteration starts with no processed marks and
// no workbook.
void BM_ReceiptsWorkflow(benchmark::State& state) {
  const int receipts = static_cast<int>(state.range(0));
  const int cpus = static_cast<int>(state.range(1));
  fs::path home = make_home();
  for (int i = 0; i < receipts; ++i) {
    double total = 0;
    pavix::testing::write_pdf(home / "Receipts" / ("receipt_" + std::to_string(i) + ".pdf"),
                              {pavix::testing::generated_receipt(i, 12 + i % 10, &total)});
  }
  write_workflow(home, pavix::Json::parse(R"({
    "id": "receipts", "instruction": "Extract totals from PDFs in ~/Receipts and save to Excel",
    "triggers": [], "created_by": "ai", "clarifications": {},
    "actions": [
      {"type": "extract_pdf_totals", "input_folder": "~/Receipts"},
      {"type": "append_to_excel", "file": "~/Documents/Expenses.xlsx",
       "columns": ["Date", "File", "Amount"], "use_previous_data": true}]})"));
  std::vector<Measured> runs;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(home / ".pavix" / "state");
    fs::remove_all(home / "Documents");
    state.ResumeTiming();
    Measured m = run_pavix(home, {"run", "receipts"}, cpus);
    if (m.exit_code != 0) state.SkipWithError("pavix run failed");
    runs.push_back(m);
  }
  report(state, runs, receipts);
  fs::remove_all(home);
}

// Appending 10 rows to a workbook of 100,000 rows made by openpyxl (shared strings, as other
// programs write them); each iteration starts from the same workbook.
void BM_AppendTenRowsTo100kRows(benchmark::State& state) {
  fs::path home = make_home();
  fs::path pristine = home / "pristine.xlsx";
  pavix::ProcessResult made = pavix::run_process({"/usr/bin/python3", "-c", R"PY(
import sys, openpyxl
wb = openpyxl.Workbook(write_only=True)
ws = wb.create_sheet("Expenses")
ws.append(["Date", "File", "Amount", "Currency"])
for i in range(1, 100000):
    ws.append([f"2025-01-{i % 28 + 1:02d}T10:{i % 60:02d}:00", f"receipt_{i}.pdf", i * 0.37, "$"])
wb.save(sys.argv[1])
)PY",
                                                  pristine.string()});
  if (made.exit_code != 0) {
    state.SkipWithError(("openpyxl failed: " + made.err).c_str());
    return;
  }
  pavix::ProcessResult size =
      pavix::run_process({"/usr/bin/python3", "-c",
                          "import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).getinfo("
                          "'xl/worksheets/sheet1.xml').file_size)",
                          pristine.string()});
  const double sheet_mb = std::stod(size.out) / (1024 * 1024);

  pavix::Json rows = pavix::Json::array();
  for (int i = 0; i < 10; ++i) {
    rows.push_back({{"file", "new_" + std::to_string(i) + ".pdf"},
                    {"total", 10.5 + i},
                    {"currency", "$"},
                    {"extracted_at", "2025-02-01T09:00:00"}});
  }
  write_workflow(home, {{"id", "append"},
                        {"instruction", "append"},
                        {"triggers", pavix::Json::array()},
                        {"actions",
                         {{{"type", "append_to_excel"},
                           {"file", "~/book.xlsx"},
                           {"sheet", "Expenses"},
                           {"columns", {"Date", "File", "Amount", "Currency"}},
                           {"data", rows}}}}});
  std::vector<Measured> runs;
  for (auto _ : state) {
    state.PauseTiming();
    fs::copy_file(pristine, home / "book.xlsx", fs::copy_options::overwrite_existing);
    state.ResumeTiming();
    Measured m = run_pavix(home, {"run", "append"}, 0);
    if (m.exit_code != 0) state.SkipWithError("pavix run failed");
    runs.push_back(m);
  }
  report(state, runs, 10);
  state.counters["sheet_MB"] = sheet_mb;
  state.counters["peak_over_sheet"] = state.counters["peak_MB"] / sheet_mb;
  fs::remove_all(home);
}

// A run that does nothing but start, load the workflow and finish: the fixed cost inside the
// per-receipt figures above.
void BM_EmptyRun(benchmark::State& state) {
  fs::path home = make_home();
  write_workflow(home, {{"id", "empty"},
                        {"instruction", "log"},
                        {"triggers", pavix::Json::array()},
                        {"actions", {{{"type", "log_message"}, {"message", "bench"}}}}});
  std::vector<Measured> runs;
  for (auto _ : state) runs.push_back(run_pavix(home, {"run", "empty"}, 1));
  report(state, runs, 1);
  fs::remove_all(home);
}

}  // namespace

BENCHMARK(BM_EmptyRun)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ReceiptsWorkflow)
    ->ArgsProduct({{100, 1000}, {1, 0}})
    ->ArgNames({"receipts", "cpus"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK(BM_AppendTenRowsTo100kRows)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

BENCHMARK_MAIN();
