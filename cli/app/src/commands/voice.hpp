// `pellum voices` and `pellum voice`: the local voiceprints speaker identification
// matches against. List, enroll from a quality-gated microphone sample, test a fresh
// probe, revoke one person, or wipe every voiceprint and meeting-embedding sidecar.
// Everything that removes voice data refuses under the restricted assistant policy
// before it reads anything, and a removal of everyone asks for a typed "DELETE".
#pragma once

#include "app/error.hpp"
#include "app/output.hpp"
#include "orvane/config/config.hpp"
#include "orvane/speakers/voice_profiles.hpp"
#include "orvane/cli_tree/voice.hpp"

namespace orvane::cli_app {

// "2026-01-05" from a stored timestamp; the whole text when it is not longer than that
// or the cut would split a character.
std::string voice_date(std::string_view timestamp);

// The enrollment's two lines, as `voice status` and `voice list` print them.
std::string voice_enrollment_text(const speakers::voice::VoiceEnrollment& enrollment);

CliResult<> cmd_voices(const cli_tree::Voices& options);
CliResult<> cmd_voice(const cli_tree::Voice& command, const config::Config& config);
// The same with their own source of typed lines (the DELETE confirmation).
CliResult<> run_voices(const cli_tree::Voices& options, const LineReader& read_line);
CliResult<> run_voice(const cli_tree::Voice& command, const config::Config& config, const LineReader& read_line);

}  // namespace orvane::cli_app
