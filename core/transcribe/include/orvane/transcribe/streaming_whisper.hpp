// Text while a person is still speaking: the decoder of one utterance keeps its samples,
// re-decodes the newest 30 s each time 2 s more have arrived (a partial) and decodes the
// whole utterance once more at its end (the final). A pass decodes in a state of its
// own over a model context the caller loaded and shares, so several decoders may run at
// once on different threads; a thread that runs many passes keeps one `PassState` for
// them, since making a state costs about as much as a short pass.
#pragma once

#include <whisper.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvane/transcribe/whisper_pass.hpp"

namespace orvane::transcribe::streaming_whisper {

using transcribe::WhisperContext;

inline constexpr std::size_t sample_rate = 16'000;
inline constexpr std::size_t window_samples = 480'000;    // a partial decodes the newest 30 s
inline constexpr std::size_t samples_per_pass = 32'000;   // a partial every 2 s of new audio
inline constexpr std::size_t min_pass_samples = 16'000;   // and not before 1 s is buffered

struct StreamingTranscript {
  std::string text;
  std::optional<std::string> language;  // as given, else as detected
  double audio_secs = 0;                // audio this pass decoded
  bool is_final = false;
};

// One thread's decoding state, kept across its passes: made at the first pass over a
// context and again only for another context. Never shared between threads.
class PassState {
 public:
  // Null when the state cannot be made.
  whisper_state* for_context(const WhisperContext& context);

 private:
  struct Free {
    void operator()(whisper_state* state) const { whisper_free_state(state); }
  };
  WhisperContext context_;  // declared first: the model outlives its state
  std::unique_ptr<whisper_state, Free> state_;
};

class StreamingWhisper {
 public:
  // `language`: none detects it.
  StreamingWhisper(std::optional<std::string> language, std::vector<float> samples);
  ~StreamingWhisper();
  StreamingWhisper(StreamingWhisper&&) noexcept = default;
  StreamingWhisper& operator=(StreamingWhisper&&) noexcept = default;

  // Appends, then runs a partial pass when one is due.
  std::optional<StreamingTranscript> feed(std::span<const float> samples, const WhisperContext& context);

  const std::vector<float>& buffer() const { return buffer_; }
  const std::string& last_text() const { return last_text_; }
  const std::optional<std::string>& language() const { return language_; }

  std::string initial_prompt;                     // used when not empty
  std::shared_ptr<std::atomic<bool>> abort_flag;  // set: decoding stops early
  bool suppress_non_speech = false;
  int threads;
  std::size_t window = window_samples;

 private:
  friend std::optional<StreamingTranscript> run_pass(StreamingWhisper&, const WhisperContext&, bool, PassState*);
  std::vector<float> buffer_;
  std::string last_text_;
  std::optional<std::string> language_;
  std::size_t samples_since_pass_ = 0;
};

// One pass: the newest `window` samples for a partial, everything for a final. Nothing
// when state creation or decoding fails, the text is empty, or a partial repeats the
// last text. With `kept`, the pass decodes in that state instead of a fresh one; the
// text is the same.
std::optional<StreamingTranscript> run_pass(StreamingWhisper& decoder, const WhisperContext& context, bool is_final,
                                            PassState* kept = nullptr);

// One final decode of a finished utterance; nothing under one second.
std::optional<StreamingTranscript> transcribe_utterance(std::span<const float> samples, const WhisperContext& context,
                                                        std::optional<std::string> language,
                                                        std::shared_ptr<std::atomic<bool>> abort_flag,
                                                        bool suppress_non_speech, PassState* kept = nullptr);

// The decoder settings of a pass: greedy, no temperature fallback, blank suppression.
whisper_full_params pass_params(const StreamingWhisper& decoder);

// Failed passes of this process, and whether the n-th is written to the step log
// (the 1st, 10th, 100th and every 1,000th).
std::uint64_t failure_count();
// Back to 0: a recording sidecar starts its count afresh.
void reset_failure_count();
bool failure_is_logged(std::uint64_t count);

}  // namespace orvane::transcribe::streaming_whisper
