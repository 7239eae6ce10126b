// The meeting's window for the libreta, over the running shell and this session's
// window list.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "orvane/desktop_call_prompts/meeting_window.hpp"

namespace orvane::desktop_app {

// What `LibretaServices::meeting_window_of` asks: by the call's application and its
// display name.
inline std::function<std::optional<desktop_libreta::commands::LibretaFrame>(std::string_view, std::string_view)>
meeting_window_locator(std::function<desktop_state::Shell*()> shell) {
  return [shell = std::move(shell)](std::string_view app,
                                    std::string_view name) -> std::optional<desktop_libreta::commands::LibretaFrame> {
    const desktop_state::Shell* running = shell ? shell() : nullptr;
    if (running == nullptr) return std::nullopt;
    return desktop_call_prompts::call_detect::meeting_window_bounds(
        app, name, platform::desktop_context::system_window_probe(), *running);
  };
}

}  // namespace orvane::desktop_app
