// What transcription needs before it can run, for the two ways the desktop transcribes
// ("batch": recordings and imports; "standalone-live": the live transcript), as the
// first-run screens and the settings ask it (`cmd_needs_setup`): the engine that really
// runs, whether its model is on disk, one sentence for the user and the next step. This
// build runs Whisper only; a Parakeet or Apple Speech preference stays in the settings
// and is explained.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/config/live_backend.hpp"
#include "orvane/desktop_state/activation_state.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::config {
struct Config;
}
namespace orvane::storage {
struct ParakeetCapability;
}

namespace orvane::desktop_setup::commands {

// A Whisper model name resolved to its file: the name after the large turbo model's
// fall-back to small, whether the file is there (links followed), and its path.
struct SpeechModelFile {
  std::string name;
  bool exists = false;
  std::filesystem::path path;
};
// `requested` when not blank, else `transcription.model`.
SpeechModelFile speech_model_file(const config::Config& config, std::string_view requested);

// Why Parakeet cannot run, from the first flag that rules it out.
std::string parakeet_unavailable_reason(const storage::ParakeetCapability& capability);
// What this build passes: no Parakeet process that can receive sealed audio.
std::string parakeet_unavailable_reason();

// The batch surface's readiness: Whisper, with the configured engine explained.
config::BackendReadiness transcription_engine_availability(const config::Config& config);

// The sentence refusing `value` as the `label` ("transcription engine", "live transcript
// backend", "dictation backend"); none for an engine this build runs.
std::optional<std::string> parakeet_selection_refusal(std::string_view value, std::string_view label);
std::optional<std::string> apple_speech_selection_refusal(std::string_view value, std::string_view label);

// The readiness record as a sorted value tree.
nlohmann::json readiness_tree(const config::BackendReadiness& readiness);

// One surface's setup record (`SurfaceSetup`), with its activation view.
nlohmann::json activation_step(const config::Config& config, std::string_view surface,
                               const config::BackendReadiness& readiness,
                               const desktop_state::commands::ActivationProgress& progress, bool has_saved_artifact,
                               bool recording_now, bool processing_now);

struct NeedsSetupServices {
  // The program's settings, read leniently (a broken file gives defaults). Required.
  std::shared_ptr<const desktop_state::Settings> settings;
  desktop_state::commands::ActivationCell* activation = nullptr;  // the shared milestones; none: empty
  std::filesystem::path activation_file;
  std::function<desktop_state::commands::TimePoint()> now = [] { return base::timefmt::Clock::now(); };
};

// `cmd_needs_setup`: both surfaces, the primary one's summary, whether the meetings
// folder exists and the primary surface's activation view. A model found in place
// records the model-ready milestone. Never fails.
nlohmann::json needs_setup(const NeedsSetupServices& services);

}  // namespace orvane::desktop_setup::commands
