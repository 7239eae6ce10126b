// The registry of the two global shortcuts the application owns itself (dictation and
// quick thought): per slot the registered accelerator, its backend ("standard": an X
// key grab through the window shell; "native": the core's key monitor for the bare
// keys CapsLock and the < > key), the key's hold/tap state, and the last failure or
// notice. Only records and the registry's own bookkeeping live here; registration,
// events and actions are in shortcut_manager.hpp.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/desktop_state/shortcut_name_error.hpp"

namespace orvane::desktop_state::shortcut_manager {

using SteadyTime = std::chrono::steady_clock::time_point;

enum class ShortcutSlot : std::uint8_t { QuickThought = 0, Dictation = 1 };
// "quick_thought", "dictation".
std::string_view slot_key(ShortcutSlot slot);
// "Quick Thought", "Dictation".
std::string_view slot_label(ShortcutSlot slot);
// "record a quick thought", "dictate".
std::string_view slot_action_word(ShortcutSlot slot);

struct ShortcutSpec {
  std::string shortcut;
  std::int64_t keycode = -1;
  bool operator==(const ShortcutSpec&) const = default;
};

// The keycodes the native backend serves (the settings keep macOS's numbers): 10 the ISO
// key left of Z, 57 Caps Lock, 63 fn.
bool is_native_keycode(std::int64_t keycode);

enum class NativeMonitorState : std::uint8_t { Stopped = 0, Starting = 1, Active = 2, Failed = 3 };
enum class HoldState : std::uint8_t { Holding = 0, Locked = 1, Idle = 2 };
enum class ActivationMode : std::uint8_t { HoldOrTap = 0, Hold = 1, Toggle = 2 };

// "hold_or_tap", "hold", "toggle"; exact and case-sensitive, else `UnknownActivationMode`.
std::expected<ActivationMode, ShortcutNameError> parse_activation_mode(std::string_view text);
std::string_view activation_mode_text(ActivationMode mode);
// The configured mode: "toggle" and "hold" as written, anything else hold-or-tap.
ActivationMode configured_activation_mode(std::string_view text);

// A running native key monitor: its stop flag. Dropping the handle sets the flag; the
// thread, detached, ends at its next look at it.
class HotkeyMonitor {
 public:
  HotkeyMonitor() = default;
  explicit HotkeyMonitor(std::shared_ptr<std::atomic<bool>> stop) : stop_(std::move(stop)) {}
  HotkeyMonitor(HotkeyMonitor&& other) noexcept : stop_(std::move(other.stop_)) {}
  HotkeyMonitor& operator=(HotkeyMonitor&& other) noexcept {
    if (this != &other) {
      stop();
      stop_ = std::move(other.stop_);
    }
    return *this;
  }
  HotkeyMonitor(const HotkeyMonitor&) = delete;
  HotkeyMonitor& operator=(const HotkeyMonitor&) = delete;
  ~HotkeyMonitor() { stop(); }
  void stop() {
    if (stop_) stop_->store(true);
  }
  const std::shared_ptr<std::atomic<bool>>& flag() const { return stop_; }

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
};

struct ShortcutRegistration {
  ShortcutSlot slot = ShortcutSlot::Dictation;
  std::string shortcut{};
  std::optional<std::uint32_t> standard_id{};
  std::optional<SteadyTime> press_time{};
  std::optional<SteadyTime> started_at{};
  bool pressed = false;
  bool release_consumed = false;
  ActivationMode mode = ActivationMode::HoldOrTap;
  HoldState hold_state = HoldState::Idle;
  std::int64_t keycode = -1;
  std::optional<HotkeyMonitor> native_monitor{};
  // True while the registration stands and its monitor runs; only ever switched off.
  std::shared_ptr<std::atomic<bool>> token{};
  std::uint64_t generation = 0;
  bool native = false;
  NativeMonitorState native_state = NativeMonitorState::Stopped;

  // Forgets the key's press and hold.
  void reset_hold();
};

struct ShortcutStatus {
  std::string slot;
  bool enabled = false;
  bool pending = false;
  std::string shortcut;
  std::int64_t keycode = -1;
  std::string backend = "standard";
  bool needs_permission = false;
  std::string message;
  bool operator==(const ShortcutStatus&) const = default;
};

// The managed registry, behind one lock (`Guarded<ShortcutManager>`, managed as
// "shortcuts"). Lock order: this lock before `shortcut_capture_until`.
struct ShortcutManager {
  std::map<ShortcutSlot, ShortcutRegistration> registrations;
  std::map<ShortcutSlot, std::string> messages;
  std::uint64_t generation = 0;

  ShortcutRegistration* find(ShortcutSlot slot);
  // Every registration back to idle, as choosing a shortcut or a new mode asks.
  void reset_hold_states();
};

}  // namespace orvane::desktop_state::shortcut_manager

namespace orvane::desktop_state {
using shortcut_manager::ShortcutManager;
}
