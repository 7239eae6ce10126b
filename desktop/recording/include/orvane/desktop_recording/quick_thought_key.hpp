// The quick-thought key's press and release: a short tap toggles a quick thought, and
// holding the key records for as long as it is held. The key is the `global_hotkey`
// shortcut ("CmdOrCtrl+Shift+M", Ctrl+Shift+M here); the shortcut manager's registration
// of its slot, whichever page armed it, hands this handler its presses and releases. And
// the chord reader over X11's raw key events that other global keys watch with.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/desktop_recording/recording_start.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/stop_error.hpp"
#include "orvane/platform/x11_keys.hpp"

namespace orvane::desktop_recording::commands {

enum class KeyEvent : std::uint8_t { Pressed, Released };

// A press shorter than this is a tap; a press held this long starts a quick thought.
inline constexpr std::chrono::milliseconds quick_thought_hold_delay{300};
// A recording a hold of this shortcut started, let go sooner than this after its start,
// is discarded.
inline constexpr std::chrono::milliseconds quick_thought_discard_within{400};

struct QuickThoughtKeyServices {
  RecordingStartServices start;
  // The monotonic clock (it stops while the machine sleeps). Unset: steady_clock.
  std::function<std::chrono::steady_clock::time_point()> now;
  // Runs `check` on its own short-lived thread once the hold delay has passed. Unset: a
  // detached thread that sleeps the delay first.
  std::function<void(std::function<void()> check)> after_hold_delay;
  // True while global hotkeys are suppressed (a shortcut is being chosen).
  std::function<bool()> hotkeys_suppressed;
  // Whether a recording process is alive according to the data directory. Unset: the
  // recording observation.
  std::function<bool()> recording_elsewhere;
  // Stops the running recording; unset: the shared stop request over the state's flags.
  std::function<std::expected<void, desktop_state::commands::StopError>()> request_stop;
  // Posts a desktop notification (title, body).
  std::function<void(std::string_view title, std::string_view body)> notify;
};

// The handler the shortcut dispatcher hands the quick-thought chord to. Ignored while
// hotkeys are suppressed or the hotkey is turned off (`global_hotkey_enabled`).
void on_quick_thought_key(desktop_state::AppState& state, KeyEvent event, const QuickThoughtKeyServices& services);

// The chord of an accelerator ("CmdOrCtrl+Shift+M"; tokens case-insensitive, "CmdOrCtrl",
// "Cmd", "Command", "Ctrl" and "Control" all mean Control) turned into press and release
// events of the chord's key from the raw key stream. A press counts when the server's
// modifier state for it is exactly the chord's; repeated presses are dropped; a release
// counts only after a press of the whole chord.
class QuickThoughtChord {
 public:
  // None for an accelerator this reader does not know.
  static std::optional<QuickThoughtChord> parse(std::string_view accelerator);
  std::optional<KeyEvent> feed(const platform::x11::RawKey& key);
  // Control, Alt or Super is part of it (Shift alone is typed with).
  bool has_command_modifier() const { return wanted_.control || wanted_.alt || wanted_.super; }
  // The same key with the same modifiers.
  bool same_keys(const QuickThoughtChord& other) const { return wanted_ == other.wanted_ && keysym_ == other.keysym_; }

 private:
  struct Modifiers {
    bool control = false;
    bool shift = false;
    bool alt = false;
    bool super = false;
    bool operator==(const Modifiers&) const = default;
  };
  Modifiers wanted_;
  std::uint64_t keysym_ = 0;
  bool pressed_ = false;
};

}  // namespace orvane::desktop_recording::commands
