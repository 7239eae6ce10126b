// The main-thread steps that open the floating notebook window ("libreta") or bring it a
// new request: a new note from the menus or a page, the note that goes with a recording
// that starts, and the window operation left pending while a recording ran. The
// notebook's own state and window placement arrive with the notebook commands, through
// `LibretaServices`; a member left unset is skipped.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/desktop/app_state.hpp"
#include "orvane/desktop/desktop_error.hpp"
#include "orvane/desktop/shell.hpp"

namespace orvane::desktop::commands {

// What the notebook page loads next.
struct LibretaRequest {
  // "note" (a new note) or "recording" (the note beside a recording).
  std::string mode;
  std::optional<std::string> space_id;
  std::uint64_t request_number = 0;
  // The application whose meeting window the notebook opens beside, when named.
  std::optional<std::string> app;
};

// Another application's window on screen, in logical pixels.
struct WindowFrame {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct LibretaServices {
  // Stores the request as the notebook state's current one.
  std::function<void(const LibretaRequest&)> lock_libreta_state;
  // Creates the window if needed, then sizes and places it with its saved size: beside
  // `anchor` when given, else relative to the main window.
  std::function<void(bool from_main, const std::optional<WindowFrame>& anchor)> place_libreta_window;
  // Creates or shows the window with its saved size and pinned state.
  std::function<void()> open_libreta_window;
  // Whether the notebook state holds a window operation to run.
  std::function<bool()> window_operation_pending;
  std::function<std::expected<void, DesktopError>()> run_on_libreta_window;
  // The named application's meeting window on screen. Linux reads no other
  // application's windows, so the program leaves it unset.
  std::function<std::optional<WindowFrame>(std::string_view app)> meeting_window_of;
};

// One higher than the last request number issued in this process.
std::uint64_t next_libreta_request_number();

// Stores `request`, tells the notebook page its number ("libreta:context"), and with
// `show` brings an open notebook window to the front with the focus.
void emit_libreta_context(Shell& shell, const LibretaRequest& request, bool show, const LibretaServices& services);

// A new note: opens the notebook on it, or hands an open notebook the new request;
// while a recording starts or runs an open notebook is only shown, so the recording's
// note stays on screen.
void libreta_new_note(Shell& shell, const AppState& state, std::optional<std::string> space_id, bool from_main,
                      const LibretaServices& services);

// The note of a recording that starts: opens the notebook beside the recording's
// application window when one is found, or hands an open notebook the request.
void libreta_open_for_recording(Shell& shell, const LibretaRequest& request, bool focus,
                                const LibretaServices& services);

// Runs the notebook's pending window operation once no recording starts or runs.
void libreta_follow_up(const AppState& state, const LibretaServices& services);

}  // namespace orvane::desktop::commands
