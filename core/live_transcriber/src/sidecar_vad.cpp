#include "orvane/live_transcriber/sidecar_vad.hpp"

#include <fmt/format.h>
#include <whisper.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <vector>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"
#include "orvane/transcribe/model_paths.hpp"
#include "orvane/transcribe/whisper_pass.hpp"
#include "orvane/whisper_guard/diag.hpp"
#include "silero_reading.hpp"

namespace orvane::live_transcriber {

namespace diag = whisper_guard::diag;

namespace {

constexpr std::string_view vad_target = "orvane_core::live_transcriber";
constexpr std::size_t sample_rate = 16'000;
constexpr float min_floor = 0.0001f;
constexpr float max_floor = 0.02f;
// The samples of one Silero step (v6's window at 16 kHz).
constexpr std::size_t chunk_samples = 512;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

whisper_vad_params detection_params() {
  whisper_vad_params p = whisper_vad_default_params();
  p.threshold = 0.2f;
  p.min_speech_duration_ms = 150;
  p.min_silence_duration_ms = 500;
  p.max_speech_duration_s = std::numeric_limits<float>::max();
  p.speech_pad_ms = 80;
  p.samples_overlap = 0.1f;
  return p;
}

SegmentRules segment_rules(const whisper_vad_params& p, std::size_t chunk_samples) {
  const auto samples = [](int ms) { return static_cast<int>(sample_rate) * ms / 1000; };
  return {.chunk_samples = chunk_samples,
          .threshold = p.threshold,
          .min_speech_samples = samples(p.min_speech_duration_ms),
          .min_silence_samples = samples(p.min_silence_duration_ms),
          .pad_samples = samples(p.speech_pad_ms)};
}

}  // namespace

struct SidecarVad::Silero {
  struct Free {
    void operator()(whisper_vad_context* v) const { whisper_vad_free(v); }
  };
  std::unique_ptr<whisper_vad_context, Free> context;
  // The model runs each sample once, its state carried from window to window: a window
  // is staged behind the samples the last one left short of a whole chunk, and only
  // whole chunks are run. The probabilities of the last few seconds are kept and read.
  std::vector<float> staged;
  std::vector<float> probs;
  SegmentRules rules = segment_rules(detection_params(), chunk_samples);
  std::uint64_t silence_ms = 0;
};

// ---- Energy --------------------------------------------------------------------------------

VadDecision EnergyVad::step(float rms) {
  if (rms > noise_floor * ratio) {
    speaking = true;
    hangover = hangover_windows;
    silence_ms = 0;
  } else if (hangover > 0) {
    // A pause shorter than the hangover stays inside speech.
    --hangover;
    silence_ms = 0;
  } else {
    speaking = false;
    silence_ms = saturating_add(silence_ms, step_ms);
    // Only silence moves the floor; it falls faster than it rises so a loud room
    // recovers quickly once it quietens.
    noise_floor += (rms - noise_floor) * (rms > noise_floor ? rate : 3 * rate);
    noise_floor = std::clamp(noise_floor, min_floor, max_floor);
  }
  return {.silence_ms = silence_ms, .rms = rms, .noise_floor = noise_floor, .speaking = speaking};
}

// ---- Silero --------------------------------------------------------------------------------

SileroReading read_silero_segments(std::optional<float> last_end_cs, std::size_t buffer_samples,
                                   std::uint64_t silence_ms) {
  if (!last_end_cs)
    return {.speaking = false, .silence_ms = saturating_add(silence_ms, silero_step_ms), .keep = keep_without_speech};
  const double end_ms = std::max(0.0, std::round(static_cast<double>(*last_end_cs) * 10.0));
  const auto end = static_cast<std::uint64_t>(end_ms);
  const std::uint64_t buffer_ms = static_cast<std::uint64_t>(buffer_samples) * 1000 / sample_rate;
  const std::uint64_t trailing = end > buffer_ms ? 0 : buffer_ms - end;
  const bool speaking = trailing < speech_end_ms;
  return {.speaking = speaking, .silence_ms = speaking ? 0 : trailing, .keep = keep_with_speech};
}

std::optional<float> last_segment_end_cs(std::span<const float> probs, const SegmentRules& rules) {
  struct Span {
    int start;
    int end;
  };
  const int chunk = static_cast<int>(rules.chunk_samples);
  const int length = static_cast<int>(probs.size()) * chunk;
  const float low = std::max(rules.threshold - 0.15f, 0.01f);
  std::vector<Span> spans;
  bool in_speech = false;
  int start = 0;
  int quiet_from = 0;  // where the current run below `low` began; 0 for none, as the library keeps it
  for (std::size_t i = 0; i < probs.size(); ++i) {
    const float p = probs[i];
    const int at = static_cast<int>(i) * chunk;
    if (p >= rules.threshold && quiet_from != 0) quiet_from = 0;
    if (p >= rules.threshold && !in_speech) {
      in_speech = true;
      start = at;
      continue;
    }
    if (p < low && in_speech) {
      if (quiet_from == 0) quiet_from = at;
      if (at - quiet_from < rules.min_silence_samples) continue;
      if (quiet_from - start > rules.min_speech_samples) spans.push_back({start, quiet_from});
      quiet_from = 0;
      in_speech = false;
    }
  }
  if (in_speech && length - start > rules.min_speech_samples) spans.push_back({start, length});
  // Gaps under 200 ms join their neighbours; what is still short after that is dropped.
  std::vector<Span> kept;
  for (const Span& span : spans) {
    if (!kept.empty() && span.start - kept.back().end < static_cast<int>(sample_rate) / 5) {
      kept.back().end = span.end;
    } else {
      kept.push_back(span);
    }
  }
  std::erase_if(kept, [&](const Span& s) { return s.end - s.start < rules.min_speech_samples; });
  if (kept.empty()) return std::nullopt;
  const int end = std::min(kept.back().end + rules.pad_samples, length);
  return static_cast<float>(static_cast<std::int64_t>(end / static_cast<double>(sample_rate) * 100.0 + 0.5));
}

SidecarVad::SidecarVad(std::variant<std::unique_ptr<Silero>, EnergyVad> state) : state_(std::move(state)) {}
SidecarVad::SidecarVad(SidecarVad&&) noexcept = default;
SidecarVad& SidecarVad::operator=(SidecarVad&&) noexcept = default;
SidecarVad::~SidecarVad() = default;

SidecarVad SidecarVad::energy() { return SidecarVad(EnergyVad{}); }

std::expected<SidecarVad, SidecarVadError> SidecarVad::silero(const std::string& model) {
  transcribe::route_whisper_logs();
  auto checked = transcribe::open_checked_vad_model(model);
  if (!checked) return std::unexpected(SidecarVadError{checked.error().text()});
  whisper_vad_context_params cparams = whisper_vad_default_context_params();
  cparams.n_threads = 1;
  cparams.use_gpu = false;
  cparams.gpu_device = 0;
  auto silero = std::make_unique<Silero>();
  silero->context.reset(whisper_vad_init_from_file_with_params(checked->load_path().c_str(), cparams));
  if (!silero->context) return std::unexpected(SidecarVadError{"whisper.cpp could not create the voice activity context"});
  // The model's state is carried across windows from here: it starts cleared, as each
  // of the library's own whole-buffer detections does.
  whisper_vad_reset_state(silero->context.get());
  silero->staged.reserve(chunk_samples + 1'600);
  silero->probs.reserve(keep_with_speech / chunk_samples + 1'600 / chunk_samples + 2);
  return SidecarVad(std::move(silero));
}

std::string_view SidecarVad::mode() const {
  return std::holds_alternative<EnergyVad>(state_) ? "energy" : "silero";
}

VadDecision SidecarVad::step(std::span<const float> window, float rms) {
  if (auto* energy = std::get_if<EnergyVad>(&state_)) return energy->step(rms);
  Silero& s = *std::get<std::unique_ptr<Silero>>(state_);
  s.staged.insert(s.staged.end(), window.begin(), window.end());
  const std::size_t whole = s.staged.size() / chunk_samples * chunk_samples;
  if (whole > 0) {
    bool detected = false;
    std::string error;
    try {
      silero_seam::reach("silero.detect");
      detected = whisper_vad_detect_speech_no_reset(s.context.get(), s.staged.data(), static_cast<int>(whole));
    } catch (const std::exception& e) {
      // The library's exceptions stop here: a detection that threw is a failed one.
      error = e.what();
    }
    // A model whose step is not 512 samples would place its probabilities wrongly.
    const int count = detected ? whisper_vad_n_probs(s.context.get()) : 0;
    if (detected && count != static_cast<int>(whole / chunk_samples)) {
      detected = false;
      error = fmt::format("the voice activity model gave {} probabilities for {} samples", count, whole);
    }
    if (!detected) return fall_back(rms, error.empty() ? "whisper.cpp found no voice activity result" : error);
    const float* found = whisper_vad_probs(s.context.get());
    s.probs.insert(s.probs.end(), found, found + count);
    s.staged.erase(s.staged.begin(), s.staged.begin() + static_cast<std::ptrdiff_t>(whole));
  }
  const std::optional<float> last_end = last_segment_end_cs(s.probs, s.rules);
  const SileroReading reading = read_silero_segments(last_end, s.probs.size() * chunk_samples, s.silence_ms);
  s.silence_ms = reading.silence_ms;
  const std::size_t keep = (reading.keep + chunk_samples - 1) / chunk_samples;
  if (s.probs.size() > keep) s.probs.erase(s.probs.begin(), s.probs.end() - static_cast<std::ptrdiff_t>(keep));
  return {.silence_ms = s.silence_ms, .rms = rms, .noise_floor = 0.0f, .speaking = reading.speaking};
}

VadDecision SidecarVad::fall_back(float rms, const std::string& error) {
  diag::emit(diag::Level::Warn, vad_target, "Silero VAD failed during recording sidecar run — falling back to energy VAD",
             {{"error", diag::quoted(error)}});
  state_ = EnergyVad{};  // frees the context and the buffer
  EnergyVad& energy = std::get<EnergyVad>(state_);
  // The fresh detector classifies this window at once, against its initial floor.
  return energy.step(rms);
}

// ---- Choosing ------------------------------------------------------------------------------

std::expected<SidecarVad, SidecarVadError> select_sidecar_vad(const config::Config& config) {
  const std::string requested = base::text::ascii_lower(base::text::trim_raw(config.transcription.vad_engine));
  if (requested == "ort" || requested == "ort-silero" || requested == "silero-ort") {
    diag::emit(diag::Level::Warn, vad_target,
               "ort-silero requested but this build was not compiled with the `vad-ort` feature — falling back to "
               "whisper-silero");
  } else if (!requested.empty() && requested != "silero" && requested != "whisper" && requested != "default" &&
             requested != "whisper-silero") {
    diag::emit(diag::Level::Warn, vad_target, "unknown transcription.vad_engine value — falling through to whisper-silero",
               {{"requested", diag::quoted(requested)}});
  }
  if (const auto model = transcribe::resolve_vad_model(config); !model) {
    diag::emit(diag::Level::Warn, vad_target,
               "Silero VAD model unavailable for recording sidecar — falling back to energy VAD");
  } else {
    const std::string path = model->string();
    std::expected<SidecarVad, SidecarVadError> silero = std::unexpected(SidecarVadError{"model path is not valid UTF-8"});
    if (base::text::valid_utf8(path)) {
      if (const auto nul = path.find('\0'); nul != std::string::npos)
        return std::unexpected(SidecarVadError{fmt::format("VAD model path contains null byte at index {}", nul)});
      silero = SidecarVad::silero(path);
    }
    if (silero) {
      diag::emit(diag::Level::Info, vad_target, "recording sidecar using whisper-Silero VAD",
                 {{"vad_engine", diag::quoted("whisper-silero")}, {"vad_model", diag::quoted(path)}});
      return std::move(*silero);
    }
    diag::emit(diag::Level::Warn, vad_target,
               "failed to initialize Silero VAD for recording sidecar — falling back to energy VAD",
               {{"vad_model", diag::quoted(path)}, {"error", diag::quoted(silero.error().text())}});
  }
  diag::emit(diag::Level::Info, vad_target, "recording sidecar using energy VAD", {{"vad_engine", diag::quoted("energy")}});
  return SidecarVad::energy();
}

}  // namespace orvane::live_transcriber
