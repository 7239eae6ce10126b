// Recording a short sample of one person speaking for the voice commands: the sample
// recorder's pieces are the shared ones of speakers; its WAV lives in an owner-only
// folder of the temporary directory that goes away with the sample.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/error.hpp"
#include "orvane/config/config.hpp"
#include "orvane/speakers/voice_sample.hpp"

namespace orvane::cli_app {

using speakers::voice_sample::StopTimer;
using speakers::voice_sample::voice_sample_config;
using speakers::voice_sample::VoiceSample;

inline constexpr std::uint64_t max_voice_sample_seconds = 300;

// Records `seconds` (1 to 300) from the configured input into a new 0700 folder of the
// temporary directory. `begin`, where set, asks the user to start once nothing the
// sample can know of refuses it (a sensitive meeting, no microphone there), and a
// failure it answers ends the sample unrecorded. `ready` is called with the
// microphone's name once it is known, just before the recording begins (where the user
// is told to speak): with no microphone there the sample fails before it. A sample that
// fails, or is cut short when its microphone goes, is removed with its folder whatever
// the state of its writer: a private recording is never left behind.
CliResult<VoiceSample> record_voice_sample(std::uint64_t seconds, const config::Config& config,
                                           const std::function<void(const std::string& microphone)>& ready = {},
                                           const std::function<CliResult<>()>& begin = {});

}  // namespace orvane::cli_app
