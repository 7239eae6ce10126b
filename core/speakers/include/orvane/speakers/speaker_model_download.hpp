// The speaker model files of a plan, installed into its folder (owner only, locked
// against a second installer) through transcribe's model downloader, each checked
// against its pinned SHA-256 before it takes its name. A file placed there by hand
// stands when it passes the diarizer's own check; a file that is missing and has no pin
// is refused by name. The desktop's settings page and `pellum setup --diarization` both
// install through here.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/util/files.hpp"
#include "orvane/speakers/speaker_model_error.hpp"
#include "orvane/speakers/speaker_models.hpp"

namespace orvane::speakers::speaker_setup {

// The models folder, open, with the installation lock held for as long as the value
// lives.
struct ModelFolder {
  std::filesystem::path path;  // canonical
  base::util::UniqueFd dir;
  base::util::UniqueFd lock;
};

// Creates the folder (owner-only) and takes the lock without waiting; a second
// installer, or a lock file that is a link, is refused.
std::expected<ModelFolder, SpeakerModelError> lock_model_folder(const std::filesystem::path& folder);

// The size of the model file of that name when it is installed: a regular file with one
// link, reached without following a link, of a size a model can have; none when it is
// absent or of another size. Anything else at the name (a link, a hard-linked file) is
// a failure, never replaced.
std::expected<std::optional<std::uint64_t>, SpeakerModelError> inspect_installed_model(int dir_fd,
                                                                                       std::string_view file_name);

// What the installation is doing, for the caller to show.
struct SpeakerModelStep {
  enum class Kind {
    present,    // the file stands already; `done` is its size
    fetching,   // its download starts
    receiving,  // bytes arrived: `done` of `total` (none: not declared)
    installed,  // it took its name: `done` of `total`
  };
  Kind kind = Kind::present;
  std::string_view file_name;
  std::uint64_t done = 0;
  std::optional<std::uint64_t> total;
};

struct SpeakerModelInstall {
  // Hears every step; may be unset.
  std::function<void(const SpeakerModelStep&)> step;
  // Where a file and each of its redirects may come from; unset: `is_allowed_model_url`.
  std::function<bool(std::string_view url)> allowed_url;
  // Certificates to trust instead of the system's (tests serve their own).
  std::optional<std::filesystem::path> ca_file;
};

struct InstalledModelFile {
  std::string file_name;
  std::uint64_t size = 0;
  bool fetched = false;  // false: it was there already

  bool operator==(const InstalledModelFile&) const = default;
};

// The plan's files, in its order, once each stands in its folder. A refusal for want of
// pins comes before anything is created; the folder and its lock only when a file must
// be fetched.
std::expected<std::vector<InstalledModelFile>, SpeakerModelError> install_speaker_models(
    const SpeakerModelPlan& plan, const SpeakerModelInstall& how);

}  // namespace orvane::speakers::speaker_setup
