// Running the ffmpeg program for the video actions: found on the search path, started with a
// fixed argument list through the process runner (no shell, absolute paths, standard input from
// /dev/null, a time-out for a program that hangs, the run's stop request honoured), and its
// output written to a temporary file beside the target that counts only when ffmpeg put
// something in it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pavix {

class AtomicFileWriter;

// The absolute path of an executable `ffmpeg` in a folder of PATH (relative entries skipped),
// or nothing.
std::optional<std::filesystem::path> find_ffmpeg();

// The start of ffmpeg's error output as error entries carry it: its first 200 characters
// (code points, never a cut through one), without trailing white space.
std::string error_output_start(std::string_view error_output);

struct FfmpegRun {
  enum class Status {
    done,       // exit status 0 and an output written in this run
    failed,     // a non-zero exit status
    no_output,  // exit status 0, yet nothing was written
    timed_out,  // killed: hung, or past the time-out
    stopped,    // killed: the run was asked to stop
  };
  Status status = Status::failed;
  // error_output_start of what ffmpeg wrote on its error output.
  std::string error_start;
  // The written output, not yet in place (done only): commit it, or drop it to discard it.
  std::unique_ptr<AtomicFileWriter> output;
  std::uintmax_t output_bytes = 0;

  FfmpegRun();
  FfmpegRun(FfmpegRun&&) noexcept;
  FfmpegRun& operator=(FfmpegRun&&) noexcept;
  ~FfmpegRun();

  bool done() const { return status == Status::done; }
  // What went wrong in words, for an error entry; for `failed` the start of the error output.
  std::string problem() const;
};

// Runs `ffmpeg` with `arguments` (everything between the program and the output, in order),
// then "-y" and a temporary file beside `output` with the same suffix. `output` is where the
// result will go (a symbolic link there is written through); it must not be `input`. Throws
// pavix::Error when ffmpeg cannot be started or the temporary file cannot be made.
FfmpegRun run_ffmpeg(const std::filesystem::path& ffmpeg, const std::vector<std::string>& arguments,
                     const std::filesystem::path& output);

// Puts a done run's output in place (replacing a file of that name) and returns its path.
std::filesystem::path commit_ffmpeg_output(FfmpegRun& run);

// Throws pavix::Error when `output` names `input` itself: ffmpeg would read the file it writes,
// and the rename would replace the original.
void refuse_input_as_output(const std::filesystem::path& input,
                            const std::filesystem::path& output);

}  // namespace pavix
