#include "orvane/storage/pid/state_json.hpp"

#include "orvane/base/json/nlohmann.hpp"

namespace orvane::json {

const Record<ProcessingStatus>& RecordOf<ProcessingStatus>::get() {
  static const Record<ProcessingStatus> r{
      "ProcessingStatus",
      {
          required("processing", &ProcessingStatus::processing),
          optional("stage", &ProcessingStatus::stage),
          required("owner_pid", &ProcessingStatus::owner_pid),
          optional("mode", &ProcessingStatus::mode),
          optional_defaulted("title", &ProcessingStatus::title, Write::unless_empty),
          optional_defaulted("job_id", &ProcessingStatus::job_id, Write::unless_empty),
          defaulted("job_count", &ProcessingStatus::job_count),
      }};
  return r;
}

const Record<RecordingMetadata>& RecordOf<RecordingMetadata>::get() {
  static const Record<RecordingMetadata> r{
      "RecordingMetadata",
      {
          required("mode", &RecordingMetadata::mode),
          optional_defaulted("context_session_id", &RecordingMetadata::context_session_id, Write::unless_empty),
      }};
  return r;
}

}  // namespace orvane::json

namespace orvane::storage::pid {

json::Read<ProcessingStatus> parse_processing_status(std::string_view text) {
  return json::read<ProcessingStatus>(text);
}

json::Read<RecordingMetadata> parse_recording_metadata(std::string_view text) {
  return json::read<RecordingMetadata>(text);
}

std::string processing_status_text(const ProcessingStatus& status) { return json::dump(json::write(status)); }

std::string recording_metadata_text(const RecordingMetadata& metadata) { return json::dump(json::write(metadata)); }

}  // namespace orvane::storage::pid
