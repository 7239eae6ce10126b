// Sensitive meetings: meetings kept on record without any audio. A session is started,
// collects short timestamped markers and is stopped into an ordinary meeting note marked
// restricted and captured without audio. The running session is `sensitive-session.json`
// in the data directory, shared by every process; `sensitive-session.lock` beside it
// serialises start, marker and stop across processes. While a session runs nothing
// captures, and a session cannot start while any capture runs (`base::captures`).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/config/config.hpp"
#include "orvane/note/artifacts.hpp"
#include "orvane/note/sensitive/marker.hpp"

namespace orvane::note::sensitive {

// The note a stop has already written, kept in the session file until the file is gone,
// so that a stop retried after a failed removal returns it instead of writing another.
struct StoppedNote {
  std::filesystem::path path;
  std::string title;
  std::uint64_t words = 0;

  static const json::Record<StoppedNote>& json_record();
  bool operator==(const StoppedNote&) const = default;
};

// The content of `sensitive-session.json`. `started_at` is held in local time.
// `owner_pid` 0 means no owner to check: such a session never goes stale. Any other
// value is shown only: the session lives while its owner holds `sensitive-session.pid`.
struct SensitiveSession {
  std::string id;
  std::string title;
  base::timefmt::DateTime started_at;
  std::uint32_t owner_pid = 0;
  std::vector<Marker> markers;
  // Written only between a stop's note and the removal of the file; readers that do
  // not know the key skip it.
  std::optional<StoppedNote> stopped_note;

  static const json::Record<SensitiveSession>& json_record();
  bool operator==(const SensitiveSession&) const = default;
};

// What the user says at the stop; blank entries count as absent.
struct SensitiveDebrief {
  std::optional<std::string> summary;
  std::vector<std::string> decisions;
  std::vector<std::string> action_items;
};

struct SensitiveError {
  struct RecordingActive {};
  // Another capture of `base::captures` runs: its name ("live transcript", "dictation").
  struct CaptureActive { std::string name; };
  struct AlreadyActive { std::string title; };
  struct NotActive {};
  struct EmptyMarker {};
  struct Other { std::string message; };  // the underlying failure's text, unchanged
  using Variant = std::variant<RecordingActive, CaptureActive, AlreadyActive, NotActive, EmptyMarker, Other>;

  template <orvane::detail::AlternativeOf<Variant> A>
  SensitiveError(A alt) : value(std::move(alt)) {}
  std::string text() const;

  Variant value;
};

// <data dir>/sensitive-session.json, <data dir>/sensitive-session.lock, and
// <data dir>/sensitive-session.pid, which a session's owner holds while it runs.
std::filesystem::path session_path();
std::filesystem::path lock_path();
std::filesystem::path owner_path();

// Who keeps a session alive: the process that started it (the session ends with it),
// or nobody (owner_pid 0), for a starter that exits at once, as a command does, and
// leaves the session to a later stop.
enum class SessionOwner : std::uint8_t { ThisProcess, None };

// A started session, and the notes of earlier ones whose owners died without stopping
// them, which the start wrote from their markers first: the one it found running, and
// each that an older version set aside as "sensitive-session.stale-<id>.json".
struct Started {
  SensitiveSession session;
  std::vector<note::markdown::WriteResult> recovered;
};

// Starts a session. The title is trimmed; absent or blank gives "Sensitive meeting".
// Refused while any capture runs or a session is active.
std::expected<Started, SensitiveError> start(std::optional<std::string_view> title, const config::Config& config,
                                             SessionOwner owner = SessionOwner::ThisProcess);

// Adds a marker to the active session and returns its line, "[12:05] text": minutes
// (unpadded, past 59 too) and seconds since the start.
std::expected<std::string, SensitiveError> add_marker(std::string_view text);

// Writes the session's note into the meetings folder and ends the session; a session
// whose owner died is ended so too, its duration running to its last marker. The
// sessions an older version set aside become their notes too, as at a start.
std::expected<note::markdown::WriteResult, SensitiveError> stop(const std::optional<SensitiveDebrief>& debrief,
                                                          const config::Config& config);

// The active session, read without the lock. A file that does not read, a session
// whose owner is gone and one already stopped all give none; none of them is deleted
// here, because without the lock the file may be a session another process has just
// started. The next start deals with them.
std::optional<SensitiveSession> active_session();
bool is_active();
// The active session's title: what a capture start hands `storage::captures` to ask.
std::optional<std::string> running_title();
// What the recording paths call before a recording starts: AlreadyActive while a
// session runs.
std::expected<void, SensitiveError> ensure_inactive_for_recording();

// Replaces `sensitive-session.json` durably (0600): readers see the old session or the
// new one, never a part.
std::expected<void, SensitiveError> save_session(const SensitiveSession& session);

}  // namespace orvane::note::sensitive
