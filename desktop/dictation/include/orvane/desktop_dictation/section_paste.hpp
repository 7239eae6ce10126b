// The tray's "paste-summary" and "paste-transcript": the Summary or Transcript section
// of the latest note that has one put on the clipboard and, when a window was in front,
// pasted into it. The text stays on the clipboard either way.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/desktop_dictation/insertion_error.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/platform/accessibility.hpp"
#include "orvane/platform/clipboard_board.hpp"
#include "orvane/platform/window_probe.hpp"

namespace orvane::desktop_dictation::commands {

// The window that was in front when the tray was opened: its program's name for the
// messages, the window itself for the keystroke.
struct PasteTarget {
  std::string name;
  std::uint32_t window = 0;
  platform::accessibility::PasteKeys keys = platform::accessibility::PasteKeys::control_v;
  bool operator==(const PasteTarget&) const = default;
};

// The frontmost window as a paste target; none when there is none, its program has no
// usable name, or it is this program.
std::optional<PasteTarget> frontmost_target(platform::desktop_context::WindowProbe& probe);

// Each is the system's own while unset.
struct SectionPasteServices {
  std::shared_ptr<const desktop_state::Settings> settings;
  platform::clipboard::Board* board = nullptr;
  platform::desktop_context::WindowProbe* probe = nullptr;
  platform::accessibility::Accessibility* keys = nullptr;
  // How long the window is given to come to the front after it was asked to.
  std::chrono::milliseconds settle{150};
  std::chrono::milliseconds activation_wait{1000};
  std::function<void(std::chrono::milliseconds)> sleep;
  // How many notes, newest first, are read for the section before saying none has it.
  std::size_t notes_looked_at = 200;
};

// `payload` "summary" or "transcript", exactly. The success or the failure message.
std::expected<std::string, text_insertion::InsertionError> paste_meeting_section(
    desktop_state::AppState& state, std::string_view payload, const std::optional<PasteTarget>& target,
    const SectionPasteServices& services = {});

}  // namespace orvane::desktop_dictation::commands
