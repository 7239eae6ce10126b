// The paths a command line gives a command to write, held to the one output rule
// (note::output_target) before the command runs, so a refusal leaves everything as it
// was: nothing goes into the data directory or a folder the settings have Pellum write
// into or read models from, nor over a file Pellum writes, reads or runs (a settings
// file, the shared selection, a hook's script), nor over a file the user may not write,
// nor where nothing can be written (a folder, a link to nothing).
#pragma once

#include <filesystem>

#include "app/error.hpp"
#include "orvane/cli_tree/cli.hpp"
#include "orvane/config/config.hpp"
#include "orvane/note/output_target.hpp"

namespace orvane::cli_app {

// The places Pellum owns under `config`: the data directory, then each path setting that
// names a place it writes into or reads models from (the meetings folder first), as the
// settings hold them, then the files the settings' commands run, then the files and
// folders every run reads wherever they lie.
note::output_target::Places output_places(const config::Config& config);

// Each output the command line names, refused with the option, the path and why when
// it would land on what the user made.
CliResult<> check_named_outputs(const cli_tree::Cli& cli, const config::Config& config);

// One path the command writes of its own accord (a record beside the file it was
// given), under the same rule.
CliResult<> check_output(const std::filesystem::path& target, const config::Config& config);

}  // namespace orvane::cli_app
