// `cmd_download_speaker_models`: the speaker model files of the saved settings' plan,
// installed by speakers' installer (speaker_model_download.hpp, which `pellum setup
// --diarization` calls too), one download at a time in the program, with
// `speaker-model-download` events for the settings page and the settings read again
// afterwards.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/desktop_library/speaker_error.hpp"
#include "orvane/desktop_library/speaker_models.hpp"
#include "orvane/desktop_main/model_downloads.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/speakers/speaker_setup.hpp"

namespace orvane::desktop_library::speaker_setup {

struct SpeakerDownloadServices {
  // The program's settings, read strictly. Required.
  std::shared_ptr<const desktop_state::Settings> settings;
  // Sends one `speaker-model-download` event to every window.
  std::function<void(const desktop_main::commands::ModelDownloadProgress&)> emit;
  // Unset: the build's own.
  const SpeakerModelCatalogue* catalogue = nullptr;
  // Where a file and each of its redirects may come from; unset: `is_allowed_model_url`.
  std::function<bool(std::string_view url)> allowed_url;
  // Certificates to trust instead of the system's (tests serve their own).
  std::optional<std::filesystem::path> ca_file;
};

// The speaker setup status once both files are installed and the settings still ask
// for them, or the sentence that says why not.
std::expected<speakers::speaker_setup::SpeakerSetupStatus, commands::SpeakerError> download_speaker_models(
    const SpeakerDownloadServices& services, std::optional<std::string> model);

}  // namespace orvane::desktop_library::speaker_setup
