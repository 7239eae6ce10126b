// Filing a capture that could not be processed into the meetings folder's
// `failed-captures`, so that nothing is lost and both programs offer it back: the
// no-replace copy, the filing of a capture with its stems, and the recovery of what a
// recording killed before its stop left (its capture, both stems and what the recording
// was), each header made whole, journaled so that a kill during it leaves a filing the
// next start finishes. A capture is removed only after its copy is complete and on disk.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/io_error.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/base/util/seam.hpp"
#include "orvane/capture_session/recording_record.hpp"
#include "orvane/jobs/enqueue.hpp"

namespace orvane::capture_session {

inline constexpr std::string_view failed_captures_folder = "failed-captures";

// Points between filing steps for tests: "stem copy", before each stem is copied.
struct FailedCapturesSeamTag {};
using failed_captures_seam = base::util::Seam<FailedCapturesSeamTag>;

// Copies `source` (a final link is not followed) to the new file `destination`
// (created 0600, never replacing anything, a final link not followed), syncs the copy
// and its folder; a failed copy removes its partial destination.
std::expected<void, IoError> copy_file_no_replace(const std::filesystem::path& source,
                                                  const std::filesystem::path& destination);

// The byte rate a RIFF/WAVE header states at byte 28; none for a zero rate, a short
// file or any other header.
std::optional<std::uint32_t> wav_byte_rate(const std::filesystem::path& path);

// Whether a stem holds half a second of audio by its own header's byte rate (96,000
// bytes when the header states none).
bool stem_counts(const std::filesystem::path& stem);

// Files a capture that could not be queued as "{time}-capture.wav" (numbered when that
// name is taken); the filed path, or none when the capture is missing or empty or could
// not be copied (then it stays where it is).
std::optional<std::filesystem::path> copy_capture_to_failed_captures(const std::filesystem::path& capture,
                                                                     const std::filesystem::path& meetings_folder);

// Files a capture with its ".voice.wav" and ".system.wav" stems under the first free
// "{time}-capture[-N]" name (N from 2 to 999); stems are filed all or nothing, and a
// voice stem only beside a system stem. The filed path, or none.
std::optional<std::filesystem::path> preserve_capture_with_stems(const std::filesystem::path& capture,
                                                                 const std::filesystem::path& meetings_folder);
// The same at the instant `now` (tests file twice within one second).
std::optional<std::filesystem::path> preserve_capture_with_stems_at(const std::filesystem::path& capture,
                                                                    const std::filesystem::path& meetings_folder,
                                                                    base::timefmt::Clock::time_point now);

// How the filing of a killed recording ends: queued as the recording it was (the command
// line's next recording), else offered back through `pointer` (the desktop's start and its
// Recover recording), as it is too when the queue refuses it.
struct FilingEnd {
  bool queue = false;
  // The `abandoned-capture` file: it names the capture relative to the data directory
  // when the capture lies in it (base::data_relative), else by its absolute path.
  std::filesystem::path pointer;
  // The caller holds `live-transcript.pid` (a live session about to write over the live
  // files); else those files are filed only while no live session runs.
  bool live_files_held = false;
};

// A recording a crash or a kill ended, filed: its capture, with what the recording was
// beside it when the session's record is that capture's, and what became of it.
struct FiledRecording {
  std::filesystem::path capture;
  std::optional<RecordingRecord> record;
  std::optional<jobs::ProcessingJob> job{};  // queued as the recording it was
  std::optional<std::string> not_queued{};   // why not, when the end asked for the queue
  // A live session's transcript, filed beside its audio; a live session is offered back,
  // never queued, as its own stop processes it only when asked to.
  std::optional<std::filesystem::path> transcript{};
  bool live = false;
};

// Files what killed recordings left, each once, oldest first: a filing that a kill
// stopped (its journal in the data directory names every step's files) is finished
// first, then the capture at `capture` is filed with its stems, then the audio of a
// killed live session (`live-transcript.wav` its writer never finalized) with its
// transcript into `live-sessions`, as its own stop keeps them. A filing keeps what the
// recording was beside its capture (with the notes and context written during it, which
// then leave the session files), makes the header of the capture and of each stem whole
// and ends as `end` says; until it has, its journal stands, and the next call finishes
// it. A capture or stem that holds our writer's header alone (a recording that failed
// as it began) is removed instead. Empty when nothing was filed.
std::vector<FiledRecording> file_abandoned_recordings(const std::filesystem::path& capture,
                                                      const std::filesystem::path& meetings_folder,
                                                      const FilingEnd& end);

// Queues `info` (a filed capture's, from recovered_capture). Once queued, the job holds
// all that the record kept beside the capture held, and the record goes
// (forget_record_beside, `meetings_folder` the one filed into), so nothing of it stays
// behind once the capture has gone beside its note.
std::expected<jobs::ProcessingJob, IoError> queue_recovered_capture(const jobs::CaptureJobInfo& info,
                                                                   const std::filesystem::path& meetings_folder);

// A filed capture queued again as the recording it was, when its filing kept that
// beside it; else as `mode` with `title`, recorded when the file was last written.
jobs::CaptureJobInfo recovered_capture(const std::filesystem::path& capture, storage::RecordingMode mode,
                                       std::optional<std::string> title);

}  // namespace orvane::capture_session
