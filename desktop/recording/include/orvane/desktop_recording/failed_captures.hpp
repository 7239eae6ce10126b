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
#include "orvane/capture_session/failed_captures.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/storage/bounded_child.hpp"

namespace orvane::desktop_recording::commands {

// The filing both programs share, under the names this area has always used.
using capture_session::copy_capture_to_failed_captures;
using capture_session::copy_file_no_replace;
using capture_session::failed_captures_folder;
using capture_session::failed_captures_seam;
using capture_session::preserve_capture_with_stems;
using capture_session::preserve_capture_with_stems_at;
using capture_session::stem_counts;
using capture_session::wav_byte_rate;

// Where a capture is kept after `error`: its own path while its storage is still
// finishing, else the simple filing.
std::optional<std::filesystem::path> preserve_failed_capture(const std::filesystem::path& capture,
                                                             const std::filesystem::path& meetings_folder,
                                                             const CaptureError& error);

// Files what crashed recordings left behind (`file_abandoned_recordings`: a filing a kill
// stopped is finished first; then the capture, its stems and what the recording was, each
// header made whole) and remembers it in `pointer`; the filed path (the newest), or none
// when nothing was filed.
std::optional<std::filesystem::path> repair_abandoned_capture(const std::filesystem::path& capture,
                                                              const std::filesystem::path& pointer,
                                                              const std::filesystem::path& meetings_folder);

// The same for a live session of this program that holds the live files and is about to
// write over them: what a killed recording or live session left, filed and remembered
// in the data directory's `abandoned-capture`.
std::optional<std::filesystem::path> repair_before_live_session(const std::filesystem::path& meetings_folder);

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
