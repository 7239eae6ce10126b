// `pellum schema` and `pellum capabilities`: what this build reads and offers, for
// scripts and AI agents that detect features instead of comparing version strings.
#pragma once

#include "app/error.hpp"
#include "orvane/base/json/nlohmann.hpp"

namespace orvane::cli_app {

// version, api_version, features (45 flags, ascending byte order of their names). The
// two run-time flags come from a trial of sealed private audio.
nlohmann::ordered_json capabilities_report();

// The report as indented JSON (`json`) or as the readable listing.
CliResult<> cmd_capabilities(bool json);

// The front matter's JSON Schema, indented, on standard output. Reads no setting or note.
CliResult<> cmd_schema();

}  // namespace orvane::cli_app
