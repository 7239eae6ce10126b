// The scratch files of the running recording in the data directory: the user's notes,
// the pre-meeting context, a free-text note, the call application and the start time.
// Any process may write or read them; the recorder carries them into the job when
// capture ends and removes them. Every file is the owner's alone.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/io_error.hpp"
#include "orvane/jobs/notes_error.hpp"

namespace orvane::jobs::session_notes {

// Whole text of `current-notes.md` / `current-context.txt`; none when missing or blank.
std::optional<std::string> read_notes();
std::optional<std::string> read_context();
// Trimmed, no line feed added; a blank context removes the file.
std::expected<void, IoError> save_context(std::string_view context);

std::expected<void, IoError> set_recording_note(const std::optional<std::string>& note);
std::optional<std::string> recording_note();

// Stored as the canonical call-application id; an unknown name removes the file.
std::expected<void, IoError> set_recording_call_app(const std::optional<std::string>& name);
std::optional<std::string> recording_call_app();

// Drops the previous recording's note and call application, then stamps the start.
std::expected<void, IoError> save_recording_start();

// Removes every scratch file of the recording; failures are ignored.
void cleanup();

// "[75:02] text" from the seconds since the start; "[?:??] text" when it is unknown.
std::string timestamped_line(std::optional<std::uint64_t> elapsed_secs, std::string_view note);
// The start stamp's text as seconds: digits with an optional leading '+'.
std::optional<std::uint64_t> parse_start_secs(std::string_view text);
// The running recording's start stamp, as Unix seconds; none when missing or unreadable.
std::optional<std::uint64_t> recording_started_secs();

std::expected<void, NotesError> append_notes_line(std::string_view line);
std::expected<std::string, NotesError> add_recording_note(std::string_view note);
std::expected<std::vector<std::string>, NotesError> add_premeeting_notes(std::string_view text);
// To the sensitive meeting when one is active, else to the running recording.
std::expected<std::string, NotesError> add_note(std::string_view note);

}  // namespace orvane::jobs::session_notes
