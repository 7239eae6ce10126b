// The meeting's own window, for placing the libreta beside it: the front-most large
// ordinary window of the call application, or, for a meeting held in a web page, of a
// browser. On Linux the windows come from the X11 window manager's stacking list, the
// application being the window's WM_CLASS; under Wayland there is none, and the
// libreta is placed without reference.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "orvane/desktop_libreta/libreta_state.hpp"
#include "orvane/desktop_state/shell.hpp"
#include "orvane/platform/window_probe.hpp"

namespace orvane::desktop_call_prompts::call_detect {

inline constexpr double meeting_window_min_width = 240;
inline constexpr double meeting_window_min_height = 180;

// The first window, front to back, of layer 0 and at least 240 x 180 whose owner is
// the application (by name, or as the same known call application), else whose owner
// is or contains `other_name`, else, for an application whose name says "meet" or
// "web", a browser. Names are compared in full Unicode lower case.
std::optional<platform::desktop_context::ScreenWindow> meeting_window_among(
    const std::vector<platform::desktop_context::ScreenWindow>& windows, std::string_view app_name,
    std::string_view other_name);

// The meeting window's frame in points (over the scale of the monitor it starts on);
// none without a window list or a matching window.
std::optional<desktop_libreta::commands::LibretaFrame> meeting_window_bounds(
    std::string_view app_name, std::string_view other_name, platform::desktop_context::WindowProbe& probe,
    const desktop_state::Shell& shell);

}  // namespace orvane::desktop_call_prompts::call_detect
