// Health items: whether one capability of the installation is ready, as the setup and
// status screens list it, and the capture warnings a native call note carries when one
// of its two stems was dropped and the other one carried the transcript.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "orvane/note/recording_health.hpp"

namespace orvane::config {
struct Config;
}
namespace orvane::json {
template <class R>
struct Record;
}

namespace orvane::transcribe::health {

// One line of a health or readiness list.
struct HealthItem {
  std::string label;
  std::string state;  // "ready" or "attention" here; other checks use further words
  std::string detail;
  bool optional = false;  // not required for recording and processing

  // The desktop's permission and readiness rows read and write it so.
  static const json::Record<HealthItem>& json_record();
  bool operator==(const HealthItem&) const = default;
};

// The front-end's form: label, state, detail, optional, in that order.
nlohmann::ordered_json to_json(const HealthItem& item);

// Compressed audio imports: ready with a launchable ffmpeg, else with the bundled decode
// worker when transcription.compressed_decode_fallback allows it, else attention.
// Runs ffmpeg's launch probe, so it may block for a few seconds.
HealthItem ffmpeg_status(const config::Config& config);

// Appends the warning for a stem of a native call that failed validation and was left out.
void append_native_call_invalid_stem_warning(std::vector<note::markdown::CaptureWarning>& warnings,
                                             note::markdown::CaptureSource invalid_stem, std::string_view validation_detail);

// The health of a native call whose only usable stem was `kept_stem`: one inferred warning.
note::markdown::RecordingHealth recording_health_for_native_call_stem_recovery(note::markdown::CaptureSource kept_stem);

}  // namespace orvane::transcribe::health
