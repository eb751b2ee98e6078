// Speech to text with PocketSphinx, in this process: 16 kHz mono samples in, utterances with
// their words and times out. The audio is fed as it streams; the decoder ends an utterance at
// each pause it hears, so memory holds one utterance at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pavix {

struct RecognizedWord {
  std::string text;
  double start = 0;  // seconds from the start of the audio
  double end = 0;
};

struct Utterance {
  double start = 0;
  double end = 0;
  std::vector<RecognizedWord> words;
  std::string text() const;
};

// Where a language's model lives: an acoustic model folder, a language model and a dictionary.
struct SpeechModel {
  std::filesystem::path acoustic;
  std::filesystem::path language_model;
  std::filesystem::path dictionary;
};

// The model for a language code ("en", "en-us", "en_US", ...) among the installed models
// (/usr/share/pocketsphinx/model/<code>, the same under /usr/local), or nothing.
std::optional<SpeechModel> find_speech_model(std::string_view language);

// The folder name a language code is looked up under ("en" and "en_US" are "en-us").
std::string speech_model_code(std::string_view language);

// Mono samples at any rate to 16 kHz 16-bit, through a windowed-sinc low-pass.
class Resampler {
 public:
  explicit Resampler(int input_rate);
  void add(const float* samples, std::size_t count, std::vector<std::int16_t>& out);
  // The rest, after the last input.
  void finish(std::vector<std::int16_t>& out);

 private:
  void produce(std::vector<std::int16_t>& out, bool at_end);

  int input_rate_;
  double step_;        // input samples per output sample
  double cutoff_;      // of the low-pass, in cycles per input sample
  double half_width_;  // of the kernel, in input samples
  std::vector<float> history_;
  std::int64_t base_ = 0;  // input index of history_[0]
  std::int64_t next_output_ = 0;
  std::int64_t inputs_ = 0;
};

class SpeechRecognizer {
 public:
  static constexpr int kSampleRate = 16000;

  // Loads the model. Throws pavix::Error when it cannot.
  explicit SpeechRecognizer(const SpeechModel& model);
  ~SpeechRecognizer();
  SpeechRecognizer(const SpeechRecognizer&) = delete;
  SpeechRecognizer& operator=(const SpeechRecognizer&) = delete;

  // The next samples (16 kHz mono); utterances that ended are appended to `done`.
  void add(const std::int16_t* samples, std::size_t count, std::vector<Utterance>& done);
  // After the last samples.
  void finish(std::vector<Utterance>& done);

 private:
  void end_utterance(std::vector<Utterance>& done);

  struct Decoder;
  std::unique_ptr<Decoder> decoder_;
  std::int64_t samples_fed_ = 0;
  std::int64_t utterance_start_ = 0;  // in samples
  bool in_speech_ = false;
};

}  // namespace pavix
