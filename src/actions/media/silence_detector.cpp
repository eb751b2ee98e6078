#include "actions/media/silence_detector.hpp"

#include <cmath>

namespace pavix {
namespace {

std::int64_t floor_frame(std::int64_t ms, int sample_rate) {
  return ms * sample_rate / 1000;
}

}  // namespace

SilenceDetector::SilenceDetector(int sample_rate, int channels, std::int64_t min_silence_ms,
                                 double threshold_dbfs)
    : sample_rate_(sample_rate),
      channels_(channels),
      window_ms_(min_silence_ms),
      threshold_energy_(std::pow(10.0, threshold_dbfs / 10.0)),
      next_boundary_(floor_frame(1, sample_rate)),
      prefix_(static_cast<std::size_t>(min_silence_ms) + 8),
      prefix_frames_(prefix_.size()) {
  record(0, 0, 0);
  // Below 1000 frames a second some milliseconds hold no frame.
  while (next_boundary_ == frames_seen_) close_millisecond();
}

void SilenceDetector::record(std::int64_t ms, double prefix, std::int64_t frames) {
  const std::size_t slot = static_cast<std::size_t>(ms) % prefix_.size();
  prefix_[slot] = prefix;
  prefix_frames_[slot] = frames;
}

void SilenceDetector::close_millisecond() {
  ++closed_ms_;
  record(closed_ms_, energy_, frames_seen_);
  next_boundary_ = floor_frame(closed_ms_ + 1, sample_rate_);
  // A window is judged once two more milliseconds have closed: until the end is known, the
  // last millisecond may still take the frames of a rounded-off tail.
  while (next_window_ + window_ms_ + 2 <= closed_ms_) evaluate(next_window_++);
}

void SilenceDetector::evaluate(std::int64_t start) {
  const std::size_t a = static_cast<std::size_t>(start) % prefix_.size();
  const std::size_t b = static_cast<std::size_t>(start + window_ms_) % prefix_.size();
  const double energy = prefix_[b] - prefix_[a];
  const auto samples = static_cast<double>((prefix_frames_[b] - prefix_frames_[a]) * channels_);
  const bool silent = samples == 0 || energy <= threshold_energy_ * samples;
  if (!silent) return;
  if (in_silence_ && start > last_silent_ + window_ms_) {
    silent_.push_back({silence_start_, last_silent_ + window_ms_});
    in_silence_ = false;
  }
  if (!in_silence_) {
    in_silence_ = true;
    silence_start_ = start;
  }
  last_silent_ = start;
}

std::int64_t SilenceDetector::frame_at(std::int64_t ms) const {
  if (ms >= length_ms_) return frames_seen_;
  return std::min(frames_seen_, floor_frame(ms, sample_rate_));
}

std::vector<MillisecondRange> SilenceDetector::finish() {
  length_ms_ = (frames_seen_ * 2000 + sample_rate_) / (2 * static_cast<std::int64_t>(sample_rate_));
  // The milliseconds not closed yet hold the rest of the frames in the first of them; the last
  // millisecond takes any tail the rounding left over.
  for (std::int64_t ms = closed_ms_ + 1; ms <= length_ms_; ++ms) {
    record(ms, energy_, frames_seen_);
  }
  record(length_ms_, energy_, frames_seen_);
  for (std::int64_t start = next_window_; start + window_ms_ <= length_ms_; ++start) {
    evaluate(start);
  }
  if (in_silence_) silent_.push_back({silence_start_, last_silent_ + window_ms_});

  std::vector<MillisecondRange> kept;
  if (silent_.empty()) {
    if (length_ms_ > 0) kept.push_back({0, length_ms_});
    return kept;
  }
  std::int64_t previous_end = 0;
  for (const MillisecondRange& silence : silent_) {
    if (silence.start > previous_end) kept.push_back({previous_end, silence.start});
    previous_end = silence.end;
  }
  if (previous_end < length_ms_) kept.push_back({previous_end, length_ms_});
  return kept;
}

}  // namespace pavix
