#include "orvane/transcribe/health.hpp"

#include <fmt/core.h>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/config/config.hpp"
#include "orvane/transcribe/audio_decode_worker.hpp"
#include "orvane/transcribe/ffmpeg.hpp"

namespace orvane::transcribe::health {

namespace {

using note::markdown::CaptureSource;
using note::markdown::CaptureWarning;
using note::markdown::DiagnosticConfidence;
using note::markdown::FailureKind;

constexpr std::string_view compressed_imports_label = "Compressed audio imports";

constexpr std::string_view worker_ready_detail =
    "ffmpeg is not installed, so compressed imports are decoded by the bundled bounded decode worker instead: the "
    "bundled decoder handles AAC, MP3, Vorbis and FLAC but cannot decode Opus or ALAC. Opus is what browser and Meet "
    "recordings (.webm) and WhatsApp or Telegram voice notes (.ogg) normally contain, and those files will be refused "
    "until ffmpeg is installed. Installing ffmpeg also gives a higher-fidelity decode on non-English audio; WAV is "
    "decoded directly either way. To install it: sudo apt install ffmpeg.";

constexpr std::string_view no_decoder_detail =
    "No decoder is available for compressed imports: ffmpeg is not installed, and the bundled bounded decode worker "
    "is either disabled by transcription.compressed_decode_fallback or could not be resolved or started in this "
    "install layout. "
    "Configured watch folders keep original audio and sidecars untouched and show them in Recovery Center; one-off "
    "watchers keep originals in place and print restart guidance. WAV imports remain available. To install ffmpeg: "
    "sudo apt install ffmpeg.";

std::string_view stem_name(CaptureSource source) {
  switch (source) {
    case CaptureSource::Voice: return "Microphone";
    case CaptureSource::System: return "Call/remote";
    case CaptureSource::Both:
    case CaptureSource::Backend: break;
  }
  return "Native call";
}

}  // namespace

const json::Record<HealthItem>& HealthItem::json_record() {
  using H = HealthItem;
  static const json::Record<H> r{"HealthItem",
                                 {json::required("label", &H::label), json::required("state", &H::state),
                                  json::required("detail", &H::detail), json::required("optional", &H::optional)}};
  return r;
}

nlohmann::ordered_json to_json(const HealthItem& item) {
  return nlohmann::ordered_json{
      {"label", item.label}, {"state", item.state}, {"detail", item.detail}, {"optional", item.optional}};
}

HealthItem ffmpeg_status(const config::Config& config) {
  HealthItem item{std::string(compressed_imports_label), "", "", true};
  auto ffmpeg = ffmpeg::resolve_launchable_ffmpeg();
  if (ffmpeg) {
    item.state = "ready";
    item.detail = fmt::format(
        "ffmpeg launched successfully at {}. Pellum prefers this decoder for compressed imports; each file's container "
        "and codec are still validated at decode time and may be rejected if unsupported. WAV is decoded directly "
        "without launching ffmpeg.",
        ffmpeg->string());
    return item;
  }
  // The worker counts once it has started here and answered, not when it merely binds:
  // a worker whose libraries do not load decodes nothing.
  std::string why;
  if (config.transcription.compressed_decode_fallback) {
    auto worker = audio_decode_worker::check_decode_worker();
    if (worker) {
      item.state = "ready";
      item.detail = worker_ready_detail;
      return item;
    }
    why = fmt::format(" The worker's answer: {}.", worker.error().text());
  }
  item.state = "attention";
  item.detail = fmt::format("{} {}{}", ffmpeg.error().text(), no_decoder_detail, why);
  return item;
}

void append_native_call_invalid_stem_warning(std::vector<CaptureWarning>& warnings, CaptureSource invalid_stem,
                                             std::string_view validation_detail) {
  warnings.push_back(CaptureWarning{
      FailureKind::other("native-call-invalid-stem"),
      invalid_stem,
      fmt::format("{} audio was invalid or corrupt and was not used; the valid sibling stem was preserved and "
                  "transcribed. Validation detail: {}",
                  stem_name(invalid_stem), validation_detail),
      DiagnosticConfidence::High,
  });
}

note::markdown::RecordingHealth recording_health_for_native_call_stem_recovery(CaptureSource kept_stem) {
  std::string_view code = "native-call-capture-warning";
  std::string_view message = "Native call capture was degraded, but recoverable audio was preserved.";
  if (kept_stem == CaptureSource::Voice) {
    code = "native-call-system-stem-recovery";
    message = "Call/remote audio was missing or silent. This transcript contains local microphone audio only.";
  } else if (kept_stem == CaptureSource::System) {
    code = "native-call-microphone-stem-recovery";
    message =
        "Microphone audio was missing or silent; the probable cause is microphone device selection or permission. "
        "This transcript contains call/remote audio only.";
  }
  note::markdown::RecordingHealth health;
  health.capture_warnings.push_back(CaptureWarning{FailureKind::other(std::string(code)), kept_stem,
                                                   std::string(message), DiagnosticConfidence::Inferred});
  return health;
}

}  // namespace orvane::transcribe::health
