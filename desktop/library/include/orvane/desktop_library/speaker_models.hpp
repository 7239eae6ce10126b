// The speaker model files the settings page installs: the plan the saved speaker
// settings make of the build's catalogue (speakers' speaker_models.hpp), or why the page
// may not ask for one.
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "orvane/config/transcription_sections.hpp"
#include "orvane/desktop_library/speaker_error.hpp"
#include "orvane/speakers/speaker_models.hpp"

namespace orvane::desktop_library::speaker_setup {

using speakers::speaker_setup::PinnedModelFile;
using speakers::speaker_setup::SpeakerModelCatalogue;
using speakers::speaker_setup::SpeakerModelPlan;

// The plan for the requested model set (none: the configured one), or why there is
// none, in the settings page's words.
std::expected<SpeakerModelPlan, commands::SpeakerError> download_plan(const config::DiarizationConfig& config,
                                                                      std::optional<std::string_view> requested,
                                                                      const SpeakerModelCatalogue& catalogue);

}  // namespace orvane::desktop_library::speaker_setup
