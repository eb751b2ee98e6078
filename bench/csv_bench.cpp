// The CSV cleaning actions on a generated 1,000,000-row, 10-column file (about 100 MB), as whole
// `pavix run` processes beside their peers on the same file: Miller (`mlr`) and pandas
// (read_csv, the work, to_csv). Five jobs: keeping the rows over a number (csv_filter),
// flagging IQR outliers of one column into a copy of the table (detect_outliers), sorting by one
// numeric column (sort_spreadsheet, which compares texts), a pivot of one index and one value
// summed (pivot_table), and the records as indented JSON (csv_to_json). Wall time, CPU time and
// peak memory per run.
//
// The input is made once per bench run in a temporary HOME and removed at the end; set
// PAVIX_BENCH_ROWS to try another size.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "util/json.hpp"
#include "whole_process.hpp"

namespace {

namespace fs = std::filesystem;

std::size_t row_count() {
  const char* rows = std::getenv("PAVIX_BENCH_ROWS");
  return rows ? std::stoul(rows) : 1000000;
}

// Ten columns of the kinds a sales export holds: numbers, dates, names, quoted text with commas.
void write_input(const fs::path& path, std::size_t rows) {
  static const char* kCities[] = {"Paris",     "Berlin", "New York", "Tokyo",
                                  "São Paulo", "Lagos",  "Sydney",   "Toronto"};
  static const char* kStatus[] = {"completed", "pending", "refunded", "cancelled"};
  static const char* kNames[] = {"Ann Lee",   "Bob Stone",  "Chloé Martin",
                                 "Dev Patel", "Eve O'Neil", "Fumiko Sato"};
  std::ofstream out(path, std::ios::binary);
  std::string buffer;
  buffer += "id,date,customer,email,city,category,amount,quantity,note,status\r\n";
  // Reseeding with 42 on every call makes each run write the same file for a given row count, so
  // the outputs of all three tools can be set side by side.
  std::uint64_t seed = 42;
  // One 64-bit linear congruential step per call; the shift keeps only the top 31 bits, which vary
  // more than the low ones.
  auto next = [&] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return seed >> 33;
  };
  for (std::size_t i = 1; i <= rows; ++i) {
    // One draw feeds most fields of the row, each taking its own bits: month from r % 12, day from
    // r % 28, city from bits 8 and up, category from bits 12, quantity from bits 16, status from
    // bits 20, the note from bit 0.
    const std::uint64_t r = next();
    const char* name = kNames[r % 6];
    // Mostly ordinary amounts, with a rare large one for the outlier search to find.
    const double amount = (r % 997 == 0) ? 50000.0 + static_cast<double>(r % 10000)
                                         : static_cast<double>(next() % 200000) / 100.0;
    // Only the ordinary-amount branch above makes a second draw, so rows use one or two draws each
    // and every later row depends on that choice.
    buffer += std::to_string(i);
    buffer += ",2024-";
    buffer += std::to_string(1 + r % 12);
    buffer += '-';
    buffer += std::to_string(1 + r % 28);
    buffer += ',';
    buffer += name;
    buffer += ",user";
    buffer += std::to_string(r % 50000);
    buffer += "@example.com,";
    buffer += kCities[(r >> 8) % 8];
    buffer += ",cat_";
    buffer += std::to_string((r >> 12) % 20);
    buffer += ',';
    char number[32];
    // The amount always carries two decimals: an ordinary draw of 123456 gives "1234.56", and the
    // rare branch gives values from "50000.00" to "59999.00".
    std::snprintf(number, sizeof number, "%.2f", amount);
    buffer += number;
    buffer += ',';
    buffer += std::to_string(1 + (r >> 16) % 9);
    // Odd draws give a quoted note holding a comma, so each tool must honour CSV quoting to keep
    // ten columns per row.
    buffer += (r & 1) ? ",\"gift, wrapped\"," : ",plain,";
    buffer += kStatus[(r >> 20) % 4];
    buffer += "\r\n";
    // The buffer goes to disk each time it passes 1 MiB (1,048,576 bytes), so memory stays small
    // for any row count; the last, shorter part is written after the loop, and for a few rows that
    // is the whole file.
    if (buffer.size() > (1 << 20)) {
      out << buffer;
      buffer.clear();
    }
  }
  out << buffer;
}

// A function-local static with a lambda initializer: the first call builds HOME, the input and the
// five workflows, and every later call returns the same path without doing the work again.
const fs::path& bench_home() {
  static const fs::path home = [] {
    fs::path h = pavix::bench::make_home();
    fs::create_directories(h / "data");
    write_input(h / "data" / "sales.csv", row_count());
    const std::string input = (h / "data" / "sales.csv").string();
    // The workflow paths are absolute, and each output name ends in _pavix so it never collides
    // with the mlr and pandas files beside it in data.
    pavix::bench::write_workflow(
        h, {{"id", "large-sales"},
            {"instruction", "Keep the sales over 1000"},
            {"triggers", pavix::Json::array()},
            {"actions",
             {{{"type", "csv_filter"},
               {"input_file", input},
               {"output_file", (h / "data" / "large_pavix.csv").string()},
               {"conditions", {{{"column", "amount"}, {"operator", ">"}, {"value", "1000"}}}}}}}});
    pavix::bench::write_workflow(
        h, {{"id", "outliers"},
            {"instruction", "Flag unusual amounts"},
            {"triggers", pavix::Json::array()},
            {"actions",
             {{{"type", "detect_outliers"},
               {"input_file", input},
               {"columns", {"amount"}},
               {"method", "iqr"},
               {"output_file", (h / "data" / "flagged_pavix.csv").string()}}}}});
    // Wraps one action into a workflow with no triggers whose instruction is the same text as its
    // id.
    auto one_action = [&](const char* id, pavix::Json action) {
      pavix::bench::write_workflow(h, {{"id", id},
                                       {"instruction", id},
                                       {"triggers", pavix::Json::array()},
                                       {"actions", pavix::Json::array({std::move(action)})}});
    };
    // The mlr and pandas counterparts in sort_once also sort the amount as text, so "999.00" comes
    // after "1234.56" in all three.
    one_action("sort", {{"type", "sort_spreadsheet"},
                        {"input_file", input},
                        {"output_file", (h / "data" / "sorted_pavix.csv").string()},
                        {"sort_by", "amount"}});
    one_action("pivot", {{"type", "pivot_table"},
                         {"input_file", input},
                         {"rows", "category"},
                         {"values", "amount"},
                         {"output_file", (h / "data" / "pivot_pavix.csv").string()}});
    one_action("to-json", {{"type", "csv_to_json"},
                           {"input_file", input},
                           {"output_file", (h / "data" / "sales_pavix.json").string()}});
    return h;
  }();
  return home;
}

// Any call here goes through bench_home(), so it also makes the input if that has not yet been
// done.
std::string data_path(const std::string& name) {
  return (bench_home() / "data" / name).string();
}

// The shell is needed for the ">" redirection; the paths go into the command unquoted, so the home
// path must hold no spaces or shell characters.
pavix::bench::Measured shell(const std::string& command) {
  return pavix::bench::run_program({"/bin/sh", "-c", command}, bench_home(), 0);
}

enum class Tool { pavix, mlr, pandas };

pavix::bench::Measured filter_once(Tool tool) {
  const std::string in = data_path("sales.csv");
  switch (tool) {
    case Tool::pavix:
      return pavix::bench::run_pavix(bench_home(), {"run", "large-sales"}, 0);
    case Tool::mlr:
      // Single quotes keep the shell from expanding $amount, which is mlr's field name; exec
      // replaces the shell with mlr, so no shell stays waiting beside it.
      return shell("exec /usr/bin/mlr --icsv --ocsv filter '$amount > 1000' " + in + " > " +
                   data_path("large_mlr.csv"));
    case Tool::pandas:
      // After -c, the input path is sys.argv[1] and the output sys.argv[2]; index=False keeps
      // pandas from adding a column of row numbers.
      return pavix::bench::run_program(
          {"/usr/bin/python3", "-c",
           "import sys, pandas as pd\n"
           "df = pd.read_csv(sys.argv[1])\n"
           "df[df['amount'] > 1000].to_csv(sys.argv[2], index=False)\n",
           in, data_path("large_pandas.csv")},
          bench_home(), 0);
  }
  // Reached only if tool holds a value outside the three enumerators; it returns a default
  // Measured.
  return {};
}

pavix::bench::Measured outliers_once(Tool tool) {
  const std::string in = data_path("sales.csv");
  switch (tool) {
    case Tool::pavix:
      return pavix::bench::run_pavix(bench_home(), {"run", "outliers"}, 0);
    case Tool::mlr:
      // Quartiles in one pass, the flags in a second.
      return shell(
          "set -e; set -- $(/usr/bin/mlr --icsv --onidx --ofs ' ' stats1 -a p25,p75 "
          "-f amount " +
          in +
          "); exec /usr/bin/mlr --icsv --ocsv put -s q1=$1 -s q3=$2 "
          "'iqr = @q3 - @q1; $amount_outlier = ($amount < @q1 - 1.5 * iqr || "
          "$amount > @q3 + 1.5 * iqr) ? \"TRUE\" : \"FALSE\"' " +
          in + " > " + data_path("flagged_mlr.csv"));
    case Tool::pandas:
      // interpolation='lower' takes an actual value from the column rather than a point between
      // two; errors='coerce' turns unparsable amounts into NaN, which fails both tests and is
      // flagged FALSE.
      return pavix::bench::run_program(
          {"/usr/bin/python3", "-c",
           "import sys, pandas as pd\n"
           "df = pd.read_csv(sys.argv[1])\n"
           "s = pd.to_numeric(df['amount'], errors='coerce')\n"
           "q1, q3 = s.quantile(0.25, interpolation='lower'), s.quantile(0.75, "
           "interpolation='lower')\n"
           "iqr = q3 - q1\n"
           "out = (s < q1 - 1.5 * iqr) | (s > q3 + 1.5 * iqr)\n"
           "df['amount_outlier'] = out.map({True: 'TRUE', False: 'FALSE'})\n"
           "df.to_csv(sys.argv[2], index=False)\n",
           in, data_path("flagged_pandas.csv")},
          bench_home(), 0);
  }
  return {};
}

// The same job by each tool: pavix runs its workflow, mlr and pandas a command line or script
// over the input and the output name.
pavix::bench::Measured job_once(Tool tool, const char* workflow, const std::string& mlr_verb,
                                const std::string& pandas_work, const std::string& output) {
  const std::string in = data_path("sales.csv");
  switch (tool) {
    case Tool::pavix:
      return pavix::bench::run_pavix(bench_home(), {"run", workflow}, 0);
    case Tool::mlr:
      return shell("exec /usr/bin/mlr " + mlr_verb + " " + in + " > " + data_path(output + "_mlr"));
    case Tool::pandas:
      return pavix::bench::run_program({"/usr/bin/python3", "-c",
                                        "import sys, pandas as pd\n"
                                        "df = pd.read_csv(sys.argv[1])\n" +
                                            pandas_work,
                                        in, data_path(output + "_pandas")},
                                       bench_home(), 0);
  }
  return {};
}

pavix::bench::Measured sort_once(Tool tool) {
  // mlr's sort -f orders by text, and pandas casts the column to str first; the stable sort keeps
  // equal amounts in input order.
  return job_once(tool, "sort", "--icsv --ocsv sort -f amount",
                  "df.astype({'amount': str}).sort_values('amount', kind='stable')"
                  ".to_csv(sys.argv[2], index=False)\n",
                  "sorted.csv");
}

pavix::bench::Measured pivot_once(Tool tool) {
  // mlr's stats1 sums amount per category; the pandas line leaves out index=False, so its file
  // begins with a column of row numbers, and the outputs are never compared.
  return job_once(tool, "pivot", "--icsv --ocsv stats1 -a sum -f amount -g category",
                  "df.pivot_table(index='category', values='amount', aggfunc='sum')"
                  ".reset_index().to_csv(sys.argv[2])\n",
                  "pivot.csv");
}

pavix::bench::Measured to_json_once(Tool tool) {
  // --jvstack spreads each record over several lines, and indent=2 does the same for pandas, so
  // both tools write indented JSON.
  return job_once(tool, "to-json", "--icsv --ojson --jvstack cat",
                  "df.to_json(sys.argv[2], orient='records', indent=2)\n", "sales.json");
}

// The job is a template argument, so each BM_ wrapper below picks the job when it is compiled and
// only the tool at run time; report receives the row count as the size of the input.
template <pavix::bench::Measured (*Once)(Tool)>
void run_case(benchmark::State& state, Tool tool) {
  std::vector<pavix::bench::Measured> runs;
  for (auto _ : state) {
    pavix::bench::Measured m = Once(tool);
    // A failed run marks the whole benchmark as errored, and its measurement is still kept in
    // runs.
    if (m.exit_code != 0) state.SkipWithError("the run failed");
    runs.push_back(m);
  }
  pavix::bench::report(state, runs, static_cast<double>(row_count()));
}

void BM_Filter_Pavix(benchmark::State& state) {
  run_case<filter_once>(state, Tool::pavix);
}
void BM_Filter_Mlr(benchmark::State& state) {
  run_case<filter_once>(state, Tool::mlr);
}
void BM_Filter_Pandas(benchmark::State& state) {
  run_case<filter_once>(state, Tool::pandas);
}
void BM_Outliers_Pavix(benchmark::State& state) {
  run_case<outliers_once>(state, Tool::pavix);
}
void BM_Outliers_Mlr(benchmark::State& state) {
  run_case<outliers_once>(state, Tool::mlr);
}
void BM_Outliers_Pandas(benchmark::State& state) {
  run_case<outliers_once>(state, Tool::pandas);
}

void BM_Sort_Pavix(benchmark::State& state) {
  run_case<sort_once>(state, Tool::pavix);
}
void BM_Sort_Mlr(benchmark::State& state) {
  run_case<sort_once>(state, Tool::mlr);
}
void BM_Sort_Pandas(benchmark::State& state) {
  run_case<sort_once>(state, Tool::pandas);
}
void BM_Pivot_Pavix(benchmark::State& state) {
  run_case<pivot_once>(state, Tool::pavix);
}
void BM_Pivot_Mlr(benchmark::State& state) {
  run_case<pivot_once>(state, Tool::mlr);
}
void BM_Pivot_Pandas(benchmark::State& state) {
  run_case<pivot_once>(state, Tool::pandas);
}
void BM_ToJson_Pavix(benchmark::State& state) {
  run_case<to_json_once>(state, Tool::pavix);
}
void BM_ToJson_Mlr(benchmark::State& state) {
  run_case<to_json_once>(state, Tool::mlr);
}
void BM_ToJson_Pandas(benchmark::State& state) {
  run_case<to_json_once>(state, Tool::pandas);
}

// Three iterations, timed by the wall clock and shown in milliseconds.
void settings(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
}

}  // namespace

// The three tools for each job are registered one after another, so each job's runs follow on the
// same file before the next job starts.
BENCHMARK(BM_Filter_Pavix)->Apply(settings);
BENCHMARK(BM_Filter_Mlr)->Apply(settings);
BENCHMARK(BM_Filter_Pandas)->Apply(settings);
BENCHMARK(BM_Outliers_Pavix)->Apply(settings);
BENCHMARK(BM_Outliers_Mlr)->Apply(settings);
BENCHMARK(BM_Outliers_Pandas)->Apply(settings);
BENCHMARK(BM_Sort_Pavix)->Apply(settings);
BENCHMARK(BM_Sort_Mlr)->Apply(settings);
BENCHMARK(BM_Sort_Pandas)->Apply(settings);
BENCHMARK(BM_Pivot_Pavix)->Apply(settings);
BENCHMARK(BM_Pivot_Mlr)->Apply(settings);
BENCHMARK(BM_Pivot_Pandas)->Apply(settings);
BENCHMARK(BM_ToJson_Pavix)->Apply(settings);
BENCHMARK(BM_ToJson_Mlr)->Apply(settings);
BENCHMARK(BM_ToJson_Pandas)->Apply(settings);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Runs after every benchmark has finished and removes the whole temporary HOME, with the input
  // and all the outputs in it.
  fs::remove_all(bench_home());
}
