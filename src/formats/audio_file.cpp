/*
 * Reads and writes audio through libsndfile. AudioReader opens a file into a Handle that closes
 * the SNDFILE when destroyed, records channels, rate, format and PCM bit depth, and serves
 * interleaved frames as 32-bit integers or floats; rewind seeks back or reopens.
 * audio_output_format maps the output's suffix to a libsndfile major type, picks an encoding, and
 * asks libsndfile whether that combination can be written. AudioWriter opens libsndfile on the
 * descriptor of an AtomicFileWriter. Its commit must close the SNDFILE before the AtomicFileWriter
 * commits, so the file that gets renamed into place is complete.
 */
#include "formats/audio_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sndfile.h>
#include <unistd.h>

#include <optional>

#include "util/atomic_file.hpp"
#include "util/errors.hpp"
#include "util/text.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// Masks off the major type and maps the PCM encoding to its width. Signed and unsigned 8-bit both
// give 8. Any float, compressed or other encoding gives 0, which the reader takes to mean that
// samples are read as floats.
int pcm_bits(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      return 8;
    case SF_FORMAT_PCM_16:
      return 16;
    case SF_FORMAT_PCM_24:
      return 24;
    case SF_FORMAT_PCM_32:
      return 32;
    default:
      return 0;
  }
}

// Expects the extension already lower-cased, dot included; the caller does the lowering. An
// unknown suffix gives nothing, which leaves the input format as it is.
std::optional<int> major_for_suffix(const std::string& suffix) {
  if (suffix == ".wav") return SF_FORMAT_WAV;
  if (suffix == ".flac") return SF_FORMAT_FLAC;
  if (suffix == ".ogg" || suffix == ".oga") return SF_FORMAT_OGG;
  if (suffix == ".mp3") return SF_FORMAT_MPEG;
  if (suffix == ".aif" || suffix == ".aiff") return SF_FORMAT_AIFF;
  if (suffix == ".au") return SF_FORMAT_AU;
  if (suffix == ".caf") return SF_FORMAT_CAF;
  if (suffix == ".w64") return SF_FORMAT_W64;
  return std::nullopt;
}

// Picks the encoding for a major type the input is not already in. A FLAC PCM_24 input written as
// .wav keeps PCM_24. A Vorbis input (0 bits) or 8-bit PCM written as .wav becomes PCM_16. FLAC
// takes only 16 or 24 here, so 32-bit PCM written to .flac becomes PCM_16.
int default_encoding(int major, int input_format) {
  switch (major) {
    case SF_FORMAT_OGG:
      return SF_FORMAT_VORBIS;
    case SF_FORMAT_MPEG:
      return SF_FORMAT_MPEG_LAYER_III;
    case SF_FORMAT_FLAC:
      return pcm_bits(input_format) == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_16;
    default:
      return pcm_bits(input_format) > 8 ? (input_format & SF_FORMAT_SUBMASK) : SF_FORMAT_PCM_16;
  }
}

}  // namespace

struct AudioReader::Handle {
  SNDFILE* file = nullptr;
  ~Handle() {
    if (file) sf_close(file);
  }
};

AudioReader::AudioReader(const fs::path& file) : file_(file) {
  open();
}

AudioReader::~AudioReader() = default;

void AudioReader::open() {
  // Closes any earlier SNDFILE before opening again, as rewind does after a failed seek.
  handle_.reset();
  SF_INFO info{};
  // With no file given, sf_strerror reports why the last sf_open failed.
  SNDFILE* opened = sf_open(file_.c_str(), SFM_READ, &info);
  if (!opened) {
    throw Error(fmt::format("cannot read {} as audio: {}", file_.string(), sf_strerror(nullptr)));
  }
  // The handle owns the file before the check below, so the file is still closed when that check
  // throws.
  handle_ = std::make_unique<Handle>();
  handle_->file = opened;
  if (info.channels <= 0 || info.samplerate <= 0) {
    throw Error(
        fmt::format("cannot read {} as audio: no channels or no sample rate", file_.string()));
  }
  channels_ = info.channels;
  sample_rate_ = info.samplerate;
  format_ = info.format;
  bits_ = pcm_bits(info.format);
  // Floats of full scale 1 both ways.
  sf_command(opened, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
}

std::size_t AudioReader::read_frames(std::int32_t* samples, std::size_t frames) {
  // A short count only means the end was reached. A negative count, or zero frames together with a
  // recorded error, counts as a failure, so a clean end returns 0.
  sf_count_t n = sf_readf_int(handle_->file, samples, static_cast<sf_count_t>(frames));
  if (n < 0 || (n == 0 && sf_error(handle_->file) != SF_ERR_NO_ERROR)) {
    throw Error(fmt::format("cannot decode {}: {}", file_.string(), sf_strerror(handle_->file)));
  }
  return static_cast<std::size_t>(n);
}

std::size_t AudioReader::read_frames(float* samples, std::size_t frames) {
  sf_count_t n = sf_readf_float(handle_->file, samples, static_cast<sf_count_t>(frames));
  if (n < 0 || (n == 0 && sf_error(handle_->file) != SF_ERR_NO_ERROR)) {
    throw Error(fmt::format("cannot decode {}: {}", file_.string(), sf_strerror(handle_->file)));
  }
  return static_cast<std::size_t>(n);
}

void AudioReader::rewind() {
  // A file that cannot seek is reopened from its path instead, which also reads its properties
  // again.
  if (sf_seek(handle_->file, 0, SEEK_SET) != 0) open();
}

int audio_output_format(const fs::path& output, int input_format, int channels, int sample_rate) {
  const std::optional<int> major = major_for_suffix(ascii_lower(output.extension().string()));
  int format = input_format;
  // Only a suffix naming a different major type changes the format. For example, a WAV PCM_16
  // input written to .wav or to out.dat stays exactly as read.
  if (major && *major != (input_format & SF_FORMAT_TYPEMASK)) {
    format = *major | default_encoding(*major, input_format);
  }
  SF_INFO info{};
  info.format = format;
  info.channels = channels;
  info.samplerate = sample_rate;
  // Checks the combination before any file is created, so an impossible channel count or rate
  // fails early.
  if (!sf_format_check(&info)) {
    throw Error(fmt::format("cannot write {} audio of {} channels at {} Hz", output.string(),
                            channels, sample_rate));
  }
  return format;
}

struct AudioWriter::Handle {
  explicit Handle(const fs::path& target) : writer(target) {}
  // The body runs before writer is destroyed, so the SNDFILE is closed while its descriptor is
  // still open.
  ~Handle() {
    if (file) sf_close(file);
  }
  AtomicFileWriter writer;
  SNDFILE* file = nullptr;
};

AudioWriter::AudioWriter(const fs::path& target, int format, int channels, int sample_rate)
    : handle_(std::make_unique<Handle>(target)) {
  SF_INFO info{};
  info.format = format;
  info.channels = channels;
  info.samplerate = sample_rate;
  // SF_FALSE tells libsndfile not to close the descriptor, which stays owned by the
  // AtomicFileWriter.
  handle_->file = sf_open_fd(handle_->writer.fd(), SFM_WRITE, &info, SF_FALSE);
  if (!handle_->file) {
    throw Error(fmt::format("cannot write {}: {}", target.string(), sf_strerror(nullptr)));
  }
  sf_command(handle_->file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
  sf_command(handle_->file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

AudioWriter::~AudioWriter() = default;

void AudioWriter::write_frames(const std::int32_t* samples, std::size_t frames) {
  // Anything short of the full frame count is a failure; unlike a read, a write has no end to
  // reach.
  if (sf_writef_int(handle_->file, samples, static_cast<sf_count_t>(frames)) !=
      static_cast<sf_count_t>(frames)) {
    throw Error(fmt::format("cannot write {}: {}", handle_->writer.target().string(),
                            sf_strerror(handle_->file)));
  }
}

void AudioWriter::write_frames(const float* samples, std::size_t frames) {
  if (sf_writef_float(handle_->file, samples, static_cast<sf_count_t>(frames)) !=
      static_cast<sf_count_t>(frames)) {
    throw Error(fmt::format("cannot write {}: {}", handle_->writer.target().string(),
                            sf_strerror(handle_->file)));
  }
}

void AudioWriter::commit() {
  // std::exchange clears the pointer first, so ~Handle cannot close the file a second time whether
  // or not this throws. The temporary file is committed only after libsndfile has closed it
  // cleanly.
  const int closed = sf_close(std::exchange(handle_->file, nullptr));
  if (closed != 0) {
    throw Error(fmt::format("cannot write {}: {}", handle_->writer.target().string(),
                            sf_error_number(closed)));
  }
  handle_->writer.commit();
}

}  // namespace pavix
