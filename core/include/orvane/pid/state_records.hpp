// The records of the shared recording state files: what a recording is for, the
// processing status (`processing-status.json`) and the running recording's metadata
// (`recording-meta.json`). Types only; their JSON forms are in pid/state_json.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvane {

// Stored as "meeting", "quick-thought", "dictation", "live-transcript".
enum class RecordingMode : std::uint8_t { Meeting, QuickThought, Dictation, LiveTranscript };

// `processing-status.json`: what some process is processing now.
struct ProcessingStatus {
  bool processing = false;
  std::optional<std::string> stage;
  std::uint32_t owner_pid = 0;
  std::optional<RecordingMode> mode;
  std::optional<std::string> title;
  std::optional<std::string> job_id;
  std::uint64_t job_count = 0;

  bool operator==(const ProcessingStatus&) const = default;
};

// `recording-meta.json`: what the running recording is for.
struct RecordingMetadata {
  RecordingMode mode = RecordingMode::Meeting;
  std::optional<std::string> context_session_id;

  bool operator==(const RecordingMetadata&) const = default;
};

}  // namespace orvane
