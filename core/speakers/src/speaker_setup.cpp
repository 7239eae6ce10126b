#include "orvane/speakers/speaker_setup.hpp"

#include "orvane/speakers/diarize_models.hpp"

namespace orvane::speakers::speaker_setup {

SpeakerSetupStatus status(const config::DiarizationConfig& config) {
  SpeakerSetupStatus s;
  s.configured_engine = config.engine;
  s.identity_notice =
      "Speaker separation labels voices, not identities. Calendar guests do not prove who spoke. Names you confirm "
      "apply only to this meeting; they do not enroll a voice profile.";
  if (config.engine == "auto" || config.engine == diarize::onnx_engine) {
    // The same file check the run and "auto" apply, so the screen never says ready
    // for a file the run would refuse.
    if (diarize::models_installed(config)) {
      s.status = "ready";
      s.available = true;
      s.detail = "Local speaker model files are present. Actual separation is checked when processing a recording; "
                 "recording quality can still limit speaker labels.";
    } else {
      s.status = "models-missing";
      s.detail = "Local speaker separation models are missing, incomplete, linked or outside the supported size "
                 "range. Recording and transcription remain available; use speaker model setup to install them.";
    }
  } else if (config.engine == "none") {
    s.status = "disabled";
    s.detail = "Automatic speaker separation is off. Existing speaker labels can still be named manually.";
  } else if (config.engine == "pyannote") {
    s.status = "unverified";
    s.detail = "The legacy Python speaker engine is configured. Its runtime and model access have not been verified "
               "by this screen.";
  } else {
    s.status = "unsupported";
    s.detail = "The configured speaker engine is unsupported. Recording and transcription remain available.";
  }
  return s;
}

}  // namespace orvane::speakers::speaker_setup
