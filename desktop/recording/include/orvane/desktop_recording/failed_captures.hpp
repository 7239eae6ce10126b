// Filing a capture that could not be processed into the meetings folder's
// `failed-captures`, so the Recovery Center lists it and nothing is lost, with the
// `abandoned-capture` pointer for a one-click recovery; and the command that runs the
// processing worker. A capture is removed only after its copy is complete and on disk.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/base/util/seam.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/storage/bounded_child.hpp"

namespace orvane::desktop_recording::commands {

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

// Where a capture is kept after `error`: its own path while its storage is still
// finishing, else the simple filing.
std::optional<std::filesystem::path> preserve_failed_capture(const std::filesystem::path& capture,
                                                             const std::filesystem::path& meetings_folder,
                                                             const CaptureError& error);

// Files a capture with its ".voice.wav" and ".system.wav" stems under the first free
// "{time}-capture[-N]" name (N from 2 to 999); stems are filed all or nothing, and a
// voice stem only beside a system stem. The filed path, or none.
std::optional<std::filesystem::path> preserve_capture_with_stems(const std::filesystem::path& capture,
                                                                 const std::filesystem::path& meetings_folder);
// The same at the instant `now` (tests file twice within one second).
std::optional<std::filesystem::path> preserve_capture_with_stems_at(const std::filesystem::path& capture,
                                                                    const std::filesystem::path& meetings_folder,
                                                                    base::timefmt::Clock::time_point now);

// Files a capture a crashed recording left behind, repairs its WAV header and writes
// its path into `pointer`; the filed path, or none when nothing was filed.
std::optional<std::filesystem::path> repair_abandoned_capture(const std::filesystem::path& capture,
                                                              const std::filesystem::path& pointer,
                                                              const std::filesystem::path& meetings_folder);

// Once at start-up, while this application neither records nor starts a recording:
// files what a crashed recording left in `current.wav` and tells the user (`notify`:
// title, body; skipped while unset).
void check_abandoned_capture(const desktop_state::AppState& state,
                             const std::function<void(std::string_view title, std::string_view body)>& notify);

// The processing worker, unstarted: `pellum process-queue` when the command-line
// program sits beside `executable`, else `executable --process-queue-worker`; in a
// session of its own, the log filter passed on ("info" when unset). `executable` is
// the running program's path.
std::expected<storage::bounded_child::BoundedCommand, IoError> spawn_processing_worker(
    const std::filesystem::path& executable);
// The same for the running program (/proc/self/exe).
std::expected<storage::bounded_child::BoundedCommand, IoError> spawn_processing_worker();

}  // namespace orvane::desktop_recording::commands
