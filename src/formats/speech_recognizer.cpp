/*
 * Turns streamed audio into timed words. find_speech_model picks an installed model folder.
 * Resampler converts float samples at any rate to 16 kHz 16-bit through a windowed-sinc filter,
 * keeping only the input history that later outputs still need. SpeechRecognizer feeds those
 * samples to one PocketSphinx decoder in tenth-second pieces. Each time the decoder stops hearing
 * speech, it closes the open utterance, collects its words with times shifted by where that
 * utterance began, and opens the next one. For both classes the caller calls add as audio arrives
 * and finish once after the last samples.
 */
#include "formats/speech_recognizer.hpp"

#include <fmt/format.h>
#include <pocketsphinx.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "util/errors.hpp"
#include "util/text.hpp"

namespace pavix {
namespace fs = std::filesystem;
namespace {

// A decoder word that is no spoken word: silence, noise and sentence marks ("<sil>",
// "[NOISE]", "<s>"); an alternative pronunciation ("read(2)") is the word itself.
std::optional<std::string> spoken_word(std::string_view word) {
  if (word.empty() || word.front() == '<' || word.front() == '[' || word.front() == '+') {
    return std::nullopt;
  }
  // paren > 0 keeps a word that begins with '(' whole. A word such as "read(2)" is cut to "read".
  if (const std::size_t paren = word.find('('); paren != std::string_view::npos && paren > 0) {
    word = word.substr(0, paren);
  }
  return std::string(word);
}

constexpr double kFramesPerSecond = 100.0;  // the decoder's frame rate (-frate)

}  // namespace

// Words are joined by single blanks, with none at either end. An utterance without words gives an
// empty string.
std::string Utterance::text() const {
  std::string out;
  for (const RecognizedWord& word : words) {
    if (!out.empty()) out += ' ';
    out += word.text;
  }
  return out;
}

// Case is lowered and '_' becomes '-', so "en_US" gives "en-us" and "fr_FR" gives "fr-fr". Only
// "en" and "english" are renamed.
std::string speech_model_code(std::string_view language) {
  std::string code = ascii_lower(language);
  std::replace(code.begin(), code.end(), '_', '-');
  if (code == "en" || code == "english") return "en-us";
  return code;
}

std::optional<SpeechModel> find_speech_model(std::string_view language) {
  const std::string code = speech_model_code(language);
  // The code is later used as one folder name under each root. Refusing '/', "." and ".." keeps it
  // from naming the root itself or a folder outside it.
  if (code.empty() || code.find('/') != std::string::npos || code == "." || code == "..") {
    return std::nullopt;
  }
  // The roots are tried in this order, and the first one holding a complete model wins.
  for (const char* root :
       {"/usr/share/pocketsphinx/model", "/usr/local/share/pocketsphinx/model"}) {
    const fs::path folder = fs::path(root) / code;
    // For code "en-us" the acoustic folder is <root>/en-us/en-us and the language model is
    // <root>/en-us/en-us.lm.bin. The dictionary is searched for below.
    SpeechModel model{folder / code, folder / (code + ".lm.bin"), {}};
    std::error_code ec;
    // An acoustic folder counts only if it holds an mdef file. A filesystem error makes
    // is_regular_file report false, so the root is skipped instead of throwing.
    if (!fs::is_regular_file(model.acoustic / "mdef", ec) ||
        !fs::is_regular_file(model.language_model, ec)) {
      continue;
    }
    // Takes the first regular .dict file the iteration meets. Directory order is unspecified, so
    // with several .dict files the choice is not fixed. An iteration error ends the scan, and a
    // folder with no dictionary falls through to the next root.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() == ".dict" && it->is_regular_file(ec)) {
        model.dictionary = it->path();
        break;
      }
    }
    if (!model.dictionary.empty()) return model;
  }
  return std::nullopt;
}

// step_ is input samples per output sample. For 44100 Hz it is 44100 / 16000 = 2.75625.
Resampler::Resampler(int input_rate)
    : input_rate_(input_rate),
      step_(static_cast<double>(input_rate) / SpeechRecognizer::kSampleRate) {
  // Pass band up to 0.45 of the lower of the two rates; 16 zero crossings either side.
  const double band = 0.45 * std::min(input_rate, SpeechRecognizer::kSampleRate);
  // For 44100 Hz the band is 0.45 * 16000 = 7200, so cutoff_ is about 0.163 cycles per input
  // sample and half_width_ is 16 / 0.327, about 49 input samples. For 8000 Hz the band is 3600,
  // cutoff_ is 0.45 and half_width_ is about 17.8.
  cutoff_ = band / input_rate;
  half_width_ = 16.0 / (2.0 * cutoff_);
}

void Resampler::add(const float* samples, std::size_t count, std::vector<std::int16_t>& out) {
  // history_ always starts at input index base_, so input n is history_[n - base_].
  history_.insert(history_.end(), samples, samples + count);
  inputs_ += static_cast<std::int64_t>(count);
  produce(out, false);
}

void Resampler::finish(std::vector<std::int16_t>& out) {
  produce(out, true);
}

void Resampler::produce(std::vector<std::int16_t>& out, bool at_end) {
  // Output k sits at input time k * step_, and only times inside the inputs so far count. For
  // example, 441 inputs at 44100 Hz allow floor(441 / 2.75625) = 160 outputs.
  const std::int64_t total_outputs =
      static_cast<std::int64_t>(std::floor(static_cast<double>(inputs_) / step_));
  while (next_output_ < total_outputs) {
    const double t = static_cast<double>(next_output_) * step_;
    const auto first = static_cast<std::int64_t>(std::ceil(t - half_width_));
    const auto last = static_cast<std::int64_t>(std::floor(t + half_width_));
    // Until finish, an output waits until its whole window has arrived. At the end, window
    // positions past the last input add nothing, as do positions before input 0 (base_ starts at
    // 0).
    if (!at_end && last >= inputs_) break;
    double sum = 0;
    // Each input in the window is weighted by sinc times a Hann window. The factor 2 * cutoff_
    // makes the kernel's gain 1 for a constant signal.
    for (std::int64_t n = std::max<std::int64_t>(first, base_); n <= last && n < inputs_; ++n) {
      const double x = t - static_cast<double>(n);
      const double arg = 2.0 * cutoff_ * x;
      const double sinc =
          arg == 0 ? 1.0 : std::sin(std::numbers::pi * arg) / (std::numbers::pi * arg);
      // The Hann window is 1 at x = 0 and falls to 0 at |x| = half_width_.
      const double window = 0.5 * (1.0 + std::cos(std::numbers::pi * x / half_width_));
      sum += static_cast<double>(history_[static_cast<std::size_t>(n - base_)]) * 2.0 * cutoff_ *
             sinc * window;
    }
    // Values past full scale are clamped before the cast, so a loud input saturates at -32768 or
    // 32767 instead of wrapping.
    out.push_back(
        static_cast<std::int16_t>(std::clamp(std::nearbyint(sum * 32767.0), -32768.0, 32767.0)));
    ++next_output_;
  }
  // Keep what the next outputs still need.
  const auto keep_from = static_cast<std::int64_t>(
                             std::floor(static_cast<double>(next_output_) * step_ - half_width_)) -
                         1;
  if (keep_from > base_) {
    const std::int64_t drop =
        std::min<std::int64_t>(keep_from - base_, static_cast<std::int64_t>(history_.size()));
    history_.erase(history_.begin(), history_.begin() + drop);
    base_ += drop;
  }
}

// Owns the PocketSphinx configuration and decoder, and frees the decoder before the configuration.
// decoder_ is built before the constructor body runs, so a throw there still frees whatever was
// already created.
struct SpeechRecognizer::Decoder {
  cmd_ln_t* config = nullptr;
  ps_decoder_t* decoder = nullptr;
  ~Decoder() {
    if (decoder) ps_free(decoder);
    if (config) cmd_ln_free_r(config);
  }
};

SpeechRecognizer::SpeechRecognizer(const SpeechModel& model)
    : decoder_(std::make_unique<Decoder>()) {
  // The argument list is name/value pairs ended by nullptr. "-logfn /dev/null" sends the library's
  // log output nowhere.
  decoder_->config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model.acoustic.c_str(), "-lm",
                                 model.language_model.c_str(), "-dict", model.dictionary.c_str(),
                                 "-logfn", "/dev/null", nullptr);
  if (!decoder_->config) throw Error("cannot configure the speech recognizer");
  decoder_->decoder = ps_init(decoder_->config);
  if (!decoder_->decoder) {
    throw Error(
        fmt::format("cannot load the speech model in {}", model.acoustic.parent_path().string()));
  }
  // An utterance is open from construction on, so add can feed samples at once. end_utterance
  // always opens the next one.
  if (ps_start_utt(decoder_->decoder) < 0) throw Error("cannot start the speech recognizer");
}

SpeechRecognizer::~SpeechRecognizer() = default;

void SpeechRecognizer::add(const std::int16_t* samples, std::size_t count,
                           std::vector<Utterance>& done) {
  // In pieces of a tenth of a second, so that a pause ends its utterance where it falls.
  constexpr std::size_t kPiece = kSampleRate / 10;
  for (std::size_t offset = 0; offset < count; offset += kPiece) {
    // kPiece is 1600 samples, and the last piece may be shorter.
    const std::size_t n = std::min(kPiece, count - offset);
    if (ps_process_raw(decoder_->decoder, samples + offset, n, FALSE, FALSE) < 0) {
      throw Error("the speech recognizer failed on the audio");
    }
    samples_fed_ += static_cast<std::int64_t>(n);
    // The speech flag is read after every piece. The utterance is ended only on a change from
    // speech to no speech, so silence before the first word ends nothing.
    const bool speech = ps_get_in_speech(decoder_->decoder) != 0;
    if (speech && !in_speech_) in_speech_ = true;
    if (!speech && in_speech_) {
      end_utterance(done);
      in_speech_ = false;
    }
  }
}

void SpeechRecognizer::finish(std::vector<Utterance>& done) {
  // finish does not check in_speech_, so whatever is open is closed. end_utterance then opens a
  // fresh utterance, which a later add would continue.
  end_utterance(done);
}

void SpeechRecognizer::end_utterance(std::vector<Utterance>& done) {
  ps_decoder_t* ps = decoder_->decoder;
  if (ps_end_utt(ps) < 0) throw Error("the speech recognizer failed to end an utterance");
  // utterance_start_ is counted in samples. For example, 48000 samples gives an offset of 3.0 s.
  const double offset = static_cast<double>(utterance_start_) / kSampleRate;
  Utterance utterance;
  for (ps_seg_t* seg = ps_seg_iter(ps); seg; seg = ps_seg_next(seg)) {
    const char* text = ps_seg_word(seg);
    std::optional<std::string> word = spoken_word(text ? text : "");
    if (!word) continue;
    int first = 0, last = 0;
    ps_seg_frames(seg, &first, &last);
    // Frames are counted from the utterance start. Frames 150 to 199 in an utterance that begins
    // at 3.0 s give 4.5 s to 5.0 s, because last + 1 makes the end exclusive.
    utterance.words.push_back({std::move(*word), offset + first / kFramesPerSecond,
                               offset + (last + 1) / kFramesPerSecond});
  }
  // An utterance holding only silence or noise marks produces nothing, but its samples still move
  // utterance_start_ forward.
  if (!utterance.words.empty()) {
    utterance.start = utterance.words.front().start;
    utterance.end = utterance.words.back().end;
    done.push_back(std::move(utterance));
  }
  // Decoder frame numbers restart with each utterance, so the next offset is the number of samples
  // fed so far.
  utterance_start_ = samples_fed_;
  if (ps_start_utt(ps) < 0) throw Error("cannot start the speech recognizer");
}

}  // namespace pavix
