#include "orvane/storage/pid/state_json.hpp"

#include "orvane/base/json/nlohmann.hpp"

namespace orvane::json {

const Record<storage::ProcessingStatus>& RecordOf<storage::ProcessingStatus>::get() {
  static const Record<storage::ProcessingStatus> r{
      "ProcessingStatus",
      {
          required("processing", &storage::ProcessingStatus::processing),
          optional("stage", &storage::ProcessingStatus::stage),
          required("owner_pid", &storage::ProcessingStatus::owner_pid),
          optional("mode", &storage::ProcessingStatus::mode),
          optional_defaulted("title", &storage::ProcessingStatus::title, Write::unless_empty),
          optional_defaulted("job_id", &storage::ProcessingStatus::job_id, Write::unless_empty),
          defaulted("job_count", &storage::ProcessingStatus::job_count),
      }};
  return r;
}

const Record<storage::RecordingMetadata>& RecordOf<storage::RecordingMetadata>::get() {
  static const Record<storage::RecordingMetadata> r{
      "RecordingMetadata",
      {
          required("mode", &storage::RecordingMetadata::mode),
          optional_defaulted("context_session_id", &storage::RecordingMetadata::context_session_id, Write::unless_empty),
      }};
  return r;
}

const Record<storage::MissingSource>& RecordOf<storage::MissingSource>::get() {
  static const Record<storage::MissingSource> r{
      "MissingSource",
      {
          required("source", &storage::MissingSource::source),
          required("device", &storage::MissingSource::device),
          required("since", &storage::MissingSource::since),
      }};
  return r;
}

}  // namespace orvane::json

namespace orvane::storage::pid {

json::Read<storage::ProcessingStatus> parse_processing_status(std::string_view text) {
  return json::read<storage::ProcessingStatus>(text);
}

json::Read<storage::RecordingMetadata> parse_recording_metadata(std::string_view text) {
  return json::read<storage::RecordingMetadata>(text);
}

std::string processing_status_text(const storage::ProcessingStatus& status) { return json::dump(json::write(status)); }

std::string recording_metadata_text(const storage::RecordingMetadata& metadata) { return json::dump(json::write(metadata)); }

}  // namespace orvane::storage::pid
