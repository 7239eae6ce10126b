// `pellum setup`: the Whisper model transcription uses, the Silero voice-activity model,
// the list of what can be installed, the demo corpus and the compatibility refusals.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/error.hpp"
#include "commands/download.hpp"
#include "orvane/cli_tree/maintenance.hpp"

namespace orvane::cli_app {

// One Whisper model the command downloads itself: the smallest size a complete file
// has, and the SHA-1 that whisper.cpp's model table publishes for it.
struct WhisperModelFile {
  std::string_view name;
  std::uint64_t min_bytes = 0;
  std::string_view sha1;
};
std::span<const WhisperModelFile> standard_whisper_models();

struct SetupSelection {
  std::string model;
  std::string reason;
  bool install_sherpa = false;
};
SetupSelection resolve_setup_selection(const std::optional<std::string>& model);

// Where model files come from: ORVANE_MODEL_HUB_URL, else the public model hub.
std::string model_hub_base();

// The whole command, routed by its options (first match wins).
CliResult<> run_setup(const cli_tree::Setup& options);

// The unpinned Whisper download of the default path, under the models lock it takes
// (so installs of every process exclude each other): an existing complete file is
// kept, a short one refetched, the new file checked against its digest and minimum
// size. The settings file is not touched here.
CliResult<> install_whisper_file(const WhisperModelFile& model, const std::filesystem::path& models_dir,
                                 const std::string& hub, const DownloadLimits& limits = {});

}  // namespace orvane::cli_app
