// Global key events in an X11 session: raw key presses and releases of the whole
// display through XInput2 (seen whatever window has the focus or grabs the keyboard),
// each with the server's modifier state, and optionally a grab of one key so it does not
// reach the focused application.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "orvane/platform/errors.hpp"
#include "orvane/platform/x11_session.hpp"

namespace orvane::platform::x11 {

// The modifiers of a key event, as bits.
inline constexpr std::uint8_t modifier_shift = 1, modifier_control = 2, modifier_alt = 4, modifier_super = 8;

struct RawKey {
  std::uint64_t keysym = 0;
  bool press = false;
  bool repeat = false;
  bool chord = false;  // Shift, Control, Alt or Super held
  std::uint32_t keycode = 0;  // the X keycode
  // The modifiers the server's keyboard state held when this key went down or up (XKB's
  // own state, in event order), never a count of the modifier keys seen: a grab
  // elsewhere can swallow their releases.
  std::uint8_t modifiers = 0;
};

// The keys a watch looks at: `only` keysyms (all keys when empty, as a chord reader
// needs), beside the grabbed key, which is named by keysym or by its XKB key name
// ("LSGT", the ISO key left of Z, whose keysym depends on the layout). Events of other
// keys are dropped before anything of them is read.
struct WatchedKeys {
  std::uint64_t grab_keysym = 0;
  std::string grab_key_name;
  std::vector<std::uint64_t> only;
};

class KeyWatch {
 public:
  // Watches every key; `grab_keysym`, when not 0, is also grabbed (with any modifier
  // state) so the focused application does not see it.
  static std::expected<std::unique_ptr<KeyWatch>, PlatformError> open(std::uint64_t grab_keysym);
  static std::expected<std::unique_ptr<KeyWatch>, PlatformError> open(const WatchedKeys& keys);
  // The X keycode grabbed, 0 for none.
  virtual std::uint32_t grabbed_keycode() const = 0;
  virtual ~KeyWatch() = default;
  // The key events that arrive within `timeout`.
  virtual std::vector<RawKey> poll(std::chrono::milliseconds timeout) = 0;
};

}  // namespace orvane::platform::x11
