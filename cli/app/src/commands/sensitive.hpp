// `pellum sensitive start|stop` (a meeting kept on record without audio, markers only,
// and a debrief at the end) and `pellum mic-toggle` (mutes the microphone of a running
// dual-source recording through the mute sentinel).
#pragma once

#include <optional>
#include <string>

#include "app/error.hpp"
#include "commands/console.hpp"
#include "orvane/cli_tree/recording.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::cli_app {

// `terminal`: whether standard input is one, so the debrief is asked.
CliResult<> cmd_sensitive(const cli_tree::Sensitive& options, const config::Config& config, bool terminal,
                          const LineReader& read_line = read_stdin_line);

CliResult<> cmd_mic_toggle(const std::optional<std::string>& state);

}  // namespace orvane::cli_app
