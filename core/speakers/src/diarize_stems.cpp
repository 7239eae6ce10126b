#include "orvane/speakers/diarize_stems.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/storage/audio_budget.hpp"
#include "orvane/storage/sealed_audio/private_audio.hpp"

#include "orvane/base/diag.hpp"
#include "wav_source.hpp"

namespace orvane::speakers::diarize {

namespace {

namespace fs = std::filesystem;

constexpr float detection_threshold = 0.001f;
constexpr std::uint64_t signal_budget_secs = 14'400;
constexpr std::uint64_t stems_check_interval = 4096;

auto stems_log() { return base::diag::logger("orvane_core::diarize"); }
std::string label(const fs::path& p) { return storage::audio_log_label(p); }

bool ends_with_system_stem(const fs::path& recording) {
  const std::string name = recording.filename().string();
  return name.size() >= 11 && name.ends_with(".system.wav");
}

// The file's metadata following links: errno 0 when it could be read.
int stat_error(const fs::path& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0 ? 0 : errno; }

}  // namespace

std::optional<std::pair<fs::path, fs::path>> stem_paths(const fs::path& recording) {
  const fs::path name = recording.filename();
  if (name.empty() || !recording.has_parent_path()) return std::nullopt;
  const std::string file = name.string();
  const std::size_t dot = file.rfind('.');
  const std::string base = dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
  // Only a UTF-8 base names stems; anything else is left alone.
  if (!base::text::valid_utf8(base)) return std::nullopt;
  const fs::path dir = recording.parent_path();
  return std::make_pair(dir / (base + ".voice.wav"), dir / (base + ".system.wav"));
}

DiarizeResult<bool> stem_has_detected_audio(const fs::path& stem, const DiarizationDeadline& deadline) {
  if (deadline.passed()) return std::unexpected(DiarizeError::DeadlineExceeded{});
  if (storage::is_capability_path(stem)) return false;
  auto source = open_wav_source(stem);
  if (!source) return std::unexpected(diarize_failed(std::move(source.error())));
  auto format = (*source)->reader->open();
  if (!format) return std::unexpected(diarize_failed(std::move(format.error().message)));
  if (format->channels == 0 || format->sample_rate == 0) return false;
  const storage::audio_budget::Deadline decode_deadline = storage::audio_budget::decode_deadline();
  if (auto dims = storage::audio_budget::check_stream_dimensions(decode_deadline, format->sample_rate, format->channels); !dims) {
    return std::unexpected(diarize_failed(dims.error().text()));
  }
  const std::uint64_t frame_budget = std::uint64_t{format->sample_rate} * signal_budget_secs;
  bool detected = false;
  double frame_sum = 0.0, window_sum = 0.0;
  unsigned in_frame = 0;
  std::uint64_t frames = 0, in_window = 0;
  const auto judge = [&] {
    if (in_window == 0) return;
    if (static_cast<float>(std::sqrt(window_sum / static_cast<double>(in_window))) > detection_threshold) detected = true;
    window_sum = 0.0;
    in_window = 0;
  };
  for (;;) {
    auto sample = (*source)->reader->next();
    if (!sample) return std::unexpected(diarize_failed(sample.error().text()));
    if (!*sample) break;
    if (!std::isfinite(**sample)) return std::unexpected(diarize_failed("non-finite WAV sample rejected during stem analysis"));
    frame_sum += **sample;
    if (++in_frame < format->channels) continue;
    const auto mono = static_cast<float>(frame_sum / format->channels);
    frame_sum = 0.0;
    in_frame = 0;
    if (!std::isfinite(mono)) return std::unexpected(diarize_failed("non-finite mono sample rejected during stem analysis"));
    if (frames >= frame_budget) return std::unexpected(diarize_failed("stem audio exceeds the capture signal duration budget"));
    if (++frames % stems_check_interval == 0) {
      if (auto d = storage::audio_budget::check_deadline(decode_deadline); !d) return std::unexpected(diarize_failed(d.error().text()));
      if (deadline.passed()) return std::unexpected(DiarizeError::DeadlineExceeded{});
    }
    window_sum += static_cast<double>(mono) * mono;
    if (++in_window == format->sample_rate) judge();
  }
  if (in_frame != 0) return std::unexpected(diarize_failed("WAV ended inside an interleaved frame"));
  judge();
  if (deadline.passed()) return std::unexpected(DiarizeError::DeadlineExceeded{});
  return detected;
}

StemUsability probe_stem(const fs::path& stem, const DiarizationDeadline& deadline) {
  struct stat st {};
  if (const int err = stat_error(stem, st); err != 0) {
    if (err == ENOENT) return {StemUsability::MissingOrEmpty{}};
    return {StemUsability::Invalid{diarize_failed(IoError::from_errno(err).text())}};
  }
  if (st.st_size == 0) return {StemUsability::MissingOrEmpty{}};
  auto detected = stem_has_detected_audio(stem, deadline);
  if (!detected) return {StemUsability::Invalid{std::move(detected.error())}};
  if (!*detected) return {StemUsability::MissingOrEmpty{}};
  return {StemUsability::Usable{}};
}

StemDiscovery discover_usable_stems(const fs::path& recording, const DiarizationDeadline& deadline) {
  using D = StemDiscovery;
  if (deadline.passed()) return {D::Failed{diarize_failed("stem discovery deadline expired")}};
  if (ends_with_system_stem(recording)) {
    const StemUsability own = probe_stem(recording, deadline);
    if (std::holds_alternative<StemUsability::Usable>(own.value)) {
      stems_log()->warn("processing surviving native-call system stem with system-only diarization system={}", label(recording));
      return {D::SystemOnly{recording, std::nullopt}};
    }
    if (const auto* bad = std::get_if<StemUsability::Invalid>(&own.value)) return {D::Failed{bad->error}};
    return {D::NotApplicable{}};
  }
  const auto stems = stem_paths(recording);
  if (!stems) return {D::NotApplicable{}};
  const auto& [voice, system] = *stems;
  const StemUsability v = probe_stem(voice, deadline);
  const StemUsability s = probe_stem(system, deadline);
  const bool v_ok = std::holds_alternative<StemUsability::Usable>(v.value);
  const bool s_ok = std::holds_alternative<StemUsability::Usable>(s.value);
  const auto* v_bad = std::get_if<StemUsability::Invalid>(&v.value);
  const auto* s_bad = std::get_if<StemUsability::Invalid>(&s.value);

  if (v_ok && s_ok) {
    stems_log()->info("discovered per-source audio stems voice={} system={}", label(voice), label(system));
    return {D::Both{voice, system}};
  }
  if (v_ok && s_bad) {
    stems_log()->warn("system stem is invalid; recovering valid voice stem voice={} system={} reason={}", label(voice),
                label(system), s_bad->error.text());
    return {D::VoiceOnly{voice, system, InvalidStem{CaptureSource::System, s_bad->error.text()}}};
  }
  if (v_ok) {
    struct stat st {};
    if (stat_error(system, st) != 0) {
      stems_log()->warn("system stem missing; skipping source-aware diarization voice={} system={}", label(voice), label(system));
      return {D::NotApplicable{}};
    }
    stems_log()->warn("system stem exists but has no detected audio voice={} system={}", label(voice), label(system));
    return {D::VoiceOnly{voice, system, std::nullopt}};
  }
  if (s_ok && v_bad) {
    stems_log()->warn("voice stem is invalid; recovering valid system stem voice={} system={} reason={}", label(voice),
                label(system), v_bad->error.text());
    return {D::SystemOnly{system, InvalidStem{CaptureSource::Voice, v_bad->error.text()}}};
  }
  if (s_ok) {
    stems_log()->warn("voice stem missing or empty; falling back to system-stem-only diarization system={} voice={}",
                label(system), label(voice));
    return {D::SystemOnly{system, std::nullopt}};
  }
  std::vector<std::string> items;
  if (v_bad) items.push_back(fmt::format("Voice: {}", v_bad->error.text()));
  if (s_bad) items.push_back(fmt::format("System: {}", s_bad->error.text()));
  if (items.empty()) return {D::NotApplicable{}};
  return {D::Failed{
      diarize_failed(fmt::format("native call has no valid survivor; invalid stems: {}", fmt::join(items, "; ")))}};
}

StemDiscovery discover_stems_failed_closed(const fs::path& recording, const DiarizationDeadline& deadline) {
  StemDiscovery found = discover_usable_stems(recording, deadline);
  if (const auto* failed = std::get_if<StemDiscovery::Failed>(&found.value)) {
    stems_log()->warn("stem discovery failed closed error={}", failed->error.text());
    return {StemDiscovery::NotApplicable{}};
  }
  return found;
}

std::optional<std::pair<fs::path, fs::path>> discover_stems(const fs::path& recording) {
  const StemDiscovery found = discover_stems_failed_closed(recording, DiarizationDeadline{});
  if (const auto* both = std::get_if<StemDiscovery::Both>(&found.value)) return std::make_pair(both->voice, both->system);
  return std::nullopt;
}

StemSignal classify_stem_signal(const fs::path& stem) {
  struct stat st {};
  if (stat_error(stem, st) != 0) return {StemSignal::Silent{}};
  auto detected = stem_has_detected_audio(stem, DiarizationDeadline{});
  if (!detected) return {StemSignal::Invalid{std::move(detected.error())}};
  if (*detected) return {StemSignal::Active{}};
  return {StemSignal::Silent{}};
}

ObservedSignal observe_stem_signal(const fs::path& stem, const DiarizationDeadline& deadline) {
  auto source = open_wav_source(stem);
  if (!source) return {};
  auto format = (*source)->reader->open();
  if (!format || format->channels == 0 || format->sample_rate == 0) return {};
  const storage::audio_budget::Deadline decode_deadline = storage::audio_budget::decode_deadline();
  if (!storage::audio_budget::check_stream_dimensions(decode_deadline, format->sample_rate, format->channels)) return {};
  if (format->is_float && format->bits != 32) return {};
  const std::uint64_t span = std::uint64_t{format->sample_rate} * 5;
  std::uint64_t frames = 0;
  double sum = 0.0, squares = 0.0;
  unsigned in_frame = 0;
  float peak = 0.0f;
  while (frames < span) {
    auto sample = (*source)->reader->next();
    if (!sample) return {};
    if (!*sample) break;
    if (!std::isfinite(**sample)) return {};
    sum += **sample;
    if (++in_frame < format->channels) continue;
    const auto mono = static_cast<float>(sum / format->channels);
    sum = 0.0;
    in_frame = 0;
    if (!std::isfinite(mono)) return {};
    peak = std::max(peak, std::abs(mono));
    squares += static_cast<double>(mono) * mono;
    if (++frames % stems_check_interval == 0 && (!storage::audio_budget::check_deadline(decode_deadline) || deadline.passed())) return {};
  }
  if (frames == 0) return {};
  return {frames, peak, static_cast<float>(std::sqrt(squares / static_cast<double>(frames)))};
}

}  // namespace orvane::speakers::diarize
