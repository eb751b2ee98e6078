/*
 * Renders recognizer utterances as transcript text. txt puts each utterance's text on a line. srt
 * and vtt go through cues_of, which cuts each utterance into cues of at most kWordsPerCue words
 * timed from their first and last word. The cues are then numbered (srt) or put under a WEBVTT
 * header (vtt), with cue_time stamps.
 */
#include "actions/media/transcript_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace pavix {
namespace {

constexpr std::size_t kWordsPerCue = 10;

struct Cue {
  double start;
  double end;
  std::string text;
};

std::vector<Cue> cues_of(const std::vector<Utterance>& utterances) {
  std::vector<Cue> cues;
  for (const Utterance& utterance : utterances) {
    for (std::size_t i = 0; i < utterance.words.size(); i += kWordsPerCue) {
      const std::size_t end = std::min(utterance.words.size(), i + kWordsPerCue);
      // end is at least i + 1 because i is below the size, so words[end - 1] always exists. An
      // utterance without words yields no cue.
      Cue cue{utterance.words[i].start, utterance.words[end - 1].end, ""};
      for (std::size_t w = i; w < end; ++w) {
        if (!cue.text.empty()) cue.text += ' ';
        cue.text += utterance.words[w].text;
      }
      // Cues never overlap or run backwards, whatever the recognizer's frames say.
      if (!cues.empty()) cue.start = std::max(cue.start, cues.back().end);
      cue.end = std::max(cue.end, cue.start);
      cues.push_back(std::move(cue));
    }
  }
  return cues;
}

}  // namespace

bool is_transcript_format(std::string_view format) {
  return format == "txt" || format == "srt" || format == "vtt";
}

std::string cue_time(double seconds, char separator) {
  // Negative times clamp to zero and rounding goes to the nearest millisecond. For example,
  // 3725.4567 s gives 01:02:05,457 with ','.
  const auto total_ms = static_cast<long long>(std::llround(std::max(0.0, seconds) * 1000.0));
  return fmt::format("{:02}:{:02}:{:02}{}{:03}", total_ms / 3'600'000, total_ms / 60'000 % 60,
                     total_ms / 1000 % 60, separator, total_ms % 1000);
}

std::string transcript_text(const std::vector<Utterance>& utterances, std::string_view format) {
  std::string out;
  if (format == "txt") {
    for (const Utterance& utterance : utterances) out += utterance.text() + "\n";
    return out;
  }
  const bool srt = format == "srt";
  // WebVTT needs the header and a blank line before the first cue; SubRip instead numbers each cue
  // from 1.
  if (!srt) out += "WEBVTT\n\n";
  std::size_t number = 0;
  for (const Cue& cue : cues_of(utterances)) {
    ++number;
    if (srt) out += fmt::format("{}\n", number);
    const char separator = srt ? ',' : '.';
    out += fmt::format("{} --> {}\n{}\n\n", cue_time(cue.start, separator),
                       cue_time(cue.end, separator), cue.text);
  }
  return out;
}

}  // namespace pavix
