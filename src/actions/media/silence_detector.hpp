// Finding the silent stretches of audio as it streams past: every window of the minimum
// silence length, starting at every millisecond, is silent when its RMS level is at or below
// the threshold. Window sums come from prefix sums of the per-millisecond energy, kept only
// for the last window's length, so memory does not grow with the audio. Overlapping or
// touching silent windows join into one stretch; the rest is what is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pavix {

struct MillisecondRange {
  std::int64_t start;
  std::int64_t end;
  bool operator==(const MillisecondRange&) const = default;
};

class SilenceDetector {
 public:
  // `min_silence_ms` at least 1.
  SilenceDetector(int sample_rate, int channels, std::int64_t min_silence_ms,
                  double threshold_dbfs);

  // The next `frames` frames (channels interleaved); `scale` takes a sample to full scale 1.
  template <typename Sample>
  void add(const Sample* samples, std::size_t frames, double scale) {
    for (std::size_t f = 0; f < frames; ++f) {
      double energy = 0;
      for (int c = 0; c < channels_; ++c) {
        const double x = static_cast<double>(samples[f * channels_ + c]) * scale;
        energy += x * x;
      }
      energy_ += energy;
      ++frames_seen_;
      while (frames_seen_ == next_boundary_) close_millisecond();
    }
  }

  // After the last frame: the stretches to keep, in order, in milliseconds.
  std::vector<MillisecondRange> finish();

  // Valid after finish: the length in milliseconds (frames × 1000 / rate, rounded) and the
  // first frame of a millisecond (the frame count at the end).
  std::int64_t length_ms() const { return length_ms_; }
  std::int64_t frame_at(std::int64_t ms) const;

 private:
  void close_millisecond();
  void record(std::int64_t ms, double prefix, std::int64_t frames);
  void evaluate(std::int64_t start);

  int sample_rate_;
  int channels_;
  std::int64_t window_ms_;
  double threshold_energy_;  // per sample, full scale 1

  double energy_ = 0;  // every frame so far
  std::int64_t frames_seen_ = 0;
  std::int64_t closed_ms_ = 0;  // prefix sums are known up to this millisecond
  std::int64_t next_boundary_;
  std::int64_t next_window_ = 0;
  // Prefix energy and frame count before each millisecond, for the last window's length.
  std::vector<double> prefix_;
  std::vector<std::int64_t> prefix_frames_;

  bool in_silence_ = false;
  std::int64_t silence_start_ = 0;
  std::int64_t last_silent_ = 0;
  std::vector<MillisecondRange> silent_;
  std::int64_t length_ms_ = 0;
};

}  // namespace pavix
