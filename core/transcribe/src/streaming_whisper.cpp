#include "orvane/transcribe/streaming_whisper.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/whisper_guard/diag.hpp"
#include "orvane/whisper_guard/engine_abort.hpp"
#include "orvane/whisper_guard/engine_wait.hpp"
#include "orvane/whisper_guard/params.hpp"

namespace orvane::transcribe::streaming_whisper {

namespace {

namespace diag = whisper_guard::diag;

constexpr std::string_view streaming_target = "orvane_core::streaming_whisper";

std::atomic<std::uint64_t> failures{0};

struct StateFree {
  void operator()(whisper_state* state) const { whisper_free_state(state); }
};
using State = std::unique_ptr<whisper_state, StateFree>;

// Samples are personal data: storage is zeroed before it goes back to the allocator.
void wipe(std::vector<float>& samples) {
  if (samples.capacity() > 0) std::memset(samples.data(), 0, samples.capacity() * sizeof(float));
}

void append(std::vector<float>& buffer, std::span<const float> more) {
  if (buffer.size() + more.size() > buffer.capacity()) {
    std::vector<float> grown;
    grown.reserve(std::max(buffer.capacity() * 2, buffer.size() + more.size()));
    grown.assign(buffer.begin(), buffer.end());
    wipe(buffer);
    buffer.swap(grown);
  }
  buffer.insert(buffer.end(), more.begin(), more.end());
}

bool abort_requested(void* flag) { return static_cast<std::atomic<bool>*>(flag)->load(); }

std::size_t word_count(std::string_view text) { return base::text::split_white_space(text).size(); }

void report_failure(const std::string& error, bool is_final, double audio_secs) {
  diag::emit(diag::Level::Warn, streaming_target, fmt::format("streaming whisper failed: {}", error));
  const std::uint64_t count = failures.fetch_add(1) + 1;
  if (!failure_is_logged(count)) return;
  nlohmann::json line = {{"level", "warn"},
                         {"step", "streaming_whisper_failed"},
                         {"file", ""},
                         {"message", "streaming whisper pass failed; the utterance produced no text"},
                         {"extra",
                          {{"error", error},
                           {"failures", count},
                           {"is_final", is_final},
                           {"audio_secs", fmt::format("{:.1f}", audio_secs)}}}};
  (void)base::logging::append_log(line);
}

std::string segments_text(whisper_state* state) {
  std::string out;
  const int n = whisper_full_n_segments_from_state(state);
  for (int i = 0; i < n; ++i) {
    const char* raw = whisper_full_get_segment_text_from_state(state, i);
    const std::string piece = base::text::trimmed_valid_utf8(raw == nullptr ? "" : raw);
    if (piece.empty()) continue;
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return base::text::trimmed_valid_utf8(out);
}

std::optional<std::string> nul_in(const StreamingWhisper& decoder) {
  const std::string_view language = decoder.language() ? std::string_view(*decoder.language()) : std::string_view();
  for (std::string_view text : {std::string_view(decoder.initial_prompt), language})
    if (const auto at = text.find('\0'); at != std::string_view::npos)
      return fmt::format("A null byte was detected in a user-provided string. Index: {}", at);
  return std::nullopt;
}

}  // namespace

StreamingWhisper::StreamingWhisper(std::optional<std::string> language, std::vector<float> samples)
    : threads(whisper_guard::params::num_cpus()), language_(std::move(language)) {
  buffer_.reserve(std::max(window_samples, samples.size()));
  buffer_.assign(samples.begin(), samples.end());
  wipe(samples);
}

StreamingWhisper::~StreamingWhisper() { wipe(buffer_); }

std::optional<StreamingTranscript> StreamingWhisper::feed(std::span<const float> samples,
                                                          const WhisperContext& context) {
  append(buffer_, samples);
  samples_since_pass_ += samples.size();
  if (samples_since_pass_ < samples_per_pass || buffer_.size() < min_pass_samples) return std::nullopt;
  samples_since_pass_ = 0;
  return run_pass(*this, context, false);
}

whisper_full_params pass_params(const StreamingWhisper& decoder) {
  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  p.n_threads = decoder.threads;
  p.greedy.best_of = 1;
  p.temperature = 0.0f;
  p.temperature_inc = 0.0f;
  p.entropy_thold = 2.4f;
  p.logprob_thold = -1.0f;
  p.no_speech_thold = 0.6f;
  p.print_special = false;
  p.print_progress = false;
  p.print_realtime = false;
  p.print_timestamps = false;
  p.suppress_blank = true;
  p.suppress_nst = decoder.suppress_non_speech;
  // The library's default is English; no language means "find out".
  p.language = decoder.language() ? decoder.language()->c_str() : "auto";
  p.detect_language = false;
  p.initial_prompt = decoder.initial_prompt.empty() ? nullptr : decoder.initial_prompt.c_str();
  if (decoder.abort_flag) {
    p.abort_callback = &abort_requested;
    p.abort_callback_user_data = decoder.abort_flag.get();
  }
  return p;
}

whisper_state* PassState::for_context(const WhisperContext& context) {
  if (state_ && context_ == context) return state_.get();
  state_.reset();
  context_ = context;
  transcribe::route_whisper_logs();
  state_.reset(whisper_init_state(context.get()));
  return state_.get();
}

std::optional<StreamingTranscript> run_pass(StreamingWhisper& decoder, const WhisperContext& context, bool is_final,
                                            PassState* kept) {
  // The library's own output goes to the diagnostic trace through one process-wide
  // callback, so creating a state needs no silencing of standard error.
  transcribe::route_whisper_logs();
  State fresh(kept ? nullptr : whisper_init_state(context.get()));
  whisper_state* const state = kept ? kept->for_context(context) : fresh.get();
  if (state == nullptr) return std::nullopt;

  const auto& buffer = decoder.buffer_;
  const std::size_t count = (!is_final && decoder.window > 0) ? std::min(decoder.window, buffer.size()) : buffer.size();
  const double audio_secs = static_cast<double>(count) / sample_rate;
  if (count == 0) {
    report_failure("no audio to decode", is_final, audio_secs);
    return std::nullopt;
  }
  if (auto nul = nul_in(decoder)) {
    report_failure(*nul, is_final, audio_secs);
    return std::nullopt;
  }
  auto params = pass_params(decoder);
  // The machine may have filled or emptied since the last pass.
  whisper_guard::engine_wait::settle_for_decode();
  params.n_threads = whisper_guard::engine_wait::threads_for_decode(params.n_threads);
  const auto started = std::chrono::steady_clock::now();
  // Asked inside the encoder too, so a draft aborted for a final stops at once.
  const whisper_guard::engine_abort::Scope abort_inside(params.abort_callback, params.abort_callback_user_data);
  const int rc = whisper_full_with_state(context.get(), state, params, buffer.data() + (buffer.size() - count),
                                         static_cast<int>(count));
  const auto whisper_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  if (rc != 0) {
    // A pass stopped on purpose (a draft whose utterance ended, a stop deadline) failed
    // nothing: it is neither counted nor shown.
    if (decoder.abort_flag && decoder.abort_flag->load()) {
      diag::emit(diag::Level::Debug, streaming_target, "streaming whisper pass aborted");
      return std::nullopt;
    }
    report_failure(transcribe::whisper_error_text(rc), is_final, audio_secs);
    return std::nullopt;
  }
  std::string text = segments_text(state);
  if (text.empty()) return std::nullopt;
  if (!is_final && text == decoder.last_text_) return std::nullopt;

  std::optional<std::string> language = decoder.language();
  if (!language) {
    if (const char* detected = whisper_lang_str(whisper_full_lang_id_from_state(state))) language = detected;
  }
  diag::emit(diag::Level::Debug, streaming_target, "streaming transcription",
             {{"partial", is_final ? "false" : "true"},
              {"words", std::to_string(word_count(text))},
              {"audio_secs", fmt::format("{:.2f}", audio_secs)},
              {"whisper_ms", std::to_string(whisper_ms)}});
  decoder.last_text_ = text;
  return StreamingTranscript{std::move(text), std::move(language), audio_secs, is_final};
}

std::optional<StreamingTranscript> transcribe_utterance(std::span<const float> samples, const WhisperContext& context,
                                                        std::optional<std::string> language,
                                                        std::shared_ptr<std::atomic<bool>> abort_flag,
                                                        bool suppress_non_speech, PassState* kept) {
  if (samples.empty()) return std::nullopt;
  StreamingWhisper decoder(std::move(language), std::vector<float>(samples.begin(), samples.end()));
  decoder.suppress_non_speech = suppress_non_speech;
  decoder.abort_flag = std::move(abort_flag);
  if (decoder.buffer().size() < min_pass_samples) return std::nullopt;
  return run_pass(decoder, context, true, kept);
}

std::uint64_t failure_count() { return failures.load(); }

void reset_failure_count() { failures.store(0); }

bool failure_is_logged(std::uint64_t count) { return count == 1 || count == 10 || count == 100 || (count > 0 && count % 1000 == 0); }

}  // namespace orvane::transcribe::streaming_whisper
