#include "actions/media/ffmpeg.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "actions/common/file_rules.hpp"
#include "actions/common/output_commit.hpp"
#include "engine/stop_flag.hpp"
#include "util/atomic_file.hpp"
#include "util/errors.hpp"
#include "util/process_runner.hpp"
#include "util/utf8.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// ffmpeg reports its progress on standard output twice a second (-progress), so a program
// silent for this long is hung; an encoding that keeps reporting may take as long as it needs,
// up to the outer limit.
constexpr std::chrono::minutes kIdleTimeout{10};
constexpr std::chrono::hours kTimeout{24};

// Before the action's own arguments: no banner (so that the error output starts with the
// error), only errors on the error output, progress on standard output for the hang check.
const std::vector<std::string> kGlobalOptions = {"-hide_banner", "-nostats",  "-loglevel",
                                                 "error",        "-progress", "pipe:1"};

constexpr std::size_t kErrorCharacters = 200;

}  // namespace

std::optional<fs::path> find_ffmpeg() {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = path;
  while (true) {
    const std::size_t colon = rest.find(':');
    const fs::path folder(std::string(rest.substr(0, colon)));
    if (folder.is_absolute()) {
      const fs::path candidate = folder / "ffmpeg";
      struct stat status {};
      if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

std::string error_output_start(std::string_view error_output) {
  std::string start = utf8_prefix(error_output, kErrorCharacters);
  while (!start.empty() && (start.back() == '\n' || start.back() == '\r' || start.back() == ' ' ||
                            start.back() == '\t')) {
    start.pop_back();
  }
  return start;
}

FfmpegRun::FfmpegRun() = default;
FfmpegRun::FfmpegRun(FfmpegRun&&) noexcept = default;
FfmpegRun& FfmpegRun::operator=(FfmpegRun&&) noexcept = default;
FfmpegRun::~FfmpegRun() = default;

std::string FfmpegRun::problem() const {
  switch (status) {
    case Status::done:
      return "";
    case Status::failed:
      return error_start.empty() ? std::string("ffmpeg failed") : error_start;
    case Status::no_output:
      return "ffmpeg wrote no output";
    case Status::timed_out:
      return "ffmpeg stopped responding and was ended";
    case Status::stopped:
      return "stopped before ffmpeg finished";
  }
  return "";
}

void refuse_input_as_output(const fs::path& input, const fs::path& output) {
  if (names_same_file(input, output)) {
    throw Error(fmt::format("the output {} would replace the input", output.string()));
  }
}

FfmpegRun run_ffmpeg(const fs::path& ffmpeg, const std::vector<std::string>& arguments,
                     const fs::path& output) {
  const fs::path target = output_target(output);
  auto writer = std::make_unique<AtomicFileWriter>(
      target, AtomicFileWriter::ProgramOutput{"ffmpeg", last_suffix(target.filename().string())});

  std::vector<std::string> argv{ffmpeg.string()};
  argv.insert(argv.end(), kGlobalOptions.begin(), kGlobalOptions.end());
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  argv.push_back("-y");
  argv.push_back(fs::absolute(writer->temporary_path()).string());

  ProcessOptions options;
  options.timeout = kTimeout;
  options.idle_timeout = kIdleTimeout;
  options.stop = [] { return stop_requested(); };
  options.max_output_bytes = 64 * 1024;
  const ProcessResult process = run_process(argv, options);

  FfmpegRun run;
  run.error_start = error_output_start(process.err);
  if (process.stopped) {
    run.status = FfmpegRun::Status::stopped;
  } else if (process.timed_out) {
    run.status = FfmpegRun::Status::timed_out;
  } else if (process.exit_code != 0) {
    run.status = FfmpegRun::Status::failed;
  } else {
    // The temporary file was made empty before ffmpeg started: anything in it is this run's.
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(writer->temporary_path(), ec);
    if (ec || size == 0) {
      run.status = FfmpegRun::Status::no_output;
    } else {
      run.status = FfmpegRun::Status::done;
      run.output_bytes = size;
      run.output = std::move(writer);
    }
  }
  return run;
}

fs::path commit_ffmpeg_output(FfmpegRun& run) {
  if (!run.output) throw Error("no ffmpeg output to put in place");
  run.output->commit();
  return run.output->target();
}

}  // namespace pavix
