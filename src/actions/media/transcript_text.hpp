// A transcript as a file holds it: plain text (one utterance a line), or SubRip (srt) and
// WebVTT (vtt) cues timed by the recognizer, long utterances split into cues of a few words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "formats/speech_recognizer.hpp"

namespace pavix {

// "txt", "srt" or "vtt".
bool is_transcript_format(std::string_view format);

std::string transcript_text(const std::vector<Utterance>& utterances, std::string_view format);

// "HH:MM:SS<separator>mmm": "," for srt, "." for vtt.
std::string cue_time(double seconds, char separator);

}  // namespace pavix
