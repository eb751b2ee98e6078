// excel_to_csv of a generated 100,000-row, 10-column sheet (shared strings, numbers, dates, a
// formula column), as a whole `pavix run` beside openpyxl's read-only mode writing the same CSV
// with Python's csv module: wall time, CPU time and peak memory per run.
//
// The workbook is made once per bench run by openpyxl in a temporary HOME and removed at the end;
// set PAVIX_BENCH_ROWS to try another size.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "util/json.hpp"
#include "whole_process.hpp"

namespace {

namespace fs = std::filesystem;

std::size_t row_count() {
  const char* rows = std::getenv("PAVIX_BENCH_ROWS");
  return rows ? std::stoul(rows) : 100000;
}

// Ten columns of a sales export: an id, a date, names and cities (repeating, so shared strings),
// amounts, quantities, a formula, a flag and a free text.
constexpr const char* kMakeBook = R"PY(
import sys, datetime, openpyxl
wb = openpyxl.Workbook(write_only=True)
ws = wb.create_sheet('Sales')
ws.append(['id', 'date', 'customer', 'city', 'category', 'amount', 'quantity', 'total', 'paid',
           'note'])
names = ['Ann Lee', 'Bob Stone', 'Chloé Martin', 'Dev Patel', 'Eve O\'Neil', 'Fumiko Sato']
cities = ['Paris', 'Berlin', 'New York', 'Tokyo', 'São Paulo', 'Lagos', 'Sydney', 'Toronto']
start = datetime.datetime(2024, 1, 1)
seed = 42
for i in range(1, int(sys.argv[2]) + 1):
    seed = (seed * 6364136223846793005 + 1442695040888963407) % (1 << 64)
    r = seed >> 33
    ws.append([i, start + datetime.timedelta(days=r % 365, seconds=r % 86400),
               names[r % 6], cities[(r >> 8) % 8], 'cat_%d' % ((r >> 12) % 20),
               (r % 200000) / 100, 1 + (r >> 16) % 9, '=F%d*G%d' % (i + 1, i + 1),
               bool(r & 1), 'order %d, gift' % (r % 1000)])
wb.save(sys.argv[1])
)PY";

const fs::path& bench_home() {
  static const fs::path home = [] {
    fs::path h = pavix::bench::make_home();
    fs::create_directories(h / "data");
    const std::string book = (h / "data" / "sales.xlsx").string();
    pavix::bench::Measured made = pavix::bench::run_program(
        {"/usr/bin/python3", "-c", kMakeBook, book, std::to_string(row_count())}, h, 0);
    if (made.exit_code != 0) throw std::runtime_error("openpyxl could not make the workbook");
    pavix::bench::write_workflow(
        h, {{"id", "to-csv"},
            {"instruction", "Convert the sales workbook to CSV"},
            {"triggers", pavix::Json::array()},
            {"actions",
             {{{"type", "excel_to_csv"},
               {"input_file", book},
               {"output_file", (h / "data" / "sales_pavix.csv").string()}}}}});
    return h;
  }();
  return home;
}

pavix::bench::Measured pavix_once() {
  return pavix::bench::run_pavix(bench_home(), {"run", "to-csv"}, 0);
}

pavix::bench::Measured openpyxl_once() {
  return pavix::bench::run_program(
      {"/usr/bin/python3", "-c",
       "import sys, csv, openpyxl\n"
       "wb = openpyxl.load_workbook(sys.argv[1], read_only=True)\n"
       "with open(sys.argv[2], 'w', newline='', encoding='utf-8') as f:\n"
       "    csv.writer(f).writerows(wb.active.iter_rows(values_only=True))\n",
       (bench_home() / "data" / "sales.xlsx").string(),
       (bench_home() / "data" / "sales_openpyxl.csv").string()},
      bench_home(), 0);
}

template <pavix::bench::Measured (*Once)()>
void run_case(benchmark::State& state) {
  std::vector<pavix::bench::Measured> runs;
  for (auto _ : state) {
    pavix::bench::Measured m = Once();
    if (m.exit_code != 0) state.SkipWithError("the run failed");
    runs.push_back(m);
  }
  pavix::bench::report(state, runs, static_cast<double>(row_count()));
}

void BM_ExcelToCsv_Pavix(benchmark::State& state) {
  run_case<pavix_once>(state);
}
void BM_ExcelToCsv_OpenpyxlReadOnly(benchmark::State& state) {
  run_case<openpyxl_once>(state);
}

void settings(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_ExcelToCsv_Pavix)->Apply(settings);
BENCHMARK(BM_ExcelToCsv_OpenpyxlReadOnly)->Apply(settings);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(bench_home());
}
