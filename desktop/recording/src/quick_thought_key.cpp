// The quick-thought key: the press and release handler with its hold check, and the
// chord reader over X11's raw key events and the server's modifier state.
#include "orvane/desktop_recording/quick_thought_key.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>

#include "orvane/base/logging.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/desktop_main/main_window.hpp"
#include "orvane/desktop_main/shortcut_accelerators.hpp"
#include "orvane/desktop_state/shortcut_registry.hpp"
#include "orvane/desktop_recording/recording_stop.hpp"

namespace orvane::desktop_recording::commands {

using desktop_state::QuickThoughtHold;

namespace {

using KeyClock = std::chrono::steady_clock;
using Kind = QuickThoughtHold::PressKind;

void err(const std::string& line) { std::fputs((line + "\n").c_str(), stderr); }

KeyClock::time_point now(const QuickThoughtKeyServices& s) { return s.now ? s.now() : KeyClock::now(); }

bool recording_elsewhere(const QuickThoughtKeyServices& s) {
  return s.recording_elsewhere ? s.recording_elsewhere() : desktop_main::commands::live_recording_owner();
}

void notify(const QuickThoughtKeyServices& s, std::string_view title, std::string_view body) {
  if (s.notify) s.notify(title, body);
}

// What a press is, by the key's one clock: a tap when let go sooner than the hold delay
// after it went down, else a hold. A clock that went backwards counts as a tap.
bool tap_at(std::optional<KeyClock::time_point> press, KeyClock::time_point at) {
  return !press || at < *press || at - *press < quick_thought_hold_delay;
}

void after_hold_delay(const QuickThoughtKeyServices& s, std::function<void()> check) {
  if (s.after_hold_delay) {
    s.after_hold_delay(std::move(check));
    return;
  }
  try {
    std::thread([check = std::move(check)] {
      std::this_thread::sleep_for(quick_thought_hold_delay);
      check();
    }).detach();
  } catch (const std::system_error& e) {
    err(fmt::format("[shortcut] quick-thought hold check not started: {}", e.what()));
  }
}

void let_go_before_its_start() {
  err("[shortcut] quick thought hold let go before its recording began: nothing was recorded");
}

// A start the blocker or a gate refused is said where the user looks: a notice titled
// with the key's slot whose body is the reason (and, for a hold, the step log's line).
void start(desktop_state::AppState& state, Kind kind, const QuickThoughtKeyServices& s,
           std::optional<std::uint64_t> press = std::nullopt) {
  auto started = start_quick_thought_from_hotkey(state, kind, now(s), s.start, press);
  if (started) return;
  if (std::holds_alternative<RecordingError::KeyLetGo>(started.error().value)) return;  // the release said so
  const std::string why = started.error().text();
  err(fmt::format("[shortcut] quick thought not started: {}", why));
  namespace sm = desktop_state::shortcut_manager;
  if (kind == Kind::Hold)
    base::logging::log_step("shortcut_start_failed", "", 0,
                            {{"slot", std::string(sm::slot_key(sm::ShortcutSlot::QuickThought))},
                             {"style", "hold"},
                             {"error", why}});
  notify(s, sm::slot_label(sm::ShortcutSlot::QuickThought), why);
}

// The stop, and with it the discard of `discard` (0: none): a stop that finds nothing to
// stop takes its discard back, so the capture it was for, should it still begin, is kept.
// A recording the key did not start (a meeting, one from the tray or a terminal) is told
// stopped by the key, so the user knows what ended it.
void stop(desktop_state::AppState& state, const QuickThoughtKeyServices& s, std::uint64_t discard, bool not_the_keys) {
  // Asked before the stop, so the recording thread sees it when it finishes.
  state.discard_capture->ask(discard);
  std::expected<void, desktop_state::commands::StopError> stopped;
  if (!s.request_stop) {
    stopped = stop_recording_now(state, {nullptr, s.start.refresh_capture_indicators});
  } else if (stopped = s.request_stop(); stopped && s.start.refresh_capture_indicators) {
    s.start.refresh_capture_indicators();
  }
  if (stopped) {
    if (not_the_keys)
      notify(s, "Recording stopped",
             fmt::format("The quick-thought key ({}) stopped it. Pellum is saving the recording.",
                         desktop_main::shortcut_manager::shortcut_display_text(state.global_hotkey_shortcut->get())));
    return;
  }
  state.discard_capture->withdraw(discard);
  err(fmt::format("[shortcut] stop recording failed: {}", stopped.error().text()));
  notify(s, "Couldn\u2019t stop recording", "Try again from the tray menu.");
}

// The thread the press started, once the hold delay has passed: the press is a hold by
// the key's clock, still down, and nothing records, so its quick thought starts. What is
// being transcribed meanwhile is no capture and never holds it back.
void hold_check(desktop_state::AppState& state, std::uint64_t generation, const QuickThoughtKeyServices& s) {
  enum class Next : std::uint8_t { Nothing, Later, Start };
  const Next next = state.quick_thought_hold->with([&](QuickThoughtHold& hold) {
    if (!hold.held || hold.generation != generation || hold.press_kind != Kind::Unstarted) return Next::Nothing;
    if (tap_at(hold.press_instant, now(s))) return Next::Later;
    hold.hold_checked = true;
    if (state.recording_active->load() || recording_elsewhere(s)) return Next::Nothing;
    return Next::Start;
  });
  if (next == Next::Later) after_hold_delay(s, [&state, generation, s] { hold_check(state, generation, s); });
  if (next == Next::Start) start(state, Kind::Hold, s, generation);
}

void pressed(desktop_state::AppState& state, const QuickThoughtKeyServices& s) {
  const auto generation =
      state.quick_thought_hold->with([&](QuickThoughtHold& hold) -> std::optional<std::uint64_t> {
        if (hold.held) return std::nullopt;  // a repeated press
        hold.held = true;
        hold.hold_checked = false;
        hold.press_instant = now(s);
        return ++hold.generation;
      });
  if (!generation) return;
  after_hold_delay(s, [&state, g = *generation, s] { hold_check(state, g, s); });
}

void released(desktop_state::AppState& state, const QuickThoughtKeyServices& s) {
  struct Release {
    bool tap = false;
    Kind kind = Kind::Unstarted;
    std::uint64_t capture = 0;
    bool quick_hold = false;
    bool before_capture = false;
    bool hold_checked = false;
  };
  // Read and decided under the hold check's lock and by its clock: whichever comes
  // first, the other sees what it made of the press.
  const Release r = state.quick_thought_hold->with([&](QuickThoughtHold& hold) {
    const KeyClock::time_point at = now(s);
    hold.held = false;
    Release r{tap_at(std::exchange(hold.press_instant, std::nullopt), at), hold.press_kind, hold.capture};
    r.hold_checked = hold.hold_checked;
    if (r.kind == Kind::Unstarted) return r;
    // Only a hold let go within its first moments is thrown away, and only the capture
    // that hold started: a tap that stops a tapped quick thought keeps it, however short.
    r.quick_hold = r.kind == Kind::Hold && hold.start_instant && at >= *hold.start_instant &&
                   at - *hold.start_instant < quick_thought_discard_within;
    // Before its capture began a stop would be cleared by that beginning: the capture
    // takes it as it begins.
    r.before_capture = hold.capture != 0 && !hold.capturing;
    hold.press_kind = Kind::Unstarted;
    hold.start_instant.reset();
    if (r.before_capture) {
      hold.stop_at_start = true;
      hold.discard_at_start = r.quick_hold;
    } else {
      hold.capture = 0;
    }
    return r;
  });
  if (r.kind == Kind::Unstarted) {
    if (!r.tap) {
      // A hold its check never took (it comes late on a busy machine) started nothing.
      if (!r.hold_checked && !state.recording_active->load()) let_go_before_its_start();
    } else if (state.recording_active->load() || recording_elsewhere(s)) {
      // One whose stop was asked already is ending: nothing is left for the tap to stop.
      if (!state.recording_active->load() || !state.recording_stop_requested->load()) stop(state, s, 0, true);
    } else {
      start(state, Kind::Toggle, s);
    }
    return;
  }
  if (!r.before_capture) stop(state, s, r.quick_hold ? r.capture : 0, false);
}

// ---- The chord ----

std::optional<std::uint64_t> key_keysym(std::string_view token) {
  if (token.size() == 1) {
    const char c = token[0];
    if (c >= 'a' && c <= 'z') return static_cast<std::uint64_t>(c);
    if (c >= '0' && c <= '9') return static_cast<std::uint64_t>(c);
    return std::nullopt;
  }
  if (token == "space") return 0x20;
  if (token.size() >= 2 && token.size() <= 3 && token[0] == 'f') {
    int n = 0;
    for (char c : token.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (n >= 1 && n <= 12) return 0xffbe + static_cast<std::uint64_t>(n - 1);
  }
  return std::nullopt;
}

// Letters arrive as either case, whatever the Shift state.
std::uint64_t folded(std::uint64_t keysym) { return keysym >= 'A' && keysym <= 'Z' ? keysym + 32 : keysym; }

}  // namespace

void on_quick_thought_key(desktop_state::AppState& state, KeyEvent event, const QuickThoughtKeyServices& s) {
  if ((s.hotkeys_suppressed && s.hotkeys_suppressed()) || !state.global_hotkey_enabled->load()) return;
  if (event == KeyEvent::Pressed) {
    pressed(state, s);
  } else {
    released(state, s);
  }
}

std::optional<QuickThoughtChord> QuickThoughtChord::parse(std::string_view accelerator) {
  QuickThoughtChord chord;
  bool have_key = false;
  std::size_t begin = 0;
  while (begin <= accelerator.size()) {
    const std::size_t plus = std::min(accelerator.find('+', begin), accelerator.size());
    const std::string token = base::text::ascii_lower(base::text::trim(accelerator.substr(begin, plus - begin)));
    begin = plus + 1;
    if (token == "cmdorctrl" || token == "commandorcontrol" || token == "cmd" || token == "command" ||
        token == "ctrl" || token == "control") {
      chord.wanted_.control = true;
    } else if (token == "shift") {
      chord.wanted_.shift = true;
    } else if (token == "alt" || token == "option") {
      chord.wanted_.alt = true;
    } else if (token == "super" || token == "meta") {
      chord.wanted_.super = true;
    } else if (auto keysym = key_keysym(token); keysym && !have_key) {
      chord.keysym_ = *keysym;
      have_key = true;
    } else {
      return std::nullopt;
    }
  }
  if (!have_key) return std::nullopt;
  return chord;
}

std::optional<KeyEvent> QuickThoughtChord::feed(const platform::x11::RawKey& key) {
  if (folded(key.keysym) != keysym_) return std::nullopt;
  if (!key.press) {
    if (!pressed_) return std::nullopt;
    pressed_ = false;
    return KeyEvent::Released;
  }
  // The server's state for this very press: a modifier let go while another client held
  // a grab (the palette's own chord) must not linger into a plain key.
  namespace x = platform::x11;
  const Modifiers held{(key.modifiers & x::modifier_control) != 0, (key.modifiers & x::modifier_shift) != 0,
                       (key.modifiers & x::modifier_alt) != 0, (key.modifiers & x::modifier_super) != 0};
  if (key.repeat || pressed_ || held != wanted_) return std::nullopt;
  pressed_ = true;
  return KeyEvent::Pressed;
}

}  // namespace orvane::desktop_recording::commands
