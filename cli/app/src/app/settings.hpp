// The settings file as the commands that change it read and write it: a strict load, so
// defaults never replace what the user wrote, and a save that makes its folder first.
#pragma once

#include "app/error.hpp"
#include "orvane/config/config.hpp"

namespace orvane::cli_app {

// The settings file as it holds them now, refused when it does not parse or a path
// setting is relative: what a command that saves settings starts from, so defaults
// never replace the user's settings.
CliResult<config::Config> load_config_strictly();

// Refuses a path setting (every one the schema declares: the meetings folder, the model
// folders, the knowledge base, …) written as a relative path, naming it and the reason:
// it would be another folder in every working folder a program starts from.
CliResult<> path_settings_usable(const config::Config& config);

// Saves `changed` to the settings file, making its folder (owner-only) when needed.
CliResult<> save_settings(const config::Config& changed);

}  // namespace orvane::cli_app
