// Small routines other areas of the desktop call: the order in which "Bring All to
// Front" raises the windows, the hand-over of the moment the dictation shortcut last
// stopped a dictation, so that delivery can tell how long the text took to land, and
// the meetings folder as the settings name it now.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "orvane/desktop_state/settings.hpp"

namespace orvane::desktop_state {
struct AppState;
}

namespace orvane::desktop_main::commands {

// The ordering of a stable sort: "main" (exactly) first, then every other label in byte
// order, so "Main" sorts before "libreta".
bool main_window_first(std::string_view a, std::string_view b);

// The instant the slot holds, leaving it empty: each stop is measured by one delivery.
std::optional<std::chrono::steady_clock::time_point> take_dictation_release_instant(
    const desktop_state::AppState& state);

// The settings' `output_dir` as `settings` reads them at this call.
std::filesystem::path meetings_folder(const desktop_state::Settings& settings);

}  // namespace orvane::desktop_main::commands
