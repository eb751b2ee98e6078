// Audio files through libsndfile, streamed in blocks: a reader that gives PCM files as exact
// whole numbers (so that copying samples loses nothing) and other encodings as floats, and a
// writer that writes to a temporary file beside its target and renames it into place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace pavix {

class AudioReader {
 public:
  // Opens the file, its format found from its content. Throws pavix::Error
  // "cannot read <file> as audio: <reason>".
  explicit AudioReader(const std::filesystem::path& file);
  ~AudioReader();
  AudioReader(const AudioReader&) = delete;
  AudioReader& operator=(const AudioReader&) = delete;

  int channels() const { return channels_; }
  int sample_rate() const { return sample_rate_; }
  // libsndfile's format code (major type | encoding).
  int format() const { return format_; }
  // PCM of 8 to 32 bits: read_frames(std::int32_t*) gives the samples left-aligned in 32 bits,
  // exactly; otherwise samples are read as floats of full scale 1.
  bool integer_samples() const { return bits_ > 0; }
  // Bits per sample of a PCM file, 0 otherwise.
  int bits() const { return bits_; }

  // Reads up to `frames` frames (channels interleaved); returns how many, 0 at the end.
  // Throws pavix::Error on a decoding error.
  std::size_t read_frames(std::int32_t* samples, std::size_t frames);
  std::size_t read_frames(float* samples, std::size_t frames);

  // Back to the first frame, for a second pass.
  void rewind();

 private:
  void open();

  std::filesystem::path file_;
  struct Handle;
  std::unique_ptr<Handle> handle_;
  int channels_ = 0;
  int sample_rate_ = 0;
  int format_ = 0;
  int bits_ = 0;
};

// The format an audio output is written in: the type its suffix names (wav, flac, ogg, oga,
// mp3, aif, aiff, au, caf, w64), keeping the input's own encoding when it is of that type; an
// unknown suffix keeps the input's format. Throws pavix::Error when libsndfile cannot write it.
int audio_output_format(const std::filesystem::path& output, int input_format, int channels,
                        int sample_rate);

class AudioWriter {
 public:
  // Starts the output in a temporary file beside `target`. Samples beyond full scale are clipped,
  // never wrapped. Throws pavix::Error.
  AudioWriter(const std::filesystem::path& target, int format, int channels, int sample_rate);
  ~AudioWriter();
  AudioWriter(const AudioWriter&) = delete;
  AudioWriter& operator=(const AudioWriter&) = delete;

  // Whole frames, channels interleaved, in the reader's sample form.
  void write_frames(const std::int32_t* samples, std::size_t frames);
  void write_frames(const float* samples, std::size_t frames);

  // Finishes the file and renames it over the target. Throws pavix::Error; the target is then
  // unchanged.
  void commit();

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

}  // namespace pavix
