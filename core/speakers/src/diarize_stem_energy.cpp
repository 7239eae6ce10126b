#include "diarize_stem_energy.hpp"

#include <cmath>
#include <limits>
#include <new>
#include <set>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/storage/audio_budget.hpp"

#include "orvane/base/diag.hpp"
#include "wav_source.hpp"

namespace orvane::speakers::diarize {

namespace {

constexpr float active_rms = 0.005f;
constexpr std::uint64_t stem_budget_secs = 7'200;
constexpr std::uint64_t check_interval = 4096;

using Windows = std::vector<StemEnergyWindow>;

std::expected<void, std::string> close_window(Windows& windows, std::size_t max_windows, double sum, std::uint64_t frames) {
  if (windows.size() >= max_windows) return std::unexpected(std::string("stem energy window budget exceeded"));
  try {
    if (windows.size() == windows.capacity()) {
      windows.reserve(windows.empty() ? std::max<std::size_t>(4, std::min<std::size_t>(max_windows, 1024))
                                      : windows.capacity() * 2);
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("stem energy window allocation failed"));
  }
  const auto rms = static_cast<float>(std::sqrt(sum / static_cast<double>(frames)));
  if (!std::isfinite(rms)) return std::unexpected(std::string("non-finite stem RMS rejected"));
  windows.push_back({static_cast<double>(windows.size()), rms});
  return {};
}

std::expected<Windows, std::string> read_windows(transcribe::wav::Reader& reader, const transcribe::wav::Format& format,
                                                 storage::audio_budget::Deadline decode_deadline,
                                                 const DiarizationDeadline& deadline) {
  const std::uint64_t window = format.sample_rate;
  const std::uint64_t budget = window * stem_budget_secs;
  const std::size_t max_windows = static_cast<std::size_t>((budget + window - 1) / window);
  Windows windows;
  double frame_sum = 0.0, window_sum = 0.0;
  unsigned in_frame = 0;
  std::uint64_t frames = 0, in_window = 0;
  for (;;) {
    auto sample = reader.next();
    if (!sample) return std::unexpected(sample.error().text());
    if (!*sample) break;
    if (!std::isfinite(**sample)) return std::unexpected(std::string("non-finite WAV sample rejected during stem analysis"));
    frame_sum += **sample;
    if (++in_frame < format.channels) continue;
    const auto mono = static_cast<float>(frame_sum / format.channels);
    frame_sum = 0.0;
    in_frame = 0;
    if (frames >= budget) return std::unexpected(std::string("decoded audio exceeds the diarization duration budget"));
    if (++frames % check_interval == 0) {
      if (auto d = storage::audio_budget::check_deadline(decode_deadline); !d) return std::unexpected(d.error().text());
      if (deadline.passed()) return std::unexpected(std::string("diarization deadline exceeded"));
    }
    if (!std::isfinite(mono)) return std::unexpected(std::string("non-finite mono sample rejected during stem analysis"));
    window_sum += static_cast<double>(mono) * mono;
    if (++in_window == window) {
      if (auto c = close_window(windows, max_windows, window_sum, in_window); !c) return std::unexpected(c.error());
      window_sum = 0.0;
      in_window = 0;
    }
  }
  if (in_frame != 0) return std::unexpected(std::string("WAV ended inside an interleaved frame"));
  if (in_window > 0) {
    if (auto c = close_window(windows, max_windows, window_sum, in_window); !c) return std::unexpected(c.error());
  }
  if (deadline.passed()) return std::unexpected(std::string("diarization deadline exceeded"));
  return windows;
}

// Pearson's coefficient; none when either side does not vary.
std::optional<float> correlation(std::span<const StemEnergyWindow> v, std::span<const StemEnergyWindow> s, std::size_t n) {
  if (n < 2) return std::nullopt;
  double vm = 0.0, sm = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    vm += v[i].rms;
    sm += s[i].rms;
  }
  vm /= static_cast<double>(n);
  sm /= static_cast<double>(n);
  double cov = 0.0, vv = 0.0, ss = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    cov += (v[i].rms - vm) * (s[i].rms - sm);
    vv += (v[i].rms - vm) * (v[i].rms - vm);
    ss += (s[i].rms - sm) * (s[i].rms - sm);
  }
  const double denominator = std::sqrt(vv * ss);
  if (denominator <= std::numeric_limits<double>::epsilon()) return std::nullopt;
  return static_cast<float>(cov / denominator);
}

}  // namespace

void push_merged_segment(std::vector<SpeakerSegment>& segments, const std::string& label, double start, double end) {
  if (!segments.empty() && segments.back().speaker == label && std::abs(start - segments.back().end) < 0.01) {
    segments.back().end = end;
    return;
  }
  segments.push_back({label, start, end});
}

std::expected<std::vector<StemEnergyWindow>, std::string> read_stem_energy_windows(const std::filesystem::path& stem,
                                                                                   const DiarizationDeadline& deadline) {
  if (deadline.passed()) return std::unexpected(std::string("diarization deadline exceeded"));
  auto source = open_wav_source(stem);
  if (!source) return std::unexpected(fmt::format("failed to open stem {}: {}", stem.string(), source.error()));
  auto format = (*source)->reader->open();
  if (!format) return std::unexpected(fmt::format("failed to open stem {}: {}", stem.string(), format.error().message));
  const storage::audio_budget::Deadline decode_deadline = storage::audio_budget::decode_deadline();
  if (auto d = storage::audio_budget::check_deadline(decode_deadline); !d) return std::unexpected(d.error().text());
  if (auto dims = storage::audio_budget::check_stream_dimensions(decode_deadline, format->sample_rate, format->channels); !dims) {
    return std::unexpected(dims.error().text());
  }
  if (format->bits < 1 || format->bits > 32) {
    return std::unexpected(std::string("WAV bit depth exceeds the diarization resource budget"));
  }
  auto windows = read_windows(*(*source)->reader, *format, decode_deadline, deadline);
  if (!windows) return std::unexpected(fmt::format("failed to decode stem {}: {}", stem.string(), windows.error()));
  return windows;
}

std::optional<DiarizationResult> attribute_stem_energies(float threshold, std::span<const StemEnergyWindow> voice,
                                                         std::span<const StemEnergyWindow> system) {
  const std::size_t n = std::min(voice.size(), system.size());
  std::size_t active = 0, voice_dominant = 0, system_active = 0, voice_active = 0;
  float system_peak = 0.0f, system_sum = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    const float v = voice[i].rms, s = system[i].rms;
    if (std::max(v, s) > active_rms) {
      ++active;
      if (v > active_rms && (s <= active_rms || v >= s)) ++voice_dominant;
    }
    system_peak = std::max(system_peak, s);
    system_sum += s;
    system_active += s > active_rms ? 1 : 0;
    voice_active += v > active_rms ? 1 : 0;
  }
  DiarizationResult r;
  const float a = static_cast<float>(active);
  r.voice_dominant_ratio = active == 0 ? 0.0f : static_cast<float>(voice_dominant) / a;
  r.system_dominant_ratio = active == 0 ? 0.0f : static_cast<float>(active - voice_dominant) / a;
  const float nf = static_cast<float>(n);
  const float system_active_ratio = n == 0 ? 0.0f : static_cast<float>(system_active) / nf;
  const float voice_active_ratio = n == 0 ? 0.0f : static_cast<float>(voice_active) / nf;
  std::optional<FailureKind> kind;
  if (system_peak <= 0.001f) {
    kind = FailureKind{FailureKind::Silent, {}};
  } else if (r.system_dominant_ratio < 0.02f || system_active_ratio < 0.02f) {
    kind = FailureKind{FailureKind::Sparse, {}};
  }
  if (kind) {
    r.capture_failure = StemCaptureFailure{std::string(loopback_capture_backend), *kind, voice_active_ratio,
                                           system_active_ratio,
                                           ObservedSignal{n, system_peak, n == 0 ? 0.0f : system_sum / nf}};
  }

  const std::optional<float> corr = correlation(voice, system, n);
  if (corr && active >= 3 && *corr >= threshold) {
    for (std::size_t i = 0; i < n; ++i) {
      if (voice[i].rms > active_rms || system[i].rms > active_rms) push_merged_segment(r.segments, "SPEAKER_0", i, i + 1.0);
    }
    base::diag::logger("orvane_core::diarize")
        ->info("stem energies strongly correlated — collapsing to one speaker active_windows={} correlation={} threshold={}",
               active, *corr, threshold);
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      const float v = voice[i].rms, s = system[i].rms;
      if (v <= active_rms && s <= active_rms) continue;
      const bool user = v > active_rms && (s <= active_rms || v >= s);
      push_merged_segment(r.segments, user ? "SPEAKER_0" : "SPEAKER_1", i, i + 1.0);
    }
    if (r.segments.size() == 1 && r.segments[0].speaker == "SPEAKER_1" && n >= 2 && voice_active_ratio >= 0.6f && corr &&
        *corr >= threshold) {
      r.segments[0].speaker = "SPEAKER_0";
    }
  }
  if (r.segments.empty()) return std::nullopt;
  std::set<std::string> labels;
  for (const SpeakerSegment& s : r.segments) labels.insert(s.speaker);
  r.num_speakers = labels.size();
  r.stem_attributed = true;
  r.capture_check = true;
  return r;
}

}  // namespace orvane::speakers::diarize
