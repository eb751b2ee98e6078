// transcribe_audio_local with PocketSphinx on speech made by espeak-ng: the words come out, the
// srt and vtt cues are well formed and in order, and silence gives an empty transcript.
#include <gtest/gtest.h>

#include <regex>

#include "actions/media/media_actions.hpp"
#include "actions/media/transcript_text.hpp"
#include "modules/media/media_files.hpp"
#include "support/action_test.hpp"
#include "util/text.hpp"

namespace pavix::testing {
namespace {
namespace fs = std::filesystem;

class Transcribe : public ActionTest {
 protected:
  Transcribe() {
    fs::create_directories(h / "Audio");
    run_tool({"/usr/bin/espeak-ng", "-s", "140", "-w", (h / "Audio" / "speech.wav").string(),
              "hello world. this is a test of the speech engine."});
  }
};

// The cue times of an srt or vtt text, in seconds, checked to run forward.
std::vector<std::pair<double, double>> cue_times(const std::string& text, char separator) {
  // Builds one pattern for both subtitle forms: the separator before the milliseconds is escaped
  // and spliced in, ',' for srt and '.' for vtt. Groups 1 to 4 hold the start's hours, minutes,
  // seconds and milliseconds, and groups 5 to 8 hold the end's.
  const std::regex line(std::string(R"((\d\d):(\d\d):(\d\d))") + "\\" + separator +
                        R"((\d\d\d) --> (\d\d):(\d\d):(\d\d))" + "\\" + separator + R"((\d\d\d))");
  std::vector<std::pair<double, double>> times;
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
    // Turns four groups starting at i into seconds, e.g. 01:02:03,457 gives 3600 + 120 + 3 + 0.457
    // = 3723.457.
    auto at = [&](int i) {
      return std::stoi((*it)[i]) * 3600.0 + std::stoi((*it)[i + 1]) * 60.0 +
             std::stoi((*it)[i + 2]) + std::stoi((*it)[i + 3]) / 1000.0;
    };
    // One pair per matched cue line, in the order the lines appear in the text.
    times.emplace_back(at(1), at(5));
  }
  return times;
}

TEST_F(Transcribe, SpeechBecomesWords) {
  ActionResult result =
      run(&actions::transcribe_audio_local, {{"input_file", "~/Audio/speech.wav"}});
  ASSERT_TRUE(result.success) << result.message;
  // With no output_file, the transcript goes beside the input, named after its stem with
  // "_transcript" and the format as extension, and the format defaults to txt.
  const fs::path output = h / "Audio" / "speech_transcript.txt";
  EXPECT_EQ(result.data["output_file"], output.string());
  EXPECT_EQ(result.data["format"], "txt");
  const std::string text = read_text(output);
  // espeak-ng's voice is far from the speech the model learnt: some words come through.
  EXPECT_NE(text.find("test"), std::string::npos) << text;
  // A txt transcript with words ends in a newline, while one with no words is left empty.
  EXPECT_TRUE(text.ends_with("\n")) << text;
  EXPECT_EQ(result.message, "Transcribed speech.wav");
}

TEST_F(Transcribe, SubtitleCuesAreWellFormedAndInOrder) {
  const double length = soxi_seconds(h / "Audio" / "speech.wav");
  // The same recording is transcribed once per subtitle format, each run writing its own
  // speech_transcript file.
  for (const char* format : {"srt", "vtt"}) {
    ActionResult result = run(&actions::transcribe_audio_local,
                              {{"input_file", "~/Audio/speech.wav"}, {"format", format}});
    ASSERT_TRUE(result.success) << result.message;
    const std::string text = read_text(h / "Audio" / (std::string("speech_transcript.") + format));
    const bool srt = std::string(format) == "srt";
    // srt opens with the first cue's number, and vtt opens with its header line followed by a
    // blank line.
    EXPECT_TRUE(text.starts_with(srt ? "1\n" : "WEBVTT\n\n")) << text;
    const auto times = cue_times(text, srt ? ',' : '.');
    ASSERT_FALSE(times.empty()) << text;
    // Starting from zero, each cue may start no earlier than the previous one ended and may not
    // end before it starts, so cues neither overlap nor run backward.
    double previous = 0;
    for (const auto& [start, end] : times) {
      EXPECT_LE(previous, start) << text;
      EXPECT_LE(start, end) << text;
      previous = end;
    }
    // The last cue may end at most 0.1 s past the recording's length as soxi measures it.
    EXPECT_LE(previous, length + 0.1);
  }
}

TEST_F(Transcribe, SilenceGivesAnEmptyTranscript) {
  // A single piece, so make_wav renames it into place. The sox helper runs without dither, so
  // these 1.5 s stay exact digital silence.
  make_wav(h / "Audio" / "quiet.wav", {"silence:1.5"});
  ActionResult result = run(&actions::transcribe_audio_local, {{"input_file", "~/Audio/quiet.wav"},
                                                               {"output_file", "~/Audio/q.txt"}});
  ASSERT_TRUE(result.success) << result.message;
  // No words gives an empty file, not a lone newline.
  EXPECT_EQ(read_text(h / "Audio" / "q.txt"), "");
}

TEST_F(Transcribe, ClearFailures) {
  EXPECT_EQ(run(&actions::transcribe_audio_local, Json::object()).message,
            "input_file is required");
  ActionResult result = run(&actions::transcribe_audio_local,
                            {{"input_file", "~/Audio/speech.wav"}, {"language", "de"}});
  EXPECT_FALSE(result.success);
  EXPECT_NE(result.message.find("pocketsphinx-en-us"), std::string::npos) << result.message;
  EXPECT_NE(result.message.find("'de'"), std::string::npos) << result.message;
  EXPECT_FALSE(run(&actions::transcribe_audio_local,
                   {{"input_file", "~/Audio/speech.wav"}, {"format", "doc"}})
                   .success);
  // None of the failed runs wrote the default transcript, so the checks come before any output is
  // written.
  EXPECT_FALSE(fs::exists(h / "Audio" / "speech_transcript.txt"));
}

TEST(TranscriptText, Forms) {
  // Each Utterance holds a start, an end and its words, each word with its own start and end in
  // seconds.
  Utterance first{0.5, 1.25, {{"hello", 0.5, 0.9}, {"world", 0.9, 1.25}}};
  Utterance second{3.0, 4.0, {{"again", 3.0, 4.0}}};
  // txt puts one utterance per line, with its words joined by spaces and a newline after every
  // line.
  EXPECT_EQ(transcript_text({first, second}, "txt"), "hello world\nagain\n");
  // An srt cue is its number, the times with a comma before the milliseconds, the text, then a
  // blank line.
  EXPECT_EQ(transcript_text({first}, "srt"), "1\n00:00:00,500 --> 00:00:01,250\nhello world\n\n");
  EXPECT_EQ(transcript_text({second}, "vtt"), "WEBVTT\n\n00:00:03.000 --> 00:00:04.000\nagain\n\n");
  EXPECT_EQ(transcript_text({}, "txt"), "");
  // 3723.4567 s is 1 h, 2 min and 3.4567 s, and the fraction rounds to 457 ms.
  EXPECT_EQ(cue_time(3723.4567, ','), "01:02:03,457");
}

}  // namespace
}  // namespace pavix::testing
