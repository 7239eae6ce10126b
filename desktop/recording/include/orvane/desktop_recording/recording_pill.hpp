// The recording pill: a small floating window shown while a capture runs, with the
// capture's state and, when asked, the live transcript. Its window steps (build, show
// or hide with the capture, close), the page's commands (fit to content, expand into a
// panel and back, remember where the user dragged it, close) and the live feed it
// polls. The window never takes the focus, stays above other windows on every
// workspace and out of the taskbar; Linux cannot keep it out of screen sharing.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_recording/pill_error.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/desktop_records.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/desktop_state/shell.hpp"
#include "orvane/desktop_windows/pill_geometry.hpp"
#include "orvane/live/session_report.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::desktop_recording::commands {

inline constexpr std::string_view recording_pill_label = "recording-pill";
inline constexpr std::string_view pill_not_open = "The recording pill is not open";

// The width outlives the window (a pill built later keeps the last fit); the expansion
// is cleared by a collapse and by the close. Each behind its own lock; a fit holds the
// expansion's while it reads and stores the width.
struct RecordingPillState {
  std::mutex width_mutex;
  double width = desktop_windows::commands::default_pill_width;
  std::mutex expansion_mutex;
  std::optional<desktop_windows::commands::PillExpansion> expansion;

  double current_width();
  void store_width(double w);
};

// The process's pill.
RecordingPillState& recording_pill_state();

// The window as it is built at `position`, `width` wide; kept from screen sharing as
// `privacy.hide_from_screen_share` asks, where the platform can.
desktop_state::WindowSpec recording_pill_window(const config::Config& config,
                                                desktop_windows::commands::PillPoint position, double width);

// Builds the pill at its remembered place, else at the top right of the primary work
// area; nothing when it exists. A failure is written to standard error. Main thread.
void create_recording_pill(desktop_state::Shell& shell, RecordingPillState& pill, const config::Config& config);

// Clears the expansion and destroys the window (the shell does it on the main thread).
void close_recording_pill(desktop_state::Shell& shell, RecordingPillState& pill);

// Whether a capture that runs wants the pill: a recording of a detected call, the
// `ui.recording_pill` setting, or a libreta folded into it.
struct PillWish {
  bool capture_active = false;
  bool started_from_call = false;
  bool pill_setting = false;
  bool libreta_folded = false;
};
bool recording_pill_wanted(const PillWish& wish);

// What the pill's steps take from the program; unset members are skipped.
struct RecordingPillServices {
  std::function<desktop_state::Shell*()> shell;
  std::shared_ptr<desktop_state::AppState> state;
  // The settings file, read afresh by each step; unset, the defaults.
  std::shared_ptr<const desktop_state::Settings> settings;
  // The process's pill unless set (tests hand in their own).
  RecordingPillState* pill = nullptr;
};

// After a capture state change: posts the pill's building or closing as the capture
// wants it; with no capture, the libreta folded into the pill goes too.
void sync_recording_pill(const RecordingPillServices& services, bool capture_active);

// cmd_recording_pill_fit: the width for the content the page measured. Collapsed, the
// window takes it (keeping its right edge in the right half of the area); expanded,
// only the width is kept for the collapse.
std::expected<void, PillError> fit_recording_pill(desktop_state::Shell& shell, RecordingPillState& pill,
                                                  double requested);

// cmd_recording_pill_expand: into the 364 x 332 panel towards the side with room, or
// back to the pill where it was ({"left", "top"}).
std::expected<desktop_state::PillOrientation, PillError> expand_recording_pill(desktop_state::Shell& shell,
                                                                               RecordingPillState& pill, bool expanded);

// cmd_recording_pill_remember_position: the collapsed pill's corner, rounded, into
// `ui.recording_pill_position` (the panel's place converted back when expanded). A file
// that does not load strictly is refused and left as it is.
std::expected<void, PillError> remember_recording_pill_position(desktop_state::Shell& shell, RecordingPillState& pill,
                                                                const desktop_state::Settings& settings);

// cmd_live_transcript_since: the live feed after `since_line`, when `live` (the stored
// `live_transcript.recording_sidecar`) is on and a session runs; "off", "starting" or
// "unavailable" otherwise. A read failure answers its text.
using ReadLinesSince =
    std::function<std::expected<std::vector<live::live_transcript::TranscriptLine>, OrvaneError>(std::uint64_t after)>;
std::expected<desktop_state::LiveTranscriptSince, PillError> live_transcript_since(
    bool live, const live::live_transcript::LiveSessionStatus& status, std::uint64_t since_line,
    const ReadLinesSince& read);

}  // namespace orvane::desktop_recording::commands

namespace orvane::desktop_recording {

struct RecordingPillRowServices {
  commands::RecordingPillServices pill;
  // The data directory's unless set.
  std::function<live::live_transcript::LiveSessionStatus()> session_status;
  commands::ReadLinesSince read_since_line;
};

// "cmd_recording_pill_fit" -> null (failures only logged), "cmd_recording_pill_expand"
// -> PillOrientation, "cmd_recording_pill_remember_position" and
// "cmd_recording_pill_close" -> null, "cmd_live_transcript_since" -> LiveTranscriptSince.
void bind_recording_pill_rows(desktop_dispatch::Rows& rows, RecordingPillRowServices services);

}  // namespace orvane::desktop_recording
