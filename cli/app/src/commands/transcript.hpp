// `pellum transcript`: what a live transcript session (or a recording's live sidecar)
// has written so far: its status, its lines since a line number or within a recent
// window, and on request the state of the speech still in progress. Only reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "app/error.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/live/session_report.hpp"
#include "orvane/cli_tree/voice.hpp"

namespace orvane::cli_app {

struct SinceLine {
  std::uint64_t after = 0;
  bool operator==(const SinceLine&) const = default;
};
struct SinceWindow {
  std::uint64_t window_ms = 0;
  bool operator==(const SinceWindow&) const = default;
};
using TranscriptSince = std::variant<SinceLine, SinceWindow>;

// `--since`: absent is every line; "5m" or "30s" a window; anything else a line number.
CliResult<TranscriptSince> parse_transcript_since(const std::optional<std::string>& since);

// The status record, its fields in the order scripts read them.
nlohmann::ordered_json live_status_json(const live::live_transcript::LiveSessionStatus& status);

// "[09:15:27] [SPEAKER_1] text": the time as the line holds it, "?" without a speaker.
std::string transcript_text_line(const live::live_transcript::TranscriptLine& line);

CliResult<> cmd_transcript(const cli_tree::Transcript& options);

}  // namespace orvane::cli_app
