// Whole `pavix` processes measured as a user meets them: wall time, CPU time and peak memory of
// each run, and the Google Benchmark counters that report them.
#pragma once

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "util/json.hpp"

namespace pavix::bench {

struct Measured {
  double wall_seconds = 0;
  double cpu_seconds = 0;
  double peak_mb = 0;
  int exit_code = -1;
};

// Runs the program (argv[0] an absolute path) with HOME=home, output discarded, on the first
// `cpus` processors (0: all), and measures the process with wait4. Peers run side by side with
// pavix are measured the same way. `cwd`: the folder it runs in (empty: this process's own).
Measured run_program(const std::vector<std::string>& argv, const std::filesystem::path& home,
                     int cpus, const std::filesystem::path& cwd = {});

// run_program of `pavix args...`.
Measured run_pavix(const std::filesystem::path& home, const std::vector<std::string>& args,
                   int cpus);

// A fresh folder under the temporary folder, to serve as HOME.
std::filesystem::path make_home();

// Stores the workflow as ~/.pavix/workflows/<id>.json.
void write_workflow(const std::filesystem::path& home, const Json& workflow);

// Counters over the runs: wall_ms, cpu_ms, ms_per_item, cpu_ms_per_item (means) and peak_MB.
void report(benchmark::State& state, const std::vector<Measured>& runs, double items);

}  // namespace pavix::bench
