// Global key events in an X11 session: raw key presses and releases of the whole
// display through XInput2 (seen whatever window has the focus), and optionally a grab
// of one key so it does not reach the focused application.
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

struct RawKey {
  std::uint64_t keysym = 0;
  bool press = false;
  bool repeat = false;
  bool chord = false;  // Shift, Control, Alt or Super held
};

class KeyWatch {
 public:
  // Watches every key; `grab_keysym`, when not 0, is also grabbed (with any modifier
  // state) so the focused application does not see it.
  static std::expected<std::unique_ptr<KeyWatch>, PlatformError> open(std::uint64_t grab_keysym);
  virtual ~KeyWatch() = default;
  // The key events that arrive within `timeout`.
  virtual std::vector<RawKey> poll(std::chrono::milliseconds timeout) = 0;
};

}  // namespace orvane::platform::x11
