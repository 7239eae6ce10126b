// JSON forms of the recording state records. Both files are written compactly, keys
// in declaration order; `stage` and `mode` of the processing status are written as
// null when none, `title`, `job_id` and `context_session_id` only when present.
#pragma once

#include <string>
#include <string_view>

#include "orvane/base/json/record.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::json {

template <>
struct EnumForms<storage::RecordingMode> {
  static constexpr std::array<std::string_view, 4> forms = {"meeting", "quick-thought", "dictation",
                                                            "live-transcript"};
};

template <>
struct RecordOf<storage::ProcessingStatus> {
  static const Record<storage::ProcessingStatus>& get();
};
template <>
struct RecordOf<storage::RecordingMetadata> {
  static const Record<storage::RecordingMetadata>& get();
};
template <>
struct RecordOf<storage::MissingSource> {
  static const Record<storage::MissingSource>& get();
};

}  // namespace orvane::json

namespace orvane::storage::pid {

json::Read<storage::ProcessingStatus> parse_processing_status(std::string_view text);
json::Read<storage::RecordingMetadata> parse_recording_metadata(std::string_view text);
std::string processing_status_text(const storage::ProcessingStatus& status);
std::string recording_metadata_text(const storage::RecordingMetadata& metadata);

}  // namespace orvane::storage::pid
