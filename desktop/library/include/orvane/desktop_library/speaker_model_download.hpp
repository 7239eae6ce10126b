// `cmd_download_speaker_models`: the speaker model files of the saved settings'
// plan, fetched through the one model downloader into the speaker models folder (owner
// only, locked against a second installer), each checked against its pinned SHA-256
// before it takes its name, with `speaker-model-download` events for the settings page.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/util/files.hpp"
#include "orvane/desktop_library/speaker_error.hpp"
#include "orvane/desktop_library/speaker_models.hpp"
#include "orvane/desktop_main/model_downloads.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/speakers/speaker_setup.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::desktop_library::speaker_setup {

// The models folder, open, with the installation lock held for as long as the value
// lives.
struct ModelFolder {
  std::filesystem::path path;  // canonical
  base::util::UniqueFd dir;
  base::util::UniqueFd lock;
};

// Creates the folder (owner-only) and takes the lock without waiting; a second
// installer, or a lock file that is a link, is refused.
std::expected<ModelFolder, commands::SpeakerError> lock_model_folder(const std::filesystem::path& folder);

// Whether a model file of that name is installed: a regular file with one link, reached
// without following a link, of a size a model can have. Anything else at the name
// (a link, a hard-linked file) is a failure, never replaced.
std::expected<bool, commands::SpeakerError> inspect_installed_model(const ModelFolder& folder, std::string_view file_name);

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

// The refusal when the catalogue has no pinned file (an address and its SHA-256) for a
// file the plan needs: nothing is fetched on its host's word alone.
inline constexpr std::string_view models_not_pinned =
    "Speaker model downloads are unavailable until this build's model files are pinned (an https address and a "
    "SHA-256 digest for each). Until then, copy the model files into the speaker models folder yourself.";

// The speaker setup status once both files are installed and the settings still ask
// for them, or the sentence that says why not.
std::expected<speakers::speaker_setup::SpeakerSetupStatus, commands::SpeakerError> download_speaker_models(
    const SpeakerDownloadServices& services, std::optional<std::string> model);

}  // namespace orvane::desktop_library::speaker_setup
