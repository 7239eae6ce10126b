// The reading side of the live transcript files: one report of what live transcription
// is doing (from the pid file, the status file and the transcript), and the transcript
// lines a poller has not seen yet.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/live/status.hpp"
#include "orvane/live/transcript_line.hpp"

namespace orvane::live::live_transcript {

enum class LiveSource : std::uint8_t { Standalone, RecordingSidecar };

// "standalone" or "recording-sidecar", as events and status answers write it.
std::string_view live_source_name(LiveSource source);

struct LiveSessionStatus {
  bool active = false;
  std::optional<std::uint32_t> pid;
  std::optional<LiveSource> source;
  std::uint64_t line_count = 0;
  double duration_secs = 0.0;
  std::optional<double> latest_final_age_secs;
  std::optional<std::string> session_id;
  std::optional<std::string> transcript_path;
  std::optional<std::string> diagnostic;
  bool recording_sidecar_disabled = false;

  bool operator==(const LiveSessionStatus&) const = default;
};

// What the report is made of, gathered by `session_status` (tests hand it in).
struct SessionInputs {
  std::optional<std::uint32_t> standalone_pid;  // live owner of the live pid file
  std::optional<std::uint32_t> recording_pid;   // a recording in progress
  std::optional<LiveStatus> status;
  std::optional<std::filesystem::path> transcript;  // only when the file exists
  base::timefmt::Clock::time_point now;
  // Reads the transcript's lines; called only when the counters must come from it.
  std::function<std::vector<TranscriptLine>()> read_lines;
};

struct SidecarHealth {
  std::optional<std::string> diagnostic;
  bool working = false;
};

// The recording sidecar's health from its stored status (none: no status file).
SidecarHealth sidecar_health(const std::optional<LiveStatus>& status, base::timefmt::Clock::time_point now);

LiveSessionStatus build_session_status(const SessionInputs& in);

// The report for the data directory as it is now.
LiveSessionStatus session_status();

// The lines of a JSON-lines transcript whose `line` exceeds `after`, in file order.
// Lines that cannot be read or parsed are skipped with a warning; a missing file is an
// empty list; a file that cannot be opened or read is an error.
std::expected<std::vector<TranscriptLine>, OrvaneError> read_jsonl_since(const std::filesystem::path& path,
                                                                         std::uint64_t after);
// The same for the data directory's `live-transcript.jsonl`.
std::expected<std::vector<TranscriptLine>, OrvaneError> read_since_line(std::uint64_t after);

// The lines stamped at or after `now` minus `window_ms`, compared as instants whatever
// offset each was written in, in file order. The window saturates rather than wrapping.
std::vector<TranscriptLine> lines_within(std::vector<TranscriptLine> lines, std::uint64_t window_ms,
                                         base::timefmt::Clock::time_point now);
// The data directory's lines of the last `window_ms` milliseconds; a missing
// transcript is an empty list, a read failure is `read_since_line`'s.
std::expected<std::vector<TranscriptLine>, OrvaneError> read_since_duration(std::uint64_t window_ms);

}  // namespace orvane::live::live_transcript
