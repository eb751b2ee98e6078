// trim_silence and normalize_audio_levels on a one-hour 44.1 kHz 16-bit stereo WAV (635 MB:
// 9 s of tone and 1.5 s of silence, repeated) in whole `pavix run`s, beside sox doing the same
// on the same file: `silence 1 0 -40d -1 1.0 -40d` (every stretch of a second or more below
// -40 dBFS removed) and `gain -n -0.1` (peak normalisation to -0.1 dBFS). A half-hour file shows
// that peak memory does not grow with the length. Wall time, CPU time and peak memory per run.
//
// The files are made once by sox under the temporary folder and removed at the end.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/json.hpp"
#include "whole_process.hpp"

namespace {

namespace fs = std::filesystem;
using pavix::Json;
using pavix::bench::Measured;

struct Setup {
  fs::path home;
  ~Setup() {
    std::error_code ec;
    fs::remove_all(home, ec);
  }
};

void sox(const fs::path& home, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/sox", "-D"};
  argv.insert(argv.end(), args.begin(), args.end());
  if (pavix::bench::run_program(argv, home, 0).exit_code != 0) {
    throw std::runtime_error("sox could not make the audio");
  }
}

Json action_workflow(const std::string& id, Json action) {
  return {{"id", id},
          {"instruction", id},
          {"triggers", Json::array()},
          {"actions", Json::array({std::move(action)})}};
}

const Setup& setup() {
  static const Setup made = [] {
    Setup s;
    s.home = pavix::bench::make_home();
    const fs::path audio = s.home / "Audio";
    fs::create_directories(audio);
    fs::create_directories(s.home / "out");
    const fs::path unit = audio / "unit.wav";
    sox(s.home, {"-n", "-r", "44100", "-c", "2", "-b", "16", unit.string(), "synth", "9", "sine",
                 "300-3000", "vol", "0.5", "pad", "0", "1.5"});
    // 343 and 172 pieces of 10.5 s: an hour and half an hour.
    sox(s.home, {unit.string(), (audio / "hour.wav").string(), "repeat", "342"});
    sox(s.home, {unit.string(), (audio / "half.wav").string(), "repeat", "171"});
    fs::remove(unit);
    for (const char* length : {"hour", "half"}) {
      const std::string file = std::string("~/Audio/") + length + ".wav";
      pavix::bench::write_workflow(
          s.home,
          action_workflow(std::string("trim-") + length,
                          {{"type", "trim_silence"},
                           {"input_file", file},
                           {"output_file", std::string("~/out/") + length + "_trimmed.wav"}}));
      pavix::bench::write_workflow(s.home, action_workflow(std::string("normalize-") + length,
                                                           {{"type", "normalize_audio_levels"},
                                                            {"input_folder", file},
                                                            {"output_folder", "~/normalized"}}));
    }
    return s;
  }();
  return made;
}

void run_pavix(benchmark::State& state, const std::string& workflow) {
  const Setup& s = setup();
  std::vector<Measured> runs;
  for (auto _ : state) {
    Measured m = pavix::bench::run_pavix(s.home, {"run", workflow}, 0);
    if (m.exit_code != 0) state.SkipWithError("pavix failed");
    runs.push_back(m);
  }
  pavix::bench::report(state, runs, 1);
}

void run_sox(benchmark::State& state, const std::string& length,
             const std::vector<std::string>& effect) {
  const Setup& s = setup();
  std::vector<std::string> argv{"/usr/bin/sox", (s.home / "Audio" / (length + ".wav")).string(),
                                (s.home / "out" / ("sox_" + length + ".wav")).string()};
  argv.insert(argv.end(), effect.begin(), effect.end());
  std::vector<Measured> runs;
  for (auto _ : state) {
    Measured m = pavix::bench::run_program(argv, s.home, 0);
    if (m.exit_code != 0) state.SkipWithError("sox failed");
    runs.push_back(m);
  }
  pavix::bench::report(state, runs, 1);
}

const std::vector<std::string> kSoxSilence = {"silence", "1", "0", "-40d", "-1", "1.0", "-40d"};
const std::vector<std::string> kSoxNormalize = {"gain", "-n", "-0.1"};

void BM_TrimHour_Sox(benchmark::State& state) {
  run_sox(state, "hour", kSoxSilence);
}
void BM_TrimHour_Pavix(benchmark::State& state) {
  run_pavix(state, "trim-hour");
}
void BM_TrimHalfHour_Pavix(benchmark::State& state) {
  run_pavix(state, "trim-half");
}
void BM_NormalizeHour_Sox(benchmark::State& state) {
  run_sox(state, "hour", kSoxNormalize);
}
void BM_NormalizeHour_Pavix(benchmark::State& state) {
  run_pavix(state, "normalize-hour");
}
void BM_NormalizeHalfHour_Pavix(benchmark::State& state) {
  run_pavix(state, "normalize-half");
}

void settings(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
}

}  // namespace

// Peer and pavix in turns, so that a change in the machine's load touches both alike.
BENCHMARK(BM_TrimHour_Sox)->Apply(settings);
BENCHMARK(BM_TrimHour_Pavix)->Apply(settings);
BENCHMARK(BM_NormalizeHour_Sox)->Apply(settings);
BENCHMARK(BM_NormalizeHour_Pavix)->Apply(settings);
BENCHMARK(BM_TrimHour_Sox)->Apply(settings);
BENCHMARK(BM_TrimHour_Pavix)->Apply(settings);
BENCHMARK(BM_NormalizeHour_Sox)->Apply(settings);
BENCHMARK(BM_NormalizeHour_Pavix)->Apply(settings);
BENCHMARK(BM_TrimHalfHour_Pavix)->Apply(settings);
BENCHMARK(BM_NormalizeHalfHour_Pavix)->Apply(settings);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
