// transcribe_audio_local: speech to text with PocketSphinx in this process. The audio is read
// with libsndfile (other containers are first decoded by ffmpeg into a temporary WAV file),
// mixed to mono, resampled to 16 kHz and fed to the recognizer as it streams.
#include <fmt/format.h>
#include <stdlib.h>

#include <vector>

#include "actions/common/output_commit.hpp"
#include "actions/common/path_helpers.hpp"
#include "actions/media/ffmpeg.hpp"
#include "actions/media/media_actions.hpp"
#include "actions/media/media_common.hpp"
#include "actions/media/transcript_text.hpp"
#include "engine/action_settings.hpp"
#include "engine/stop_flag.hpp"
#include "formats/audio_file.hpp"
#include "formats/speech_recognizer.hpp"
#include "storage/logger.hpp"
#include "util/atomic_file.hpp"
#include "util/control_chars.hpp"
#include "util/errors.hpp"
#include "util/json.hpp"
#include "util/terminal.hpp"
#include "util/text.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// 32768 frames a block, so the read buffer holds that many floats per channel and memory stays
// fixed however long the audio is.
constexpr std::size_t kBlockFrames = 1 << 15;

// The English code gets an install hint. Any other language is told where its model would go; the
// language and code are escaped because they come from settings.
std::string missing_model_message(const std::string& language) {
  const std::string code = speech_model_code(language);
  if (code == "en-us") {
    return "The English speech model is not installed; install it with: sudo apt-get install "
           "pocketsphinx-en-us";
  }
  return fmt::format(
      "No speech model for language '{}' is installed: Debian ships PocketSphinx's English model "
      "only (pocketsphinx-en-us, language \"en\"); a PocketSphinx model for '{}' goes in "
      "/usr/local/share/pocketsphinx/model/{}",
      escape_control_chars(language), escape_control_chars(language), escape_control_chars(code));
}

// A folder of its own in the temporary folder, removed with everything in it.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::error_code ec;
    std::string pattern = (fs::temp_directory_path(ec) / "pavix-transcribe-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place, which is why the pattern is a writable string
    // that is read back into path_.
    if (!::mkdtemp(pattern.data())) throw Error("cannot make a temporary folder");
    path_ = pattern;
  }
  // Errors go into ec, so the destructor never throws, even while an exception from a failed
  // transcription unwinds through it.
  ~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Every utterance of the file, the audio streamed through the resampler.
std::vector<Utterance> recognize(AudioReader& reader, SpeechRecognizer& recognizer) {
  // Each block is mixed to mono by averaging its channels (stereo samples 0.2 and 0.4 give 0.3),
  // resampled into 16-bit samples and passed straight to the recognizer, so only one block is held
  // at a time.
  const auto channels = static_cast<std::size_t>(reader.channels());
  std::vector<float> block(kBlockFrames * channels);
  std::vector<float> mono(kBlockFrames);
  std::vector<std::int16_t> resampled;
  std::vector<Utterance> utterances;
  Resampler resampler(reader.sample_rate());
  // read_frames returning 0 ends the loop. The stop check runs once per block, so a stop raised
  // mid-file throws before anything is written.
  while (std::size_t frames = reader.read_frames(block.data(), kBlockFrames)) {
    if (stop_requested()) throw Error("stopped before the transcription was finished");
    for (std::size_t f = 0; f < frames; ++f) {
      float sum = 0;
      for (std::size_t c = 0; c < channels; ++c) sum += block[f * channels + c];
      mono[f] = sum / static_cast<float>(channels);
    }
    resampled.clear();
    resampler.add(mono.data(), frames, resampled);
    recognizer.add(resampled.data(), resampled.size(), utterances);
  }
  // Whatever the resampler still holds is flushed and fed before the recognizer finishes, so the
  // last samples reach the final utterance.
  resampled.clear();
  resampler.finish(resampled);
  recognizer.add(resampled.data(), resampled.size(), utterances);
  recognizer.finish(utterances);
  return utterances;
}

}  // namespace

ActionResult actions::transcribe_audio_local(const ActionSettings& settings, ActionContext&,
                                             StateManager&) {
  const std::string input_text = settings.get_string("input_file");
  const std::string output_text = settings.get_string("output_file");
  // Lower-cased, so "SRT" is accepted as srt.
  const std::string format = ascii_lower(settings.get_string("format", "txt"));
  const std::string language = settings.get_string("language", "en");
  if (input_text.empty()) return ActionResult::failure("input_file is required");
  const fs::path input = resolve_path(input_text);
  std::error_code ec;
  if (!fs::exists(input, ec)) {
    return ActionResult::failure(fmt::format("File does not exist: {}", input.string()));
  }
  if (!is_transcript_format(format)) {
    return ActionResult::failure(
        fmt::format("format must be txt, srt or vtt (got '{}')", escape_control_chars(format)));
  }
  // The model is checked before any decoding or output, so a missing model costs no ffmpeg run.
  const std::optional<SpeechModel> model = find_speech_model(language);
  if (!model) return ActionResult::failure(missing_model_message(language));
  // For example, talk.m4a without output_file becomes talk_transcript.txt in the same folder.
  const fs::path output =
      !output_text.empty()
          ? resolve_path(output_text)
          : input.parent_path() / (input.stem().string() + "_transcript." + format);
  // An output named .srt, .vtt or .txt gets that form, whatever the format setting says.
  std::string written_format = ascii_lower(output.extension().string());
  // The leading dot is dropped, so ".SRT" becomes "srt". With no extension or a non-transcript one
  // (notes.md) the format setting decides, so notes.md with format srt holds srt text.
  if (!written_format.empty()) written_format.erase(0, 1);
  if (!is_transcript_format(written_format)) written_format = format;

  print_line();
  print_line("  🎤 Audio Transcriber");
  print_line(fmt::format("  Transcribing {}...", shown_name(input)));
  print_line();

  SpeechRecognizer recognizer(*model);
  std::vector<Utterance> utterances;
  // scratch and reader live in the outer scope, so the decoded WAV and its reader outlive the try
  // block and stay usable until recognition ends.
  std::optional<ScratchFolder> scratch;
  std::unique_ptr<AudioReader> reader;
  try {
    // Direct reading is tried first. Only when AudioReader throws pavix::Error is ffmpeg brought
    // in.
    reader = std::make_unique<AudioReader>(input);
  } catch (const Error& unreadable) {
    // Containers libsndfile does not read (m4a, video files) are decoded by ffmpeg.
    const std::optional<fs::path> ffmpeg = find_ffmpeg();
    if (!ffmpeg) {
      throw Error(
          fmt::format("{} (install ffmpeg to transcribe other formats)", unreadable.what()));
    }
    // The scratch folder is made only for decoding and is removed when the function returns or
    // throws.
    scratch.emplace();
    const fs::path decoded = scratch->path() / "audio.wav";
    // -vn drops any video, and -ac 1 with -ar 16000 gives mono audio at the recognizer's rate. The
    // input path is absolute, so a name starting with "-" cannot be read as an option.
    FfmpegRun run = run_ffmpeg(
        *ffmpeg, {"-i", fs::absolute(input).string(), "-vn", "-ac", "1", "-ar", "16000"}, decoded);
    if (!run.done()) {
      throw Error(fmt::format("cannot decode {}: {}", input.string(), run.problem()));
    }
    // Commit moves the decoded WAV to its name in the scratch folder, where the second AudioReader
    // opens it.
    commit_ffmpeg_output(run);
    reader = std::make_unique<AudioReader>(decoded);
  }
  utterances = recognize(*reader, recognizer);

  // The writer is created only after recognize returned, so a stop or recognition error writes
  // nothing to the output path.
  AtomicFileWriter writer(output_target(output));
  writer.write(transcript_text(utterances, written_format));
  writer.commit();
  print_line(fmt::format("  ✓ Transcription saved to {}", escape_control_chars(output.string())));

  Json data = Json::object();
  data["input_file"] = input.string();
  data["output_file"] = output.string();
  // Reports the form actually written, which may differ from the format setting.
  data["format"] = written_format;
  return ActionResult::ok(fmt::format("Transcribed {}", input.filename().string()),
                          std::move(data));
}

}  // namespace pavix
