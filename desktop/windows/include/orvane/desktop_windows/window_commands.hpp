// The commands whose work is the handler's own: fitting the main window to the recall
// pane's layout and the meeting prompt to its content (logical points: what the shell
// reports in physical pixels is divided by the monitor's scale first), whether dictated
// text can be pasted into other applications, and the microphone-mute flag.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "orvane/base/json/record.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_state/shell.hpp"
#include "orvane/desktop_windows/window_error.hpp"

namespace orvane::platform::accessibility {
class Accessibility;
}

namespace orvane::desktop_windows::commands {

inline constexpr double recall_min_width = 460, recall_max_width = 1400;
inline constexpr double recall_min_height = 520, recall_max_height = 1000;
inline constexpr int meeting_prompt_width = 388;
inline constexpr double meeting_prompt_min_height = 232, meeting_prompt_max_height = 420;

// Sizes the visible, not full-screen window `label` (the one whose page asks: the main
// window or the console's) to the clamped layout; with `avoid_right_edge`, first moves
// it left (never past its monitor's left edge) when the new width would run more than
// a point past the monitor's right edge. "invalid recall window layout size" for a size
// that is not finite; a failed move or resize is its text.
std::expected<void, WindowError> apply_recall_window_layout(desktop_state::Shell& shell, double width, double height,
                                                            bool avoid_right_edge, std::string_view label = "main");

// Sizes the meeting prompt to 388 points wide and `height` clamped into [232, 420]
// (232 when not finite); nothing without the window.
desktop_state::ShellResult meeting_prompt_fit(desktop_state::Shell& shell, double height);

// {status, settingsUrl}: "granted", "missing" or "restart_needed". On Linux there is no
// settings page to open: the link is empty and the pages hide their button.
struct PasteAccessStatus {
  std::string status;
  std::string settings_url;

  static const json::Record<PasteAccessStatus>& json_record();
};

// Trusted is an X11 session with a reachable accessibility bus; posting the paste keys
// needs the display's XTEST extension. Not trusted is "missing" whatever posting says.
PasteAccessStatus dictation_paste_access(platform::accessibility::Accessibility& accessibility);

// What the handler-owned rows reach: the running shell (null before the loop runs) and
// the accessibility layer.
struct WindowCommandServices {
  std::function<desktop_state::Shell*()> shell;
  std::function<platform::accessibility::Accessibility&()> accessibility;
};

// cmd_apply_recall_window_layout, cmd_meeting_prompt_fit, cmd_dictation_paste_access,
// cmd_mic_mute_state.
void bind_window_commands(desktop_dispatch::Rows& rows, WindowCommandServices services);

}  // namespace orvane::desktop_windows::commands
