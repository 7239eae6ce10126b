// The windows' remembered places and sizes, kept in "window-state.json" (0600) in the
// data directory: the main window under "pellum-desktop", every other window under its
// label. The shell saves a window's state as it changes and gives it back when the window
// is built, except to the transient windows, which always open where they are put.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "orvane/base/io_error.hpp"

namespace orvane::json {
template <class R>
struct Record;
}

namespace orvane::desktop_shell::window_state {

// A place and a size in physical pixels: the window's frame at (x, y), its inside
// `width` x `height`, as it last stood while neither maximized nor full screen.
struct WindowState {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool maximized = false;
  bool fullscreen = false;
  bool visible = true;
  bool decorated = true;

  bool operator==(const WindowState&) const = default;
  static const ::orvane::json::Record<WindowState>& json_record();
};

using WindowStates = std::map<std::string, WindowState>;

// "<data dir>/window-state.json".
std::filesystem::path state_path();

// The key a window's state is kept under.
std::string state_key(std::string_view label);

// Whether a window is given its saved state when built; the transient ones are not.
bool restores_saved_state(std::string_view label);

// The saved states; none when there is no file. A file that cannot be read as states is
// set aside ("window-state.json.broken-<stamp>") and none are restored.
WindowStates load(const std::filesystem::path& path);

// Replaces the file durably, owner-only.
std::expected<void, IoError> save(const std::filesystem::path& path, const WindowStates& states);

}  // namespace orvane::desktop_shell::window_state
