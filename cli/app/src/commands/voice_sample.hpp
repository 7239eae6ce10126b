// Recording a short sample of one person speaking for the voice commands: the sample
// recorder's pieces are the shared ones of speakers; its WAV lives in an owner-only
// folder of the temporary directory that goes away with the sample.
#pragma once

#include <cstdint>

#include "app/error.hpp"
#include "orvane/config/config.hpp"
#include "orvane/speakers/voice_sample.hpp"

namespace orvane::cli_app {

using speakers::voice_sample::StopTimer;
using speakers::voice_sample::voice_sample_config;
using speakers::voice_sample::VoiceSample;

inline constexpr std::uint64_t max_voice_sample_seconds = 300;

// Records `seconds` (1 to 300) from the configured input into a new 0700 folder of the
// temporary directory. A capture that fails is removed with its folder, except when
// the recording storage was still finishing: that partial sample stays, and the error
// says where.
CliResult<VoiceSample> record_voice_sample(std::uint64_t seconds, const config::Config& config);

}  // namespace orvane::cli_app
