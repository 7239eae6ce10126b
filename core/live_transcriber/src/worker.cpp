#include "orvane/live_transcriber/worker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <type_traits>
#include <utility>

#include "live_model.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/config/config.hpp"
#include "orvane/live_transcriber/backends.hpp"
#include "orvane/whisper_guard/diag.hpp"

namespace orvane::live_transcriber {

namespace diag = whisper_guard::diag;
namespace sw = transcribe::streaming_whisper;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view worker_target = "orvane_core::live_transcriber";
constexpr auto worker_final_wait = std::chrono::milliseconds(25);
constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > u64_max - b ? u64_max : a + b; }

void saturating_increment(std::uint64_t& value) { value = saturating_add(value, 1); }

void saturating_increment(std::atomic<std::uint64_t>& counter) {
  std::uint64_t seen = counter.load();
  while (seen != u64_max && !counter.compare_exchange_weak(seen, seen + 1)) {
  }
}

// Returns the new count.
std::uint64_t saturating_increment_fetch(std::atomic<std::uint64_t>& counter) {
  std::uint64_t seen = counter.load();
  while (seen != u64_max && !counter.compare_exchange_weak(seen, seen + 1)) {
  }
  return seen == u64_max ? u64_max : seen + 1;
}

void saturating_decrement(std::atomic<std::uint64_t>& counter) {
  std::uint64_t seen = counter.load();
  while (seen != 0 && !counter.compare_exchange_weak(seen, seen - 1)) {
  }
}

std::string lowered(std::string_view text) { return base::text::ascii_lower(base::text::trim_white_space(text)); }

bool skip_is_logged(std::uint64_t count) { return sw::failure_is_logged(count); }

template <class Fn>
auto worker_timed(StageStat& stat, Fn&& fn) {
  const auto started = Clock::now();
  if constexpr (std::is_void_v<decltype(fn())>) {
    fn();
    stat.record(Clock::now() - started);
  } else {
    auto result = fn();
    stat.record(Clock::now() - started);
    return result;
  }
}

// The error's text on one line: the model errors spread their advice over several.
std::string one_line(std::string_view text) {
  std::string line;
  bool space = false;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (blank) {
      space = !line.empty();
      continue;
    }
    if (space) line += ' ';
    space = false;
    line += c;
  }
  return line;
}

// Said once per failure, on the screen and in the status; the skips that follow are traced.
void tell_unavailable(WorkerInputs& inputs, WorkerState& state, const OrvaneError& error) {
  if (state.unavailable_told) return;
  state.unavailable_told = true;
  const std::string why = one_line(error.text());
  fmt::print(stderr, "[pellum] Live transcript off until its model loads: {} (the recording goes on and is "
                     "transcribed after it ends)\n", why);
  if (!inputs.writer) return;
  const std::lock_guard lock(inputs.writer->mutex);
  if (!inputs.writer->writer) return;
  inputs.writer->writer->failure = "live transcript cannot run: " + why;
  inputs.writer->writer->write_status(live::live_transcript::LiveSessionState::Failed, 0,
                                      inputs.writer->writer->failure);
}

// Runs once per loaded model, so the lock is cheap.
void tell_available(WorkerInputs& inputs, WorkerState& state) {
  state.unavailable_told = false;
  if (!inputs.writer) return;
  const std::lock_guard lock(inputs.writer->mutex);
  if (inputs.writer->writer) inputs.writer->writer->failure.reset();
}

// The model for a final or a draft; counted in `whisper_model_load` whether it loads or not.
std::expected<transcribe::WhisperContext, OrvaneError> ensure_context(WorkerInputs& inputs, WorkerState& state) {
  if (state.context) return *state.context;
  auto loaded = worker_timed(state.timing.whisper_model_load, [&] {
    return inputs.decoder.load ? inputs.decoder.load(*inputs.config)
                               : std::expected<transcribe::WhisperContext, OrvaneError>(std::unexpected(
                                     OrvaneError(TranscribeError(TranscribeError::ModelLoadError{"no live decoder"}))));
  });
  if (!loaded) {
    tell_unavailable(inputs, state, loaded.error());
    return loaded;
  }
  tell_available(inputs, state);
  state.context = *loaded;
  return loaded;
}

// The language a draft is decoded in: the session's, else the configured one (none
// when it asks Whisper to detect it).
std::optional<std::string> draft_language(const WorkerState& state, const config::Config& config) {
  if (auto hint = state.language.language_hint()) return hint;
  const auto& configured = config.transcription.language;
  if (!configured) return std::nullopt;
  const std::string trimmed = lowered(*configured);
  if (trimmed.empty() || trimmed == "auto") return std::nullopt;
  return *configured;
}

void transcribe_draft(DraftRequest request, WorkerInputs& inputs, WorkerState& state) {
  saturating_increment(state.timing.drafts_taken);
  auto context = ensure_context(inputs, state);
  if (!context) {
    // Drafts come every 2 s of speech: the user hears of the missing model now and then,
    // the rest go to the debug trace.
    static std::atomic<std::uint64_t> failed_drafts{0};
    (void)failed_drafts.fetch_add(1, std::memory_order_relaxed);
    diag::emit(diag::Level::Debug, worker_target,
               "whisper model unavailable for current-speech drafts", {{"error", diag::quoted(context.error().text())}});
    return;
  }
  auto language = draft_language(state, *inputs.config);
  auto draft = worker_timed(state.timing.draft_inference, [&] {
    return inputs.decoder.transcribe(*context, request.audio, std::move(language), inputs.drain_expired, false);
  });
  if (!draft) return;
  auto text = live::live_transcript::normalize_live_transcript_text(draft->text);
  if (!text || !inputs.draft_results) return;
  inputs.draft_results->put(DraftResult{std::move(*text), request.taken_at, request.utterance_id, request.start_ms});
}

bool expired(const WorkerInputs& inputs) { return inputs.drain_expired && inputs.drain_expired->load(); }

void lower_pending(WorkerInputs& inputs) {
  if (inputs.counters) saturating_decrement(inputs.counters->pending);
}

void report_skip(const OrvaneError& error) {
  const std::string text = error.text();
  const std::uint64_t count = saturating_increment_fetch(skipped_utterances());
  // A missing model skips every utterance of the recording: the user was told once
  // (`tell_unavailable`); the step log keeps the 1st, 10th, 100th, every 1000th skip.
  const bool shown = skip_is_logged(count);
  diag::emit(diag::Level::Debug, worker_target,
             "whisper model unavailable for live sidecar — skipping utterance", {{"error", diag::quoted(text)}});
  if (!shown) return;
  log_live_event("warn", "live_sidecar_utterance_skipped", "whisper model unavailable for the live sidecar; utterance skipped",
                 {{"error", text}, {"skipped_utterances", count}});
}

}  // namespace

// ---- Language policy ---------------------------------------------------------------------

LiveLanguageState::LiveLanguageState(std::string_view language, const std::vector<std::string>& auto_languages) {
  std::string forced = lowered(language);
  if (!forced.empty() && forced != "auto") forced_ = std::move(forced);
  for (const auto& entry : auto_languages) {
    std::string allowed = lowered(entry);
    if (!allowed.empty()) allowed_.push_back(std::move(allowed));
  }
}

LiveLanguageState LiveLanguageState::from_config(const config::Config& config) {
  const auto& transcription = config.transcription;
  return LiveLanguageState(transcription.language.value_or(""), transcription.auto_languages);
}

std::optional<std::string> LiveLanguageState::language_hint() const {
  if (forced_) return forced_;
  if (total_ < 8) return std::nullopt;
  const std::pair<const std::string, std::uint32_t>* best = nullptr;
  for (const auto& entry : counts_)
    if (best == nullptr || entry.second > best->second) best = &entry;
  // count >= 0.8 × total, in integers.
  if (best != nullptr && std::uint64_t{best->second} * 5 >= std::uint64_t{total_} * 4) return best->first;
  return std::nullopt;
}

std::optional<std::string> LiveLanguageState::redecode_language(const std::optional<std::string>& detected,
                                                                double duration_secs) {
  if (forced_ || !detected) return std::nullopt;
  const std::string language = base::text::ascii_lower(*detected);
  const auto hint = language_hint();
  if (!allowed_.empty() && std::ranges::find(allowed_, language) == allowed_.end()) return hint ? hint : allowed_.front();
  if (duration_secs < 1.8 && hint && *hint != language) return hint;
  record_detection(language);
  return std::nullopt;
}

void LiveLanguageState::record_detection(std::string_view language) {
  auto& count = counts_[base::text::ascii_lower(language)];
  if (count != std::numeric_limits<std::uint32_t>::max()) ++count;
  if (total_ != std::numeric_limits<std::uint32_t>::max()) ++total_;
}

// ---- Timing -------------------------------------------------------------------------------

void StageStat::record(std::chrono::steady_clock::duration elapsed) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
  const std::uint64_t d = us < 0 ? 0 : static_cast<std::uint64_t>(us);
  count = saturating_add(count, 1);
  total_us = saturating_add(total_us, d);
  max_us = std::max(max_us, d);
}

nlohmann::json StageStat::to_json() const { return {{"count", count}, {"total_us", total_us}, {"max_us", max_us}}; }

nlohmann::json WorkerTiming::to_json() const {
  return {{"whisper_model_load", whisper_model_load.to_json()},
          {"final_queue_wait", final_queue_wait.to_json()},
          {"final_inference", final_inference.to_json()},
          {"draft_inference", draft_inference.to_json()},
          {"writer_lock_wait", writer_lock_wait.to_json()},
          {"writer_write", writer_write.to_json()},
          {"finals_skipped_at_stop", finals_skipped_at_stop},
          {"drafts_taken", drafts_taken}};
}

// ---- Process-wide counters -----------------------------------------------------------------

std::atomic<std::uint64_t>& skipped_utterances() {
  static std::atomic<std::uint64_t> counter{0};
  return counter;
}

std::atomic<std::uint64_t>& language_redecodes() {
  static std::atomic<std::uint64_t> counter{0};
  return counter;
}

void reset_process_counters() {
  skipped_utterances().store(0);
  language_redecodes().store(0);
  sw::reset_failure_count();
}

// ---- Decoding ------------------------------------------------------------------------------

LiveDecoder whisper_decoder() {
  LiveDecoder decoder;
  decoder.load = [](const config::Config& config) { return load_sidecar_model(config); };
  // One state for the passes of the thread that decodes; a copy of the decoder that is
  // called while another pass runs decodes in a fresh state of its own.
  struct Kept {
    std::mutex mutex;
    sw::PassState state;
  };
  decoder.transcribe = [kept = std::make_shared<Kept>()](
                           const transcribe::WhisperContext& context, std::span<const float> audio,
                           std::optional<std::string> language, std::shared_ptr<std::atomic<bool>> abort,
                           bool is_final) {
    std::unique_lock lock(kept->mutex, std::try_to_lock);
    return sw::transcribe_utterance(audio, context, std::move(language), std::move(abort), is_final,
                                    lock.owns_lock() ? &kept->state : nullptr);
  };
  return decoder;
}

std::expected<transcribe::WhisperContext, OrvaneError> load_sidecar_model(const config::Config& config) {
  auto path = resolve_live_model_path(config);
  if (!path) return std::unexpected(std::move(path.error()));
  diag::emit(diag::Level::Info, worker_target, "loading whisper model for recording sidecar",
             {{"model", diag::quoted(path->string())}});
  return detail::create_live_context(*path);
}

std::optional<sw::StreamingTranscript> decode_final(const LiveDecoder& decoder, const transcribe::WhisperContext& context,
                                                    std::span<const float> audio, LiveLanguageState& language,
                                                    std::shared_ptr<std::atomic<bool>> abort) {
  auto first = decoder.transcribe(context, audio, language.forced(), abort, true);
  if (!first) return std::nullopt;
  const double duration_secs = static_cast<double>(audio.size()) / static_cast<double>(sw::sample_rate);
  auto again = language.redecode_language(first->language, duration_secs);
  if (!again) return first;
  saturating_increment(language_redecodes());
  auto second = decoder.transcribe(context, audio, *again, std::move(abort), true);
  if (!second) return std::nullopt;
  language.record_detection(*again);
  return second;
}

void transcribe_final_utterance(UtteranceJob job, WorkerInputs& inputs, WorkerState& state) {
  const std::uint64_t start_ms = job.start_ms();
  const std::uint64_t end_ms = job.end_ms();
  auto& coverage = inputs.coverage;

  if (expired(inputs)) {
    saturating_increment(state.timing.finals_skipped_at_stop);
    lower_pending(inputs);
    if (coverage) {
      coverage->record_missing(start_ms, end_ms);
      coverage->checkpoint(end_ms);
    }
    return;
  }

  state.timing.final_queue_wait.record(Clock::now() - job.enqueued_at);

  if (auto context = ensure_context(inputs, state); !context) {
    report_skip(context.error());
    lower_pending(inputs);
    if (coverage) coverage->record_missing(start_ms, end_ms);
  } else {
    auto decoded = worker_timed(state.timing.final_inference,
                         [&] { return decode_final(inputs.decoder, *context, job.audio, state.language, inputs.drain_expired); });
    lower_pending(inputs);
    if (!decoded) {
      if (coverage) coverage->record_missing(start_ms, end_ms);
    } else {
      if (coverage) {
        if (auto cleaned = live::live_transcript::normalize_live_transcript_text(decoded->text))
          coverage->record_utterance(*cleaned, start_ms, end_ms);
      }
      if (inputs.writer) {
        const auto waiting = Clock::now();
        std::lock_guard lock(inputs.writer->mutex);
        state.timing.writer_lock_wait.record(Clock::now() - waiting);
        if (inputs.writer->writer) {
          // Its result is not consulted: a writer that failed keeps refusing lines.
          worker_timed(state.timing.writer_write, [&] { (void)inputs.writer->writer->write_line(decoded->text, decoded->audio_secs); });
        }
      }
    }
  }

  if (coverage) {
    coverage->set_language(state.language.language_hint());
    coverage->checkpoint(end_ms);
  }
}

WorkerTiming run_transcribe_worker(WorkerInputs inputs) {
  WorkerState state(LiveLanguageState::from_config(*inputs.config));
  auto& finals = *inputs.finals;
  UtteranceJob job;
  for (;;) {
    // Every waiting final before any draft.
    auto status = finals.receive(job, std::chrono::milliseconds(0));
    if (status == capture::Channel<UtteranceJob>::Status::Item) {
      transcribe_final_utterance(std::exchange(job, {}), inputs, state);
      continue;
    }
    const bool closed = status == capture::Channel<UtteranceJob>::Status::Ended;

    if (inputs.draft_requests) {
      if (expired(inputs)) {
        inputs.draft_requests->clear();
      } else if (auto request = inputs.draft_requests->take()) {
        transcribe_draft(std::move(*request), inputs, state);
        continue;
      }
    }

    if (closed) break;
    if (finals.receive(job, worker_final_wait) == capture::Channel<UtteranceJob>::Status::Item)
      transcribe_final_utterance(std::exchange(job, {}), inputs, state);
  }
  return state.timing;
}

void log_live_event(std::string_view level, std::string_view step, std::string_view message, nlohmann::json extra) {
  nlohmann::json line = {{"ts", base::timefmt::rfc3339_now()}, {"level", std::string(level)},
                         {"step", std::string(step)},          {"file", ""},
                         {"message", std::string(message)},    {"extra", std::move(extra)}};
  (void)base::logging::append_log(line);
}

}  // namespace orvane::live_transcriber
