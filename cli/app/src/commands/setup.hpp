// `pellum setup`: the Whisper model transcription uses, the Silero voice-activity model,
// the list of what can be installed, the demo corpus and the compatibility refusals.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/error.hpp"
#include "commands/download.hpp"
#include "orvane/cli_tree/maintenance.hpp"
#include "orvane/transcribe/whisper_models.hpp"

namespace orvane::cli_app {

// The models the command downloads by name, from transcribe's table.
using transcribe::speech_models::WhisperModelFile;

struct SetupSelection {
  std::string model;
  std::string reason;
  bool install_sherpa = false;
};
SetupSelection resolve_setup_selection(const std::optional<std::string>& model);

// The whole command, routed by its options (first match wins).
CliResult<> run_setup(const cli_tree::Setup& options);

// The unpinned Whisper download of the default path (transcribe's install_whisper_file)
// under the models lock it takes, told on standard error. The settings file is not
// touched here.
CliResult<> install_whisper_file(const WhisperModelFile& model, const std::filesystem::path& models_dir,
                                 const std::string& hub, const DownloadLimits& limits = {});

}  // namespace orvane::cli_app
