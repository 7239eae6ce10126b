// The global hotkey: one key seen (and, unless it is fn, swallowed) whatever window
// has the focus, turned into press, release and escape events. Key codes are the
// macOS virtual key codes the settings store; in an X11 session they are mapped to
// keysyms and watched through XInput2 with a key grab. fn (63) has no X11 key, and
// other sessions have no global keys: the monitor then fails with a Linux text.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::capture::hotkey_x11 {

enum class HotkeyEvent { Pressed, Released, Escape };

struct HotkeyMonitorStatus {
  enum class Kind { Starting, Active, Failed, Stopped };
  Kind kind = Kind::Starting;
  std::string message;
};

struct HotkeyProbeReport {
  std::uint64_t elapsed_ms = 0;
  std::string state;
  std::string detail;
  std::uint64_t keycode = 0;
  bool listen_access = false;
};

// The tap's decision logic over macOS event types (10 key-down, 11 key-up, 12
// modifier change) and modifier flags.
class TapState {
 public:
  TapState(std::uint64_t keycode, std::shared_ptr<std::atomic<bool>> stop)
      : keycode_(keycode), suppress_(keycode != 63), stop_(std::move(stop)) {}
  struct Result {
    std::vector<HotkeyEvent> events;
    bool consumed = false;
  };
  Result handle(int type, std::uint64_t key, std::uint64_t flags);

 private:
  Result release();
  std::uint64_t keycode_;
  bool suppress_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::atomic<bool> pressed_{false};
};

// The X keysym for a macOS key code, or 0.
std::uint64_t keysym_for(std::uint64_t keycode);

void run_event_tap(std::uint64_t keycode, const std::function<void(HotkeyEvent)>& on_event,
                   const std::function<void(const HotkeyMonitorStatus&)>& on_status,
                   std::shared_ptr<std::atomic<bool>> stop);
HotkeyProbeReport probe_hotkey_monitor(std::uint64_t keycode, std::chrono::nanoseconds timeout);
// Once per process: a problem text when key monitoring reads as available but the
// monitor cannot start.
std::optional<std::string> native_hotkey_problem();
// There is no settings pane to open on Linux.
void open_input_monitoring_settings();

}  // namespace orvane::capture::hotkey_x11
