// Whether automatic speaker separation can run with the current settings, for setup
// and settings screens: settings and model files only, no model is loaded.
#pragma once

#include <string>

#include "orvane/config/transcription_sections.hpp"

namespace orvane::speakers::speaker_setup {

struct SpeakerSetupStatus {
  std::string status;  // "ready", "models-missing", "disabled", "unverified", "unsupported"
  std::string configured_engine;
  std::string detail;
  bool available = false;
  bool can_confirm_names = true;
  std::string identity_notice;
};

SpeakerSetupStatus status(const config::DiarizationConfig& config);

}  // namespace orvane::speakers::speaker_setup
