// Whole-process costs: how long a user waits for pavix to start and answer, and how the workflow
// store copes with a thousand workflows.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "storage/workflow_store.hpp"
#include "util/process_runner.hpp"
#include "util/stored_json.hpp"

namespace {

namespace fs = std::filesystem;

// Builds a temporary HOME holding the given number of stored workflows. Each one is a copy of the
// receipts workflow with the id workflow-<i>, written with to_stored_json in the form pavix
// stores.
fs::path make_home(int workflows) {
  std::string pattern = (fs::temp_directory_path() / "pavix-bench-XXXXXX").string();
  fs::path home = ::mkdtemp(pattern.data());
  fs::create_directories(home / ".pavix" / "workflows");
  for (int i = 0; i < workflows; ++i) {
    std::string id = "workflow-" + std::to_string(i);
    pavix::Json workflow = {
        {"id", id},
        {"instruction", "Extract totals from PDFs in ~/Receipts and save to Excel"},
        {"triggers", {{{"type", "schedule"}, {"cron", "0 9 * * 1"}}}},
        {"actions",
         {{{"type", "extract_pdf_totals"}, {"folder", "~/Receipts"}},
          {{"type", "append_to_excel"}, {"file", "~/Documents/Expenses.xlsx"}, {"use_previous_data", true}}}},
        {"created_by", "ai"},
        {"clarifications", pavix::Json::object()}};
    std::ofstream(home / ".pavix" / "workflows" / (id + ".json")) << pavix::to_stored_json(workflow);
  }
  return home;
}

// The home is built before the timing loop and removed after it, so each timed sample is only the
// launch and exit of one pavix process with HOME pointed at that home.
void run_pavix(benchmark::State& state, const std::vector<std::string>& args, int workflows) {
  fs::path home = make_home(workflows);
  std::vector<std::string> argv{PAVIX_BINARY_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  pavix::ProcessOptions options;
  options.environment = {"HOME=" + home.string()};
  for (auto _ : state) {
    pavix::ProcessResult result = pavix::run_process(argv, options);
    if (result.exit_code != 0) state.SkipWithError("pavix failed");
  }
  fs::remove_all(home);
}

void BM_Version(benchmark::State& state) { run_pavix(state, {"--version"}, 0); }
void BM_NoCommandScreen(benchmark::State& state) { run_pavix(state, {}, 0); }
// `pavix list` reads, sorts and prints every stored workflow.
void BM_ListCommandAmong1000(benchmark::State& state) { run_pavix(state, {"list"}, 1000); }
// Adds a log-only workflow beside the 1000 generated ones. The timed run then does little beyond
// starting pavix while 1000 other workflows are stored.
void BM_RunSmallWorkflowAmong1000(benchmark::State& state) {
  fs::path home = make_home(1000);
  pavix::Json workflow = {{"id", "log-only"},
                          {"instruction", "log"},
                          {"actions", {{{"type", "log_message"}, {"message", "bench"}}}}};
  std::ofstream(home / ".pavix" / "workflows" / "log-only.json") << pavix::to_stored_json(workflow);
  pavix::ProcessOptions options;
  options.environment = {"HOME=" + home.string()};
  for (auto _ : state) {
    pavix::ProcessResult result = pavix::run_process({PAVIX_BINARY_PATH, "run", "log-only"}, options);
    if (result.exit_code != 0) state.SkipWithError("pavix run failed");
  }
  fs::remove_all(home);
}

// Reading and sorting every stored workflow, the work behind listing them.
void BM_ListWorkflows(benchmark::State& state) {
  // Calls list_workflows inside this process. HOME points at the generated home only for the loop,
  // and the earlier value is put back for the cases that follow.
  fs::path home = make_home(static_cast<int>(state.range(0)));
  std::string previous = getenv("HOME") ? getenv("HOME") : "";
  ::setenv("HOME", home.c_str(), 1);
  for (auto _ : state) benchmark::DoNotOptimize(pavix::list_workflows());
  ::setenv("HOME", previous.c_str(), 1);
  fs::remove_all(home);
  // Items are workflows read: 50 iterations over 1000 workflows count 50,000.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// These processes are short, so a one-second minimum run time lets many launches be averaged.
BENCHMARK(BM_Version)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_NoCommandScreen)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ListCommandAmong1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunSmallWorkflowAmong1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListWorkflows)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
