// The floating note window's ("libreta") window steps over the window shell: place a
// new one, show it again, fold it into the recording pill, close it, hand it a new
// context; the new-note flow, the note beside a recording that starts, and the close
// button's grace period. Steps that touch the window run on the main thread; callers
// post them there. What the libreta shows and where it goes are in `libreta_state.hpp`.
//
// On Linux the libreta cannot be hidden from screen sharing (the setting is kept) and
// has no window buttons of its own to place; beside a call it opens by the meeting's
// window where the X11 window manager lists it, else without reference.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/desktop_libreta/libreta_state.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/desktop_state/shell.hpp"

namespace orvane::desktop_libreta::commands {

inline constexpr std::string_view libreta_label = "libreta";
inline constexpr std::chrono::milliseconds libreta_close_grace{2500};

struct LibretaServices {
  // The settings file; unset, the defaults.
  std::shared_ptr<const desktop_state::Settings> settings;
  // The call application's meeting window in points, by identifier and display name.
  std::function<std::optional<LibretaFrame>(std::string_view app_id, std::string_view app_name)> meeting_window_of;
  // Tells the recording pill to resynchronise, with whether a recording runs or starts.
  std::function<void(bool recording)> sync_recording_pill;
  // Hands a note to the main window (pending link, window shown, `meeting-link:open`).
  std::function<void(const std::string& path)> open_meeting_in_main_window;
  // The floating cards on screen a new window must not cover (the meeting reminder's),
  // in points; unset, none.
  std::function<std::vector<LibretaFrame>()> cards_on_screen;
};

// Whether a recording runs or starts.
bool recording_active(const desktop_state::AppState& state);

// The window's outer position and size over its scale; none when a read fails.
std::optional<LibretaFrame> libreta_logical_frame(const desktop_state::Shell& shell, std::string_view label);
// The shell's monitors in points, the primary first; one 1440 by 900 display when
// the shell reports none.
std::vector<LibretaDisplay> libreta_displays(const desktop_state::Shell& shell);
// The pointer over the scale of the display under it; (0, 0) when unread.
LibretaPoint cursor_position_logical(const desktop_state::Shell& shell);

// Builds the window at `frame` (moved off the cards on screen): pinned above others as
// the settings say, focused, or brought up without taking the keyboard from a call.
void create_libreta_window(desktop_state::Shell& shell, const LibretaFrame& frame, bool focus,
                           const LibretaServices& services);
// A new window where `plan_libreta_placement` puts it; a call that fills its screen
// leaves the context folded and no window.
void place_libreta_window(desktop_state::Shell& shell, bool from_recording, bool anchor_flag,
                          const std::optional<LibretaFrame>& call_window, const LibretaServices& services);
// Shows the libreta's window again, restored and with the keyboard, the program's other
// windows left where they are; false when it has none.
bool bring_libreta_forward(desktop_state::Shell& shell);
// Shows the libreta again (unfolded), building its window where it was folded.
void open_libreta_window(desktop_state::Shell& shell, const LibretaServices& services);
// Hides the window into the recording pill, remembering where it was.
void fold_libreta(desktop_state::Shell& shell, const desktop_state::AppState& state, const LibretaServices& services);
// Drops the context, then destroys the window.
void close_libreta(desktop_state::Shell& shell);
// Stores the context, tells the page its generation, and with `focus` brings the
// window up.
void emit_libreta_context(desktop_state::Shell& shell, const LibretaContext& context, bool focus);
// Once no recording runs, a libreta folded into the pill goes (posted).
void close_folded_libreta(desktop_state::Shell& shell, const desktop_state::AppState& state);
bool libreta_is_focused(const desktop_state::Shell& shell);
// Asks the libreta's page to open its note in the main window ("libreta:open-in-pellum").
void emit_libreta_open_in_app(desktop_state::Shell& shell);

// A new note: a new window, only showing it while a recording runs, or a new context
// for the open window.
void libreta_new_note(desktop_state::Shell& shell, const desktop_state::AppState& state,
                      std::optional<std::string> space_id, bool from_main, const LibretaServices& services);

// A recording that starts. `skip` while it records into an existing note.
struct LibretaRecordingStart {
  bool from_call = false;
  bool skip = false;
  std::optional<std::string> title;
  std::optional<std::string> event_title{};
  std::vector<std::string> attendees{};
  std::optional<std::string> app_id{};
  std::optional<std::string> app_name{};
};
// Builds the recording's context and posts its window step.
void open_libreta_for_recording(desktop_state::Shell& shell, const LibretaRecordingStart& start,
                                const LibretaServices& services);

// A recording that runs without a libreta (it began elsewhere, or its note was closed):
// a recording's libreta, shown and focused where the libreta opens when asked for.
void open_libreta_beside_recording(desktop_state::Shell& shell, const LibretaServices& services);

// The close button: folds during a recording; otherwise asks the page, and closes the
// libreta after the grace period unless the page replaced or closed it meanwhile.
void on_libreta_close_requested(desktop_state::Shell& shell, const desktop_state::AppState& state,
                                const LibretaServices& services);

}  // namespace orvane::desktop_libreta::commands
