// `pellum record`: the options mapped onto the recording session's steps (checks,
// consent, the one recording slot, capture until Ctrl-C or `pellum stop`, one queued
// processing job) and what they report, printed. The preparation the dispatcher makes
// first (language, template, capture sources, muting) is here too.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/error.hpp"
#include "orvane/capture_session/recording_session.hpp"
#include "orvane/cli_tree/hidden.hpp"
#include "orvane/cli_tree/recording.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::cli_app {

using ConsentOutcome = capture_session::ConsentOutcome;

// None for a blank text or "default" in any case, else the name without its format suffix.
std::optional<std::string> strip_device_suffix(const std::string& device);

// Validates `--source`, `--device` and `--call` and sets the capture sources of this
// run's configuration. `loopback` is the system-audio device found, if any.
CliResult<> check_dual_source(config::Config& config, const std::vector<std::string>& sources,
                              const std::optional<std::string>& device, bool call,
                              const std::optional<std::string>& loopback);

// The pre-recording checks alone: a line and the warnings, or the JSON record (which
// holds a blocking reason instead of failing).
CliResult<> cmd_preflight_record(const cli_tree::PreflightRecord& options, const config::Config& config);

// Says what killed recordings left and where each went.
void print_filed_recordings(const std::vector<capture_session::FiledRecording>& filed);

// What killed recordings and live sessions left, filed and said once a live session holds
// the live files and before it writes over them (its offer waits for the desktop app).
void file_before_live_session(const config::Config& config);

// The dispatch of `record`: preparation, then the recording.
CliResult<> run_record(const cli_tree::Record& options, config::Config& config);

}  // namespace orvane::cli_app
