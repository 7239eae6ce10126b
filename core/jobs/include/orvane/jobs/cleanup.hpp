// What a job leaves on disk and how it goes: deleting a job's capture, discarding a job
// whose note was deleted, cancel requests, empty recordings, preserving the capture
// beside its note, and the note-presence test the worker trusts before it deletes.
#pragma once

#include <cstddef>
#include <exception>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/io_error.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/config/config.hpp"
#include "orvane/jobs/jobs.hpp"

namespace orvane::jobs {

// The native-call group of a stem path `<dir>/<base>.voice.wav` or `.system.wav`:
// `<base>.mov`, `<base>.voice.wav`, `<base>.system.wav`; none for any other name.
std::optional<std::vector<std::filesystem::path>> capture_stem_paths(const std::filesystem::path& audio);

// Whether `file`, which a record named, is this process's to move or remove: it lies in
// the data directory, in one of `also`, or in the meetings folder or a watch folder the
// settings name (`config`, else the settings loaded). Anything else is read where it
// lies: an imported file's source, the files of the home a copy was made from.
bool ours_to_change(const std::filesystem::path& file, std::initializer_list<std::filesystem::path> also = {},
                    const config::Config* config = nullptr);
// The same for a capture file of `job`, whose note's folder is its own too.
bool owns_capture_file(const ProcessingJob& job, const std::filesystem::path& file,
                       const config::Config* config = nullptr);

// Every file a capture whose audio is `audio` made beside it: the audio with the stems it
// names (a stem: its call's `.mov` and both stems; any other audio: the two stems beside
// it), and the live transcript's coverage manifest and the active-speaker sidecar of
// them. Its screen-context folder is capture::screen::screens_dir_for(the first).
std::vector<std::filesystem::path> capture_files(const std::filesystem::path& audio);

// Deletes every file of capture_files(`audio`) and its screen-context folder, where
// ours_to_change: what a capture no job took leaves when it is thrown away.
void delete_capture_at(const std::filesystem::path& audio);
// Deletes the job's capture (as delete_capture_at, where owns_capture_file) and whatever
// else it left in `jobs/` under the job's name (a continued call's journal and kept
// manifest, a sidecar its audio left behind when it moved): every `<id>.*` there but the
// record, its staged copy, the cancel request and the pending-`.mov` marker, which end
// on their own.
void delete_capture_files(const ProcessingJob& job);
// The same under the job's pending-`.mov` marker lock, the `.mov` still being written
// marked to go when it arrives.
void delete_capture_locked(const ProcessingJob& job);

// Removes everything the job left: capture files, its note (and `extra`), its records
// and its cancel file.
void discard_job(const ProcessingJob& job, const std::optional<std::filesystem::path>& extra);

// Asks every unfinished job writing `note` to stop; discards them at once when no
// worker runs. The number of jobs asked.
std::size_t cancel_jobs_for_output(const std::filesystem::path& note);

std::expected<bool, IoError> discard_empty_recording(std::string_view id);

// A meeting deleted with its audio takes the captures of its ended jobs with it, each
// under its marker lock, wherever the capture waits (left in `jobs/` without speech, or
// beside the note); their records stay. The number of jobs whose capture went.
std::size_t delete_captures_for_output(const std::filesystem::path& note);

// Empty recordings older than this lose their capture files (every one of them; a job
// whose capture left none is neither touched nor counted).
inline constexpr std::chrono::seconds empty_recording_age{604'800};
std::size_t prune_empty_recordings(base::timefmt::Clock::time_point now);

enum class NotePresence { Present, Gone, Unknown };
// Gone only when the note is not found while its folder can be listed.
NotePresence note_presence(const std::filesystem::path& path);

// The text of a caught exception: its message, or "panic payload was not a string".
std::string panic_message(const std::exception_ptr& payload);

// Moves the job's capture beside its note (`<note>.<ext>`, or the call group's three
// files), owner-only, and points the record at it. A name already taken keeps both
// files and warns; a copy across volumes is synced before the source is removed.
void preserve_capture_alongside_note(const ProcessingJob& job, const config::Config& config);
// The same under the marker lock, with the stored record's `audio_path`.
void preserve_capture_locked(const ProcessingJob& job, const config::Config& config);

// Whether the worker may close a speaker pass whose note vanished: preserved beside
// a copy in the meetings folder's `archive`, or deleted with the note.
bool follow_note_into_archive(const ProcessingJob& job, const std::filesystem::path& note, const config::Config& config);

}  // namespace orvane::jobs
