// What a recording is, kept while it records and beside a capture filed after a crash,
// so the capture is recovered as the recording it was: its kind, its start, the
// calendar event it was for and the notes taken during it, never those of the moment
// it is filed or recovered, nor of the next recording.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "orvane/base/io_error.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/calendar/event.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::capture_session {

struct RecordingRecord {
  storage::RecordingMode mode = storage::RecordingMode::Meeting;
  base::timefmt::DateTime started_at{};
  std::optional<std::string> title;
  std::optional<calendar::CalendarEvent> calendar_event;
  // Kept beside a filed capture only: the notes typed and the context given during the
  // recording, which its recovery carries into its note.
  std::optional<std::string> notes{};
  std::optional<std::string> context{};

  static const json::Record<RecordingRecord>& json_record();
  bool operator==(const RecordingRecord&) const = default;
};

// The record of the recording under way, a session file of the data directory; the
// session's clean-up removes it, a crash leaves it for the capture's filing.
std::expected<void, IoError> save_recording_record(const RecordingRecord& record);
void remove_recording_record();

// The session's record when it is the one of `capture`: the capture was last written
// at or after the recording's start, so a capture of an earlier session never takes it.
std::optional<RecordingRecord> recording_record_of(const std::filesystem::path& capture);

// The record a filed capture keeps beside itself: "<name>.recording.json" for
// "<name>.<ext>"; none when it is missing or does not read.
std::filesystem::path record_path_beside(const std::filesystem::path& capture);
std::expected<void, IoError> keep_record_beside(const std::filesystem::path& capture, const RecordingRecord& record);
std::optional<RecordingRecord> record_beside(const std::filesystem::path& capture);
// Removes the record kept beside `capture`, once what it held is kept elsewhere: only
// where the capture lies in the data directory or in `meetings_folder`, the one this
// process files into (another home's capture, named by a pointer copied with this home,
// keeps its record).
void forget_record_beside(const std::filesystem::path& capture, const std::filesystem::path& meetings_folder);
// Whether `path` is such a record (the Recovery Center lists no record as a capture).
bool is_recording_record(const std::filesystem::path& path);

}  // namespace orvane::capture_session
