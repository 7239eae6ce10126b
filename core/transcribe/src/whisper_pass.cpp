#include "orvane/transcribe/whisper_pass.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/config/config.hpp"
#include "orvane/storage/process_trace.hpp"
#include "orvane/transcribe/model_paths.hpp"
#include "orvane/transcribe/speech_models.hpp"
#include "orvane/transcribe/transcription_coordinator.hpp"
#include "orvane/whisper_guard/diag.hpp"
#include "orvane/whisper_guard/engine_abort.hpp"
#include "orvane/whisper_guard/engine_wait.hpp"
#include "orvane/whisper_guard/params.hpp"

namespace orvane::transcribe {

namespace fs = std::filesystem;
namespace diag = whisper_guard::diag;

namespace {
// ggml's CPU backend sets KMP_BLOCKTIME in the environment when it first starts, on
// whichever thread loads a model first; setenv beside another thread's getenv can read
// freed memory. Set before main, to the value ggml would, ggml only ever reads it.
[[maybe_unused]] const bool kmp_blocktime_set = [] { return ::setenv("KMP_BLOCKTIME", "200", 0) == 0; }();
}  // namespace

namespace {

constexpr std::string_view pass_target = "orvane_core::transcribe";
constexpr double sample_rate = 16000.0;
constexpr float no_speech_limit = 0.8f;
constexpr std::size_t mapping_window = 64;
constexpr std::size_t logged_phrases = 12;

std::unexpected<TranscribeError> failed(std::string message) {
  return std::unexpected(TranscribeError(TranscribeError::TranscriptionFailed{std::move(message)}));
}

std::string whole(double v) { return fmt::format("{:.0f}", v); }

// whisper.cpp tells why a load failed only in its log, the cause first and then that
// the load failed: the first error line since the load began is the one to show.
thread_local std::optional<std::string> load_error;
constexpr std::size_t load_error_limit = 1024;

void keep_load_error(std::string_view line) {
  if (load_error) return;
  line = base::text::trim_white_space(line);
  if (line.empty()) return;
  std::size_t end = std::min(line.size(), load_error_limit);
  // Cut on a character boundary, never inside one.
  while (end < line.size() && end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
  load_error = base::text::to_valid_utf8(line.substr(0, end));
}

void whisper_log(ggml_log_level level, const char* text, void*) {
  if (text == nullptr) return;
  std::string_view line(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) return;
  if (level == GGML_LOG_LEVEL_ERROR) keep_load_error(line);
  diag::emit(diag::Level::Debug, "whisper.cpp", line);
}

struct StateFree {
  void operator()(whisper_state* state) const { whisper_free_state(state); }
};
using State = std::unique_ptr<whisper_state, StateFree>;

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

}  // namespace

// ---- Context and logs ------------------------------------------------------------------

void route_whisper_logs() {
  static std::once_flag once;
  std::call_once(once, [] { whisper_log_set(&whisper_log, nullptr); });
}

void clear_whisper_load_error() { load_error.reset(); }

std::optional<std::string> whisper_load_error() { return load_error; }

std::string whisper_load_failure_message() { return load_error.value_or("Failed to create a new whisper context."); }

std::string whisper_error_text(int code) {
  switch (code) {
    case -2: return "Failed to calculate the spectrogram for some reason.";
    case -6: return "Failed to run the encoder.";
    case -8:
    case -9: return "Failed to run the decoder.";
    default: return fmt::format("Generic whisper error. Varies depending on the function. Error code: {}", code);
  }
}

whisper_context_params whisper_context_params_for_pellum() {
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  params.flash_attn = false;
  params.gpu_device = 0;
  params.dtw_token_timestamps = false;
  diag::emit(diag::Level::Debug, pass_target, "whisper context params", {{"use_gpu", "false"}, {"backend", "\"cpu\""}});
  return params;
}

std::expected<WhisperContext, TranscribeError> load_whisper_model(const config::Config& config) {
  route_whisper_logs();
  const auto& t = config.transcription;
  const auto effective = speech_models::effective_model(t.model, t.model_path);
  if (effective.fallback_reason)
    log_model_fallback("transcription_model_fallback", effective.requested, effective.effective,
                       *effective.fallback_reason);
  auto path = resolve_model_path(effective.effective, config);
  if (!path) return std::unexpected(path.error());
  storage::process_trace::update_model_path(path->string());
  storage::process_trace::stage("whisper.model_load.start");
  diag::emit(diag::Level::Info, pass_target, "loading whisper model", {{"model", diag::quoted(path->string())}});
  const std::string text = path->string();
  if (!base::text::valid_utf8(text)) return std::unexpected(TranscribeError::ModelLoadError{"invalid model path encoding"});
  if (const auto nul = text.find('\0'); nul != std::string::npos)
    return std::unexpected(TranscribeError::ModelLoadError{
        fmt::format("A null byte was detected in a user-provided string. Index: {}", nul)});
  auto checked = open_checked_whisper_model(*path);
  if (!checked) return std::unexpected(checked.error());
  clear_whisper_load_error();
  whisper_context* ctx =
      whisper_init_from_file_with_params_no_state(checked->load_path().c_str(), whisper_context_params_for_pellum());
  if (ctx == nullptr) return std::unexpected(TranscribeError::ModelLoadError{whisper_load_failure_message()});
  storage::process_trace::stage("whisper.model_load.done");
  return WhisperContext(ctx, &whisper_free);
}

std::optional<fs::path> resolve_vad_model(const config::Config& config) {
  const std::string& name = config.transcription.vad_model;
  if (name.empty()) return std::nullopt;
  const fs::path& dir = config.transcription.model_path;
  std::vector<fs::path> candidates{dir / ("ggml-" + name + ".bin"), dir / (name + ".bin")};
  if (name.starts_with("silero")) candidates.push_back(dir / "ggml-silero-vad.bin");
  candidates.emplace_back(name);
  for (const fs::path& candidate : candidates) {
    std::error_code ec;
    if (fs::symlink_status(candidate, ec).type() == fs::file_type::not_found || ec) continue;
    if (auto checked = open_checked_vad_model(candidate); !checked) {
      diag::emit(diag::Level::Warn, pass_target, "VAD model file is unusable — falling back to energy-based silence stripping",
                 {{"vad_model", name}, {"reason", diag::quoted(checked.error().text())}});
      return std::nullopt;
    }
    return candidate;
  }
  diag::emit(diag::Level::Debug, pass_target, "VAD model not found — falling back to energy-based silence stripping",
             {{"vad_model", name}});
  return std::nullopt;
}

// ---- Stall guard -------------------------------------------------------------------------

std::uint64_t StallGuard::elapsed_ms() const {
  const auto d = now_() - start_;
  return d.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::uint64_t StallGuard::running_secs() const { return elapsed_ms() / 1000; }

void StallGuard::on_progress() { progress_ms_.store(elapsed_ms(), std::memory_order_relaxed); }

bool StallGuard::should_abort() {
  const std::uint64_t now = elapsed_ms();
  const std::uint64_t progress = progress_ms_.load(std::memory_order_relaxed);
  if (now < progress || (now - progress) / 1000 < stall_limit_secs) return false;
  if (fired_.exchange(true)) return true;
  const std::uint64_t running = now / 1000;
  diag::emit(diag::Level::Warn, pass_target, "whisper made no decoding progress; aborting the pass",
             {{"stall_limit_secs", std::to_string(stall_limit_secs)}, {"running_secs", std::to_string(running)}});
  nlohmann::json entry = {{"ts", base::timefmt::rfc3339_now()},
                          {"level", "warn"},
                          {"step", "whisper_batch_stalled"},
                          {"file", ""},
                          {"message", "whisper made no decoding progress; aborting the transcription pass"},
                          {"extra", {{"stall_limit_secs", stall_limit_secs}, {"running_secs", running}}}};
  (void)base::logging::append_log(entry);
  return true;
}

// ---- Voice activity ------------------------------------------------------------------------

namespace {

int cs_to_samples(std::int64_t cs) { return static_cast<int>((static_cast<double>(cs) / 100.0) * sample_rate + 0.5); }
std::int64_t samples_to_cs(std::int64_t samples) {
  return static_cast<std::int64_t>((static_cast<double>(samples) / sample_rate) * 100.0 + 0.5);
}

struct VadFree {
  void operator()(whisper_vad_context* v) const { whisper_vad_free(v); }
};
struct SegmentsFree {
  void operator()(whisper_vad_segments* s) const { whisper_vad_free_segments(s); }
};

}  // namespace

std::expected<VadPlan, TranscribeError> plan_vad(std::span<const float> samples, const fs::path& vad_model,
                                                 const whisper_vad_params& params) {
  route_whisper_logs();
  auto checked = open_checked_vad_model(vad_model);
  if (!checked) return failed(fmt::format("voice activity model unusable: {}", checked.error().text()));
  std::unique_ptr<whisper_vad_context, VadFree> vctx(
      whisper_vad_init_from_file_with_params(checked->load_path().c_str(), whisper_vad_default_context_params()));
  if (!vctx) return failed("failed to initialize the voice activity model");
  const int n = static_cast<int>(samples.size());
  std::unique_ptr<whisper_vad_segments, SegmentsFree> found(
      whisper_vad_segments_from_samples(vctx.get(), params, samples.data(), n));
  if (!found) return failed("voice activity detection failed");
  VadPlan plan;
  const int count = whisper_vad_segments_n_segments(found.get());
  if (count == 0) return plan;
  const int overlap = static_cast<int>(params.samples_overlap * sample_rate);
  const int gap = static_cast<int>(0.1 * sample_rate);
  std::vector<std::pair<std::int64_t, std::int64_t>> starts_ends;  // (start cs, end cs)
  for (int i = 0; i < count; ++i)
    starts_ends.emplace_back(static_cast<std::int64_t>(whisper_vad_segments_get_segment_t0(found.get(), i)),
                             static_cast<std::int64_t>(whisper_vad_segments_get_segment_t1(found.get(), i)));
  // Sized up front: a long meeting's speech is tens of megabytes, and growth by
  // doubling would hold up to twice that at the peak.
  std::size_t needed = static_cast<std::size_t>(count - 1) * static_cast<std::size_t>(gap);
  for (int i = 0; i < count; ++i) {
    const int start = std::min(cs_to_samples(starts_ends[i].first), n - 1);
    int end = std::min(cs_to_samples(starts_ends[i].second), n - 1);
    if (i != count - 1) end = std::min(end + overlap, n - 1);
    needed += static_cast<std::size_t>(std::max(0, end - start));
  }
  plan.samples.reserve(needed);
  std::int64_t offset = 0;
  for (int i = 0; i < count; ++i) {
    const bool last = i == count - 1;
    const int start = std::min(cs_to_samples(starts_ends[i].first), n - 1);
    int end = std::min(cs_to_samples(starts_ends[i].second), n - 1);
    const int original_length = end - start;
    if (!last) end = std::min(end + overlap, n - 1);
    if (end - start <= 0) continue;
    plan.time_map.emplace_back(samples_to_cs(offset), starts_ends[i].first);
    plan.time_map.emplace_back(samples_to_cs(offset + original_length), starts_ends[i].second);
    plan.samples.insert(plan.samples.end(), samples.begin() + start, samples.begin() + end);
    offset += end - start;
    if (!last) {
      plan.time_map.emplace_back(samples_to_cs(offset), starts_ends[i].second);
      plan.time_map.emplace_back(samples_to_cs(offset + gap), starts_ends[i + 1].first);
      plan.samples.insert(plan.samples.end(), static_cast<std::size_t>(gap), 0.0f);
      offset += gap;
    }
  }
  std::ranges::stable_sort(plan.time_map, {}, &std::pair<std::int64_t, std::int64_t>::first);
  auto dup = std::ranges::unique(plan.time_map, {}, &std::pair<std::int64_t, std::int64_t>::first);
  plan.time_map.erase(dup.begin(), dup.end());
  return plan;
}

std::int64_t map_vad_time(std::int64_t t, std::span<const std::pair<std::int64_t, std::int64_t>> map) {
  if (map.empty()) return t;
  if (t <= map.front().first) return map.front().second;
  if (t >= map.back().first) return map.back().second;
  const auto upper = std::ranges::lower_bound(map, t, {}, &std::pair<std::int64_t, std::int64_t>::first);
  if (upper->first == t) return upper->second;
  const auto lower = upper - 1;
  const std::int64_t span_decoded = upper->first - lower->first;
  if (span_decoded == 0) return lower->second;
  return lower->second + ((t - lower->first) * (upper->second - lower->second)) / span_decoded;
}

// ---- Language and stamps -----------------------------------------------------------------

std::string whisper_language(const std::optional<std::string>& configured, bool multilingual) {
  if (!multilingual) return "en";
  if (!configured) return "auto";
  std::string code = base::text::ascii_lower(base::text::trim_white_space(base::text::to_valid_utf8(*configured)));
  code = code.substr(0, code.find_first_of("-_"));
  if (code.empty() || code == "auto") return "auto";
  if (whisper_lang_id(code.c_str()) < 0) {
    diag::emit(diag::Level::Warn, pass_target, "configured transcription language is unknown to Whisper; detecting it instead",
               {{"language", diag::quoted(*configured)}});
    return "auto";
  }
  return code;
}

std::string stamp(std::int64_t t0) {
  if (t0 < 0) t0 = 0;
  return fmt::format("[{}:{:02}] ", t0 / 6000, (t0 % 6000) / 100);
}

RawSegmentsObserver& raw_segments_observer() {
  thread_local RawSegmentsObserver observer;
  return observer;
}

// ---- After decoding ------------------------------------------------------------------------

namespace {

struct Sorted {
  std::vector<std::string> lines;
  std::vector<TimedSegment> segments;
};

void map_segments(const std::vector<std::string>& cleaned, const Sorted& kept, BatchTranscript& out) {
  std::size_t cursor = 0;
  for (const std::string& line : cleaned) {
    const std::size_t end = std::min(kept.lines.size(), cursor + mapping_window);
    std::size_t j = cursor;
    while (j < end && kept.lines[j] != line) ++j;
    if (j < end) {
      out.segments.push_back(kept.segments[j]);
    } else {
      if (cursor >= kept.segments.size()) break;
      j = cursor;
      out.segments.push_back({kept.segments[j].start_secs, kept.segments[j].end_secs, line});
    }
    cursor = j + 1;
  }
}

}  // namespace

std::expected<BatchTranscript, TranscribeError> finish_pass(std::vector<RawSegment> raw,
                                                            std::optional<std::string> language, FilterStats stats) {
  Sorted kept, flagged;
  std::uint64_t skipped = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (!raw[i].text) return failed("get text: Whisper returned a null pointer.");
    const std::string valid = base::text::to_valid_utf8(*raw[i].text);
    const std::string trimmed(base::text::trim_white_space(valid));
    if (trimmed.empty()) continue;
    std::string line = stamp(raw[i].t0) + trimmed;
    TimedSegment segment{static_cast<double>(raw[i].t0) / 100.0, static_cast<double>(raw[i].t1) / 100.0, trimmed};
    Sorted& into = raw[i].no_speech_prob > no_speech_limit ? flagged : kept;
    if (&into == &flagged) {
      ++skipped;
      diag::emit(diag::Level::Debug, pass_target, "flagged segment — high no_speech probability",
                 {{"segment", std::to_string(i)}, {"no_speech_prob", fmt::format("{:.2f}", raw[i].no_speech_prob)}});
    }
    into.lines.push_back(std::move(line));
    into.segments.push_back(std::move(segment));
  }
  if (kept.lines.empty() && !flagged.lines.empty()) {
    diag::emit(diag::Level::Warn, pass_target, "no_speech filter would blank the transcript — rescuing all segments",
               {{"rescued", std::to_string(flagged.lines.size())}, {"skipped_no_speech", std::to_string(skipped)},
                {"audio_secs", whole(stats.audio_secs)}});
    kept = std::move(flagged);
    stats.rescued = kept.lines.size();
    stats.skipped_no_speech = 0;
  } else {
    stats.skipped_no_speech = skipped;
    if (skipped != 0)
      diag::emit(diag::Level::Info, pass_target, "filtered segments with high no_speech probability",
                 {{"skipped", std::to_string(skipped)}, {"remaining", std::to_string(kept.lines.size())}});
  }
  stats.after_no_speech = kept.lines.size();

  auto guarded = transcription_coordinator::guard_meeting_transcript(kept.lines);
  std::uint64_t* after[] = {&stats.after_dedup, &stats.after_interleaved, &stats.after_script_filter,
                            &stats.after_noise_markers, &stats.after_trailing_trim};
  for (std::uint8_t stage = 1; stage <= 5; ++stage) {
    const auto found = std::ranges::find(guarded.stages, stage, &transcription_coordinator::GuardStageCount::stage);
    *after[stage - 1] = found != guarded.stages.end() ? found->after : guarded.lines.size();
  }

  BatchTranscript out;
  map_segments(guarded.lines, kept, out);
  for (std::size_t i = 0; i < guarded.lines.size(); ++i) out.text += (i ? "\n" : "") + guarded.lines[i];
  if (!out.segments.empty()) out.text += "\n";
  stats.final_words = count_words(out.text);
  const std::string diagnosis = stats.diagnosis();
  diag::emit(diag::Level::Info, pass_target, "transcription complete",
             {{"segments", std::to_string(stats.raw_segments)}, {"words", std::to_string(stats.final_words)},
              {"diagnosis", diag::quoted(diagnosis)}});
  if (stats.final_words == 0 && stats.raw_segments != 0)
    diag::emit(diag::Level::Warn, pass_target, "all segments filtered out — transcript is blank",
               {{"diagnosis", diag::quoted(diagnosis)}});
  out.language = std::move(language);
  out.stats = stats;
  return out;
}

// ---- The pass --------------------------------------------------------------------------------

namespace {

std::int64_t energy_time(std::int64_t cs, std::span<const whisper_guard::audio::KeptRun> map) {
  if (map.empty()) return cs;
  const auto sample = static_cast<std::size_t>(std::max<std::int64_t>(0, cs)) * 160;
  return static_cast<std::int64_t>(whisper_guard::audio::to_input_sample(map, sample) / 160);
}

// What whisper.cpp's two callbacks reach: the stall guard, and the caller's progress
// with what it takes to turn the library's percent of the decoded samples into time
// of the recording (voice-activity spans or energy stripping cut silence out first).
struct PassHooks {
  StallGuard guard;
  const AudioProgress* progress = nullptr;
  std::int64_t decoded_cs = 0;
  const VadPlan* vad = nullptr;
  std::span<const whisper_guard::audio::KeptRun> energy_map;
  double total_secs = 0;

  std::int64_t recording_cs(std::int64_t decoded) const {
    if (vad && !vad->time_map.empty()) return map_vad_time(decoded, vad->time_map);
    return energy_time(decoded, energy_map);
  }
  void report(int percent) const {
    if (progress == nullptr || !*progress) return;
    const std::int64_t decoded = decoded_cs * std::clamp(percent, 0, 100) / 100;
    try {
      (*progress)(std::min(total_secs, static_cast<double>(recording_cs(decoded)) / 100.0), total_secs);
    } catch (...) {
      // Nothing may unwind through the library's C frames; a lost report is harmless.
    }
  }
};

extern "C" void progress_hook(whisper_context*, whisper_state*, int percent, void* data) {
  auto* hooks = static_cast<PassHooks*>(data);
  hooks->guard.on_progress();
  hooks->report(percent);
}
extern "C" bool abort_hook(void* data) { return static_cast<PassHooks*>(data)->guard.should_abort(); }

std::vector<RawSegment> read_segments(whisper_state* state, const VadPlan* vad,
                                      std::span<const whisper_guard::audio::KeptRun> energy_map) {
  std::vector<RawSegment> out;
  const int n = whisper_full_n_segments_from_state(state);
  for (int i = 0; i < n; ++i) {
    RawSegment seg;
    seg.t0 = whisper_full_get_segment_t0_from_state(state, i);
    seg.t1 = whisper_full_get_segment_t1_from_state(state, i);
    if (vad && !vad->time_map.empty()) {
      seg.t0 = map_vad_time(seg.t0, vad->time_map);
      seg.t1 = std::max(map_vad_time(seg.t1, vad->time_map), seg.t0 + 10);
    } else {
      seg.t0 = energy_time(seg.t0, energy_map);
      seg.t1 = energy_time(seg.t1, energy_map);
    }
    if (const char* text = whisper_full_get_segment_text_from_state(state, i)) seg.text = text;
    seg.no_speech_prob = whisper_full_get_segment_no_speech_prob_from_state(state, i);
    out.push_back(std::move(seg));
  }
  return out;
}

}  // namespace

std::expected<BatchTranscript, TranscribeError> run_whisper_pass(const WhisperContext& ctx,
                                                                 std::span<const float> samples, const config::Config& config,
                                                                 FilterStats stats, bool vad_disabled,
                                                                 const DecodeHints& hints,
                                                                 std::span<const whisper_guard::audio::KeptRun> time_map) {
  const double duration = static_cast<double>(samples.size()) / sample_rate;
  diag::emit(diag::Level::Info, pass_target, "starting whisper transcription",
             {{"samples", std::to_string(samples.size())}, {"duration_secs", fmt::format("{}", duration)},
              {"vad_disabled", vad_disabled ? "true" : "false"}});
  State state(whisper_init_state(ctx.get()));
  if (!state) return failed("create state: Failed to create a new whisper context.");

  storage::process_trace::stage("whisper.vad_setup.start");
  const std::optional<fs::path> vad_model = vad_disabled ? std::nullopt : resolve_vad_model(config);
  if (storage::process_trace::trace_enabled()) storage::process_trace::update_vad_enabled(vad_model.has_value());
  storage::process_trace::stage("whisper.vad_setup.done");

  std::optional<std::string> vad_text;
  if (vad_model && base::text::valid_utf8(vad_model->string())) vad_text = vad_model->string();
  auto params = whisper_guard::params::default_whisper_params(vad_text);
  if (!params) return failed(params.error().text());
  whisper_full_params& p = params->get();
  p.n_threads = whisper_guard::params::num_cpus();
  const auto& configured = config.transcription.language;
  if (configured && has_nul(*configured)) return failed("the configured language contains a null byte");
  const std::string language = whisper_language(configured, whisper_is_multilingual(ctx.get()) != 0);
  p.language = language.c_str();
  p.token_timestamps = true;
  const auto prompt = hints.whisper_initial_prompt();
  if (prompt) {
    if (has_nul(*prompt)) return failed("the decode hints contain a null byte");
    const auto phrases = hints.prompt_phrases();
    diag::emit(diag::Level::Debug, pass_target, "applying whisper decode hints",
               {{"phrases", fmt::format("[{}]", fmt::join(phrases.begin(),
                                                          phrases.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                                phrases.size(), logged_phrases)),
                                                          ", "))}});
    p.initial_prompt = prompt->c_str();
  }
  PassHooks hooks;
  StallGuard& guard = hooks.guard;
  p.progress_callback = &progress_hook;
  p.progress_callback_user_data = &hooks;
  p.abort_callback = &abort_hook;
  p.abort_callback_user_data = &hooks;

  // The voice-activity run and the decode wait for each other's threads as the machine
  // is now, not as it was when the program started.
  const auto wait = whisper_guard::engine_wait::settle_for_decode();
  p.n_threads = whisper_guard::engine_wait::threads_for_decode(p.n_threads);
  diag::emit(diag::Level::Debug, pass_target, "decoder threads wait",
             {{"wait", whisper_guard::engine_wait::name(wait)}, {"threads", std::to_string(p.n_threads)}});
  std::optional<VadPlan> vad;
  if (vad_model) {
    auto planned = plan_vad(samples, *vad_model, p.vad_params);
    if (!planned) return std::unexpected(planned.error());
    vad = std::move(*planned);
  }
  const std::span<const float> decoded = vad ? std::span<const float>(vad->samples) : samples;
  hooks.progress = &hints.progress;
  hooks.decoded_cs = samples_to_cs(static_cast<std::int64_t>(decoded.size()));
  hooks.vad = vad ? &*vad : nullptr;
  hooks.energy_map = time_map;
  // Stripped samples end where the recording's last kept run ends.
  hooks.total_secs = time_map.empty()
                         ? duration
                         : static_cast<double>(energy_time(samples_to_cs(static_cast<std::int64_t>(samples.size())), time_map)) / 100.0;
  storage::process_trace::stage_with_extra("whisper.full.start", {{"stall_limit_secs", StallGuard::stall_limit_secs}});
  if (!decoded.empty()) {
    // The stall guard is asked inside each graph too, so a stalled pass ends within a node.
    const whisper_guard::engine_abort::Scope abort_inside(p.abort_callback, p.abort_callback_user_data);
    const int rc = whisper_full_with_state(ctx.get(), state.get(), p, decoded.data(), static_cast<int>(decoded.size()));
    // After a KV cache failure the library has freed the state itself.
    if (rc == -7) (void)state.release();
    if (rc != 0) {
      if (guard.fired())
        return failed(fmt::format("transcription stalled: whisper made no decoding progress for {}s (audio was {}s, "
                                  "pass ran for {}s). Try a smaller model or ensure Silero VAD is installed: pellum setup",
                                  StallGuard::stall_limit_secs, whole(duration), guard.running_secs()));
      return failed(whisper_error_text(rc));
    }
  }
  storage::process_trace::stage("whisper.full.done");
  std::vector<RawSegment> raw;
  std::optional<std::string> detected;
  if (!decoded.empty()) {
    raw = read_segments(state.get(), vad ? &*vad : nullptr, time_map);
    for (int i = 0, n = whisper_full_n_segments_from_state(state.get()); i < n; ++i)
      stats.decoded_tokens += static_cast<std::uint64_t>(std::max(0, whisper_full_n_tokens_from_state(state.get(), i)));
    const int id = whisper_full_lang_id_from_state(state.get());
    if (id >= 0)
      if (const char* code = whisper_lang_str(id)) detected = code;
  }
  stats.raw_segments = raw.size();
  state.reset();
  if (const auto& observe = raw_segments_observer()) observe(raw);
  return finish_pass(std::move(raw), std::move(detected), stats);
}

namespace {
// Voice activity when its model is there (with a second pass, without it, for a long
// recording it left blank), else energy stripping.
std::expected<BatchTranscript, TranscribeError> whisper_over_samples(const WhisperContext& ctx, std::span<const float> samples,
                                                                     const config::Config& config, const DecodeHints& hints,
                                                                     FilterStats stats);
}  // namespace

std::expected<BatchTranscript, TranscribeError> run_whisper_with_silence_handling(const WhisperContext& ctx,
                                                                                  std::span<const float> samples,
                                                                                  const config::Config& config,
                                                                                  const DecodeHints& hints) {
  FilterStats stats;
  stats.audio_secs = static_cast<double>(samples.size()) / sample_rate;
  if (samples.empty()) return std::unexpected(TranscribeError::EmptyAudio{});
  // Every pass over these samples reports against their whole length, and the end of
  // the work is reported once it is done.
  const DecodeHints& caller = hints;
  DecodeHints reporting;
  if (caller.progress) {
    reporting = caller;
    reporting.progress = [&caller, total = stats.audio_secs](double done, double) { caller.progress(done, total); };
  }
  const DecodeHints& pass_hints = caller.progress ? reporting : caller;
  auto result = whisper_over_samples(ctx, samples, config, pass_hints, stats);
  if (result && caller.progress) caller.progress(stats.audio_secs, stats.audio_secs);
  return result;
}

namespace {

std::expected<BatchTranscript, TranscribeError> whisper_over_samples(const WhisperContext& ctx, std::span<const float> samples,
                                                                     const config::Config& config, const DecodeHints& hints,
                                                                     FilterStats stats) {
  const auto vad_model = resolve_vad_model(config);
  auto energy_pass = [&](FilterStats fresh, bool vad_disabled) -> std::optional<std::expected<BatchTranscript, TranscribeError>> {
    const auto stripped = whisper_guard::audio::strip_silence_mapped(samples, 16000);
    if (stripped.samples.empty()) return std::nullopt;
    fresh.samples_after_strip = stripped.samples.size();
    return run_whisper_pass(ctx, stripped.samples, config, fresh, vad_disabled, hints, stripped.runs);
  };
  if (!vad_model) {
    FilterStats fresh = stats;
    auto result = energy_pass(fresh, false);
    if (!result) {
      diag::emit(diag::Level::Warn, pass_target,
                 "silence stripping removed all audio — entire recording was below energy threshold",
                 {{"audio_duration_secs", fmt::format("{}", stats.audio_secs)}});
      return std::unexpected(TranscribeError::EmptyAudio{});
    }
    return std::move(*result);
  }
  diag::emit(diag::Level::Debug, pass_target, "Silero VAD available — skipping energy-based silence stripping");
  stats.samples_after_strip = samples.size();
  auto first = run_whisper_pass(ctx, samples, config, stats, false, hints);
  if (!first) return first;
  if (first->stats.final_words != 0 || !(stats.audio_secs > 60.0)) return first;
  diag::emit(diag::Level::Warn, pass_target, "blank transcript from long audio with VAD — retrying without VAD",
             {{"audio_secs", whole(stats.audio_secs)}, {"raw_segments", std::to_string(first->stats.raw_segments)}});
  FilterStats fresh;
  fresh.audio_secs = stats.audio_secs;
  auto second = energy_pass(fresh, true);
  if (!second) return first;
  return std::move(*second);
}

}  // namespace

}  // namespace orvane::transcribe
