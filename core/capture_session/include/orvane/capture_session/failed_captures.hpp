// Filing a capture that could not be processed into the meetings folder's
// `failed-captures`, so that nothing is lost and both programs offer it back: the
// no-replace copy, the filing of a capture with its stems, and the recovery of what a
// recording killed before its stop left (its capture, both stems and what the recording
// was), each header made whole. A capture is removed only after its copy is complete
// and on disk.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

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

// A recording a crash or a kill ended, filed: its capture, with what the recording was
// beside it when the session's record is that capture's.
struct FiledRecording {
  std::filesystem::path capture;
  std::optional<RecordingRecord> record;
};

// Files a capture a killed recording left with its stems, keeps what the recording was
// beside it (with the notes and context written during it, which then leave the
// session files) and makes the header of the capture and of each stem whole. A capture
// or stem that holds our writer's header alone (a recording that failed as it began) is
// removed instead. None when nothing was filed.
std::optional<FiledRecording> file_abandoned_recording(const std::filesystem::path& capture,
                                                       const std::filesystem::path& meetings_folder);

// A filed capture queued again as the recording it was, when its filing kept that
// beside it; else as `mode` with `title`, recorded when the file was last written.
jobs::CaptureJobInfo recovered_capture(const std::filesystem::path& capture, storage::RecordingMode mode,
                                       std::optional<std::string> title);

}  // namespace orvane::capture_session
