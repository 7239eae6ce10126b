// `pellum get`: one meeting note by slug or path, as stored or as a JSON view whose
// speaker map carries the names the user confirmed for exactly this revision of it.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.hpp"
#include "orvane/config/config.hpp"
#include "orvane/speakers/speaker_confirmations.hpp"
#include "orvane/cli_tree/dictation.hpp"

namespace orvane::cli_app {

// The speaker confirmations recorded for this note at this exact text: (store, note
// path, note text) → the list, or why the store could not be read.
using SourceConfirmationLoader = std::function<CliResult<std::vector<speakers::overlays::SpeakerConfirmation>>(
    const std::filesystem::path& store, const std::filesystem::path& note, std::string_view text)>;

// What the command prints: the note's text and a newline, or the JSON view. A note
// that changes between the view's two reads fails ("meeting changed while preparing
// the response"); an unreadable confirmation store is read as no confirmations.
CliResult<std::string> get_meeting_output(const cli_tree::Get& get, const config::Config& config, const SourceConfirmationLoader& load);

CliResult<> cmd_get(const cli_tree::Get& get, const config::Config& config);

}  // namespace orvane::cli_app
