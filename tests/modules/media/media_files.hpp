// Media made by the tests with independent tools (sox, ffmpeg's lavfi sources, espeak-ng) and
// read back by others (soxi, ffprobe); and a stand-in `ffmpeg` put first on PATH that records
// each call's arguments and how many calls ran at once, then writes, fails, writes nothing or
// hangs as told.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"
#include "util/process_runner.hpp"

namespace pavix::testing {

inline std::string run_tool(const std::vector<std::string>& argv) {
  const ProcessResult run = run_process(argv);
  if (run.exit_code != 0) {
    ADD_FAILURE() << argv[0] << " failed: " << run.err;
  }
  return run.out;
}

// `sox` with the arguments.
inline void sox(const std::vector<std::string>& args) {
  // No dither: silence stays digital silence, tones exact.
  std::vector<std::string> argv{"/usr/bin/sox", "-D"};
  argv.insert(argv.end(), args.begin(), args.end());
  run_tool(argv);
}

// A 44.1 kHz 16-bit stereo WAV of tones and silences: each piece is "tone:<seconds>" (a
// 440 Hz sine at half scale) or "silence:<seconds>".
inline void make_wav(const std::filesystem::path& out, const std::vector<std::string>& pieces,
                     const std::string& volume = "0.5") {
  std::vector<std::string> parts;
  int n = 0;
  for (const std::string& piece : pieces) {
    const std::string seconds = piece.substr(piece.find(':') + 1);
    const std::filesystem::path part =
        out.parent_path() / (".piece" + std::to_string(n++) + ".wav");
    if (piece.starts_with("tone")) {
      sox({"-n", "-r", "44100", "-c", "2", "-b", "16", part.string(), "synth", seconds, "sine",
           "440", "vol", volume});
    } else {
      sox({"-n", "-r", "44100", "-c", "2", "-b", "16", part.string(), "trim", "0", seconds});
    }
    parts.push_back(part.string());
  }
  if (parts.size() == 1) {
    std::filesystem::rename(parts.front(), out);
    return;
  }
  parts.push_back(out.string());
  sox(parts);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) std::filesystem::remove(parts[i]);
}

inline double soxi_seconds(const std::filesystem::path& file) {
  return std::stod(run_tool({"/usr/bin/soxi", "-D", file.string()}));
}

inline std::string soxi(const std::string& flag, const std::filesystem::path& file) {
  std::string text = run_tool({"/usr/bin/soxi", flag, file.string()});
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The largest absolute sample as sox reports it (full scale 1).
inline double sox_peak(const std::filesystem::path& file) {
  const ProcessResult run = run_process({"/usr/bin/sox", file.string(), "-n", "stat"});
  const std::size_t at = run.err.find("Maximum amplitude:");
  const std::size_t min_at = run.err.find("Minimum amplitude:");
  if (at == std::string::npos || min_at == std::string::npos) {
    ADD_FAILURE() << "sox stat: " << run.err;
    return 0;
  }
  const double max = std::stod(run.err.substr(at + 18));
  const double min = std::stod(run.err.substr(min_at + 18));
  return std::max(std::abs(max), std::abs(min));
}

// The loudest sample as ffmpeg's volumedetect filter reports it, in dBFS (for formats sox does
// not read).
inline double ffmpeg_max_volume(const std::filesystem::path& file) {
  const ProcessResult run = run_process({"/usr/bin/ffmpeg", "-hide_banner", "-i", file.string(),
                                         "-af", "volumedetect", "-f", "null", "-"});
  const std::size_t at = run.err.find("max_volume:");
  if (at == std::string::npos) {
    ADD_FAILURE() << "volumedetect: " << run.err;
    return 0;
  }
  return std::stod(run.err.substr(at + 11));
}

// A one-second video with sound from ffmpeg's own test sources.
inline void make_video(const std::filesystem::path& out, const std::string& seconds = "1") {
  run_tool({"/usr/bin/ffmpeg",
            "-hide_banner",
            "-loglevel",
            "error",
            "-f",
            "lavfi",
            "-i",
            "testsrc=duration=" + seconds + ":size=160x120:rate=10",
            "-f",
            "lavfi",
            "-i",
            "sine=frequency=440:duration=" + seconds,
            "-c:v",
            "libx264",
            "-preset",
            "ultrafast",
            "-c:a",
            "aac",
            "-shortest",
            "-y",
            out.string()});
}

// One stream field of the first stream of a kind ("v:0", "a:0"), as ffprobe reports it.
inline std::string ffprobe(const std::filesystem::path& file, const std::string& stream,
                           const std::string& field) {
  std::string text =
      run_tool({"/usr/bin/ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                "stream=" + field, "-of", "default=noprint_wrappers=1:nokey=1", file.string()});
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

class FakeFfmpeg {
 public:
  explicit FakeFfmpeg(const std::filesystem::path& dir)
      : dir_(dir),
        path_env_("PATH", (dir / "bin").string() + ":/usr/bin:/bin"),
        dir_env_("FAKE_FFMPEG_DIR", (dir / "calls").string()) {
    std::filesystem::create_directories(dir / "bin");
    std::filesystem::create_directories(dir / "calls");
    write_text(dir / "bin" / "ffmpeg", R"(#!/bin/bash
d="$FAKE_FFMPEG_DIR"
out="${@: -1}"
printf '%s\n' "$0" "$@" > "$d/call.$$"
touch "$d/running.$$"
ls "$d" | grep -c '^running\.' >> "$d/concurrency"
sleep "${FAKE_FFMPEG_SLEEP:-0}"
rm -f "$d/running.$$"
case "${FAKE_FFMPEG_MODE:-write}" in
  write) head -c "${FAKE_FFMPEG_BYTES:-1000}" /dev/urandom > "$out" ;;
  fail) printf '%s' "$FAKE_FFMPEG_ERROR" >&2; exit 1 ;;
  silent) exit 0 ;;
  hang) trap '' INT TERM; exec sleep 1000 ;;
esac
)");
    std::filesystem::permissions(dir / "bin" / "ffmpeg", std::filesystem::perms::owner_all);
  }

  // The arguments of every call so far (in no particular order between parallel calls).
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> all;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "calls")) {
      if (!entry.path().filename().string().starts_with("call.")) continue;
      std::ifstream in(entry.path());
      std::vector<std::string> args;
      for (std::string line; std::getline(in, line);) args.push_back(line);
      all.push_back(std::move(args));
    }
    return all;
  }

  // The most calls that ran at once.
  int most_at_once() const {
    std::ifstream in(dir_ / "calls" / "concurrency");
    int most = 0;
    for (int n; in >> n;) most = std::max(most, n);
    return most;
  }

  std::filesystem::path program() const { return dir_ / "bin" / "ffmpeg"; }

 private:
  std::filesystem::path dir_;
  ScopedEnv path_env_;
  ScopedEnv dir_env_;
};

}  // namespace pavix::testing
