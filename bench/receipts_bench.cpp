// The receipts workflow as a user runs it: whole `pavix run` processes over generated receipts
// (100 and 1,000, on one core and on all), and appending 10 rows to a workbook of 100,000 rows.
// Reported per run: wall time, CPU time and peak memory of the pavix process.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "support/pdf_writer.hpp"
#include "support/receipts.hpp"
#include "util/json.hpp"
#include "util/process_runner.hpp"
#include "util/stored_json.hpp"

namespace {

namespace fs = std::filesystem;

struct Measured {
  double wall_seconds = 0;
  double cpu_seconds = 0;
  double peak_mb = 0;
  int exit_code = -1;
};

// Runs `pavix args...` with HOME=home, output discarded, on the first `cpus` processors (0:
// all), and measures the process with wait4.
Measured run_pavix(const fs::path& home, const std::vector<std::string>& args, int cpus) {
  std::vector<std::string> argv{PAVIX_BINARY_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    if (cpus > 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (int c = 0; c < cpus; ++c) CPU_SET(c, &set);
      ::sched_setaffinity(0, sizeof set, &set);
    }
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::setenv("HOME", home.c_str(), 1);
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    ::execv(raw[0], raw.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  Measured m;
  m.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.cpu_seconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                  usage.ru_stime.tv_usec / 1e6;
  m.peak_mb = usage.ru_maxrss / 1024.0;
  m.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return m;
}

fs::path make_home() {
  std::string pattern = (fs::temp_directory_path() / "pavix-bench-XXXXXX").string();
  return ::mkdtemp(pattern.data());
}

void write_workflow(const fs::path& home, const pavix::Json& workflow) {
  fs::create_directories(home / ".pavix" / "workflows");
  std::ofstream(home / ".pavix" / "workflows" / (workflow["id"].get<std::string>() + ".json"))
      << pavix::to_stored_json(workflow);
}

void report(benchmark::State& state, const std::vector<Measured>& runs, double items) {
  double wall = 0, cpu = 0, peak = 0;
  for (const auto& m : runs) {
    wall += m.wall_seconds;
    cpu += m.cpu_seconds;
    peak = std::max(peak, m.peak_mb);
  }
  double n = static_cast<double>(runs.size());
  state.counters["wall_ms"] = 1000 * wall / n;
  state.counters["cpu_ms"] = 1000 * cpu / n;
  state.counters["ms_per_item"] = 1000 * wall / n / items;
  state.counters["cpu_ms_per_item"] = 1000 * cpu / n / items;
  state.counters["peak_MB"] = peak;
}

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
