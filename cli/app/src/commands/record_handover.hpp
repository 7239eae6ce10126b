// `pellum record` while the desktop program runs in the same home: the recording is
// handed to it through the desktop-control queue (a start request, its answer), so
// the program records, shows and stops it as its own. Options the request cannot
// carry keep the recording in this terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "app/error.hpp"
#include "orvane/cli_tree/recording.hpp"
#include "orvane/dictation/desktop_control.hpp"

namespace orvane::cli_app {

// The pid of the desktop program whose heartbeat in this data directory is fresh.
std::optional<std::uint32_t> running_desktop_app();

// The options given that a start request cannot carry, as written on the command line
// ("--context", "--source", ...); empty when the recording can be handed over.
std::vector<std::string_view> options_kept_here(const cli_tree::Record& options);

struct HandOverLimits {
  // The program looks at its queue every 2 s and confirms a start within 12 s.
  std::chrono::milliseconds answer_within{30'000};
  std::chrono::milliseconds poll{100};
};

// Submits the start and waits for the program's answer: its sentence on standard
// error and success when it accepted, its sentence as the error when it refused. A
// request nobody took in time is withdrawn, so it can never start a recording later.
CliResult<> hand_over_recording(std::uint32_t desktop_pid,
                                const dictation::desktop_control::StartRecordingRequest& action,
                                HandOverLimits limits = {});

}  // namespace orvane::cli_app
