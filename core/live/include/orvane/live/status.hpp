// The live transcript's records beside its transcript lines: the status of the running
// session (`live-transcript-status.json` in the data directory) and the coverage
// manifest that says which stretches of a recording the live pass transcribed and which
// it missed (kept beside the recording as `<stem>.live.json`).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/base/timefmt.hpp"

namespace orvane::live::live_transcript {

enum class LiveSessionState : std::uint8_t { Starting, Healthy, Degraded, Failed, Stopped, Disabled };

// Timestamps are held in local time. The writer leaves out the five optional keys
// while they are absent.
struct LiveStatus {
  base::timefmt::DateTime start_time;
  base::timefmt::DateTime updated_at;
  LiveSessionState state = LiveSessionState::Starting;
  std::uint64_t line_count = 0;
  std::uint64_t last_offset_ms = 0;
  std::uint64_t last_duration_ms = 0;
  std::optional<base::timefmt::DateTime> last_final_at;
  std::optional<std::string> session_id;
  std::optional<std::string> diagnostic;
  std::optional<std::uint64_t> pending_utterances;
  std::optional<std::uint64_t> dropped_utterances;

  static const json::Record<LiveStatus>& json_record();
  bool operator==(const LiveStatus&) const = default;
};

// A stretch covered by final text, in milliseconds from the start of the audio.
struct CoverageUtterance {
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::string text;

  static const json::Record<CoverageUtterance>& json_record();
  bool operator==(const CoverageUtterance&) const = default;
};

// A stretch the live pass fed to transcription but could not turn into text.
struct CoverageSpan {
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;

  static const json::Record<CoverageSpan>& json_record();
  bool operator==(const CoverageSpan&) const = default;
};

struct LiveCoverage {
  std::uint32_t version = 1;
  std::uint64_t fed_ms = 0;
  std::vector<CoverageUtterance> utterances;
  std::vector<CoverageSpan> missing;
  bool complete = true;
  std::optional<std::string> language;

  static const json::Record<LiveCoverage>& json_record();
  bool operator==(const LiveCoverage&) const = default;
};

json::Read<LiveStatus> parse_status(std::string_view text);
json::Read<LiveCoverage> parse_coverage(std::string_view text);

std::filesystem::path status_path();

// The status of the live session, or none when the file is missing, unreadable or
// does not parse.
std::optional<LiveStatus> read_status();

// Replaces the status file atomically (readers see the old or the new status); a
// failure leaves the old one and is not reported.
void write_status_file(const LiveStatus& status);
// For code without a writer at hand: the stored status with a new state and diagnostic
// (none clears it), or a fresh one when none is stored.
void update_status_state(LiveSessionState state, std::optional<std::string> diagnostic);
// Removes the status file, ignoring every error; called when a recording ends.
void clear_status_file();
// The capture relay's session when this process owns a relay whose heartbeat is fresh.
std::optional<std::string> relay_session_id();
// A recording that runs without the live sidecar: empties the transcript and publishes
// `disabled`, unless a standalone live session owns the files.
void mark_recording_sidecar_disabled();

// `recording` with its extension replaced by "live.json" (added when it has none).
std::filesystem::path coverage_path_for(const std::filesystem::path& recording);

// The coverage manifest kept beside `recording`, only when it reads and its version
// is 1; anything else counts as no manifest.
std::optional<LiveCoverage> read_coverage_for(const std::filesystem::path& recording);

}  // namespace orvane::live::live_transcript

namespace orvane::json {

template <>
struct EnumForms<live::live_transcript::LiveSessionState> {
  static constexpr std::array<std::string_view, 6> forms = {"starting", "healthy", "degraded",
                                                            "failed",   "stopped", "disabled"};
};

}  // namespace orvane::json
