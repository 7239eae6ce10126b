// Key events of both backends turned into actions, and the actions themselves. The
// transitions run with the manager locked on the thread that delivers the event; the
// action always runs afterwards on a thread of its own, without the lock.
#include <pthread.h>

#include <thread>

#include <fmt/format.h>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/capture/hotkey_x11.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_dictation/dictation_control.hpp"
#include "orvane/desktop_recording/capture_gates.hpp"
#include "orvane/desktop_recording/recording_extras.hpp"
#include "orvane/desktop_shortcuts/shortcut_manager.hpp"

namespace orvane::desktop_shortcuts::shortcut_manager {

using desktop_state::QuickThoughtHold;
using desktop_state::shortcut_manager::HoldState;
using desktop_state::shortcut_manager::NativeMonitorState;
using desktop_state::shortcut_manager::ShortcutManager;
using desktop_state::shortcut_manager::ShortcutSlot;

namespace {

using Lock = std::lock_guard<std::mutex>;
using Kind = ShortcutAction::Kind;
namespace dc = commands;

desktop_recording::shortcut_manager::SteadyTime now_of(const ShortcutServices& app) {
  return app.now ? app.now() : std::chrono::steady_clock::now();
}

void notify(const ShortcutServices& app, std::string_view title, std::string_view body) {
  if (app.notify) app.notify(title, body);
}

std::string action_text(ShortcutAction action) {
  switch (action.kind) {
    case Kind::StartHold: return "StartHold";
    case Kind::StartLocked: return "StartLocked";
    case Kind::Lock: return "Lock";
    case Kind::Stop: return fmt::format("Stop {{ discard: {} }}", action.discard);
    case Kind::None: break;
  }
  return "None";
}

void log_shortcut_event(ShortcutSlot slot, std::string_view backend,
                        std::string_view edge, bool active, ShortcutAction action) {
  base::logging::log_step("shortcut_event", "", 0,
                          {{"slot", std::string(slot_key(slot))},
                           {"backend", std::string(backend)},
                           {"edge", std::string(edge)},
                           {"session_active", active},
                           {"recorder_open", desktop_recording::shortcut_manager::hotkeys_suppressed()},
                           {"action", action_text(action)}});
}

void log_line(std::string_view level, std::string_view step, std::optional<std::string> error, nlohmann::json extra) {
  nlohmann::json line = {
      {"ts", base::timefmt::rfc3339_now()}, {"level", std::string(level)}, {"step", std::string(step)}, {"file", ""}};
  if (error) line["error"] = *error;
  line["extra"] = std::move(extra);
  (void)base::logging::append_log(line);
}

// A release whose stop ran while the held dictation was still starting is lost: the start
// clears every stop asked before it was ready. The key's state says whether the hold has
// ended by now, and the stop is asked again.
void stop_if_released(const ShortcutApp& app, ShortcutSlot slot) {
  const bool released = app->manager->with([&](ShortcutManager& manager) {
    const auto* r = manager.find(slot);
    return r != nullptr && r->hold_state == HoldState::Idle;
  });
  if (!released || !app->state) return;
  app->state->dictation_release->set(now_of(*app));
  app->state->dictation_stopping->store(true);
}

void reset_slot(const ShortcutApp& app, ShortcutSlot slot) {
  app->manager->with([&](ShortcutManager& manager) {
    if (auto* r = manager.find(slot)) r->reset_hold();
  });
}

// The transition of one key edge, with the manager locked; the action runs on its own thread.
void on_key_edge(const ShortcutApp& app, ShortcutManager& manager,
                 ShortcutSlot slot, bool press, std::string_view backend,
                 ShortcutAction& action) {
  if (press && slot == ShortcutSlot::Dictation && app->capture_pending_target)
    app->capture_pending_target();
  const bool active = slot_session_active(app, slot);
  const auto now = now_of(*app);
  action = press ? desktop_shortcuts::shortcut_manager::on_press(
                       manager, slot, active, now, desktop_recording::shortcut_manager::hotkeys_suppressed())
                 : desktop_shortcuts::shortcut_manager::on_release(
                       manager, slot, active, now, desktop_recording::shortcut_manager::hotkeys_suppressed());
  log_shortcut_event(slot, backend, press ? "press" : "release", active, action);
}

// The quick-thought slot's key edges go to the program's one quick-thought key handler,
// run on the delivering thread outside the manager's lock (it starts its own hold check).
bool hands_to_quick_thought_key(const ShortcutServices& app, ShortcutSlot slot) {
  return slot == ShortcutSlot::QuickThought && app.quick_thought_key != nullptr;
}

// The hotkey ids of the application state's three accelerators, for the standard
// fallback; a text that does not parse matches nothing.
bool matches(std::uint32_t id, const std::string& accelerator) {
  const auto hotkey = desktop_main::shortcut_manager::parse_hotkey(accelerator);
  return hotkey && hotkey->id == id;
}

}  // namespace

bool spawn(const ShortcutServices& app, std::string_view name, std::function<void()> work) {
  if (app.spawn) return app.spawn(name, std::move(work));
  try {
    std::thread([name = std::string(name), work = std::move(work)] {
      if (!name.empty()) pthread_setname_np(pthread_self(), name.c_str());
      work();
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

bool slot_session_active(const ShortcutApp& app, ShortcutSlot slot) {
  if (!app->state) return false;
  if (slot == ShortcutSlot::Dictation) return app->state->dictation_active->load();
  return app->state->recording_active->load() || app->state->recording_starting->load();
}

bool shortcut_token_current() {
  return !desktop_recording::shortcut_manager::current_shortcut_token ||
         desktop_recording::shortcut_manager::current_shortcut_token->load();
}

void run_with_shortcut_token(desktop_state::Flag token, const ShortcutApp& app,
                             ShortcutSlot slot, ShortcutAction action) {
  const desktop_recording::shortcut_manager::ScopedShortcutToken scoped(std::move(token));
  run_shortcut_action(app, slot, action);
}

std::expected<void, ShortcutError> start_shortcut_capture(const ShortcutApp& app,
                                                          ShortcutSlot slot,
                                                          bool locked) {
  if (desktop_recording::shortcut_manager::hotkeys_suppressed())
    return std::unexpected(ShortcutError::ChoosingShortcut{});
  if (slot == ShortcutSlot::Dictation) {
    if (!app->start_dictation) return std::unexpected(ShortcutError::StartNotSet{slot});
    auto started = app->start_dictation(locked ? desktop_dictation::commands::DictationCaptureStyle::locked
                                               : desktop_dictation::commands::DictationCaptureStyle::hold);
    if (!started) return std::unexpected(std::move(started.error()));
    return {};
  }
  {
    auto& until = desktop_recording::shortcut_manager::shortcut_capture_until();
    const Lock held(until.lock);
    if (until.deadline && std::chrono::steady_clock::now() < *until.deadline)
      return std::unexpected(ShortcutError::ChoosingShortcut{});
    if (!shortcut_token_current()) return std::unexpected(ShortcutError::Replaced{});
    if (app->state) {
      app->state->quick_thought_hold->with([&](QuickThoughtHold& hold) {
        hold.press_kind = locked ? QuickThoughtHold::PressKind::Toggle
                                 : QuickThoughtHold::PressKind::Hold;
        hold.start_instant = now_of(*app);
      });
    }
  }
  if (!app->start_quick_thought) return std::unexpected(ShortcutError::StartNotSet{slot});
  return app->start_quick_thought(locked);
}

void run_shortcut_action(const ShortcutApp& app, ShortcutSlot slot,
                         ShortcutAction action) {
  if (!shortcut_token_current()) return;
  if (action.kind == Kind::Stop) {
    if (!app->state) return;
    auto& state = *app->state;
    if (slot == ShortcutSlot::QuickThought) {
      // The discard is the capture's this key started, and goes back when nothing stopped.
      const std::uint64_t capture = state.quick_thought_hold->with([](QuickThoughtHold& hold) {
        hold.press_kind = QuickThoughtHold::PressKind::Unstarted;
        hold.start_instant.reset();
        return std::exchange(hold.capture, 0);
      });
      const std::uint64_t discard = action.discard ? capture : 0;
      state.discard_capture->ask(discard);
      auto stopped = app->request_recording_stop ? app->request_recording_stop()
                                                 : std::expected<void, ShortcutError>(std::unexpected(
                                                       ShortcutError::Refused{"the shortcut's recording stop is not set"}));
      if (!stopped) {
        state.discard_capture->withdraw(discard);
        std::fputs(fmt::format("[shortcut] stop recording failed: {}\n", stopped.error().text()).c_str(), stderr);
        notify(*app, "Couldn\u2019t stop recording", "Try again from the menu bar.");
      } else if (app->refresh_capture_indicators) {
        app->refresh_capture_indicators();
      }
      return;
    }
    if (action.discard) state.dictation_cancelled->store(true);
    state.dictation_release->set(now_of(*app));
    state.dictation_stopping->store(true);
    return;
  }
  if (action.kind == Kind::None || desktop_recording::shortcut_manager::hotkeys_suppressed()) return;
  if (action.kind == Kind::StartHold) {
    auto started = start_shortcut_capture(app, slot, false);
    if (started) {
      if (slot == ShortcutSlot::Dictation) stop_if_released(app, slot);
      return;
    }
    base::logging::log_step("shortcut_start_failed", "", 0,
                            {{"slot", std::string(desktop_state::shortcut_manager::slot_key(slot))},
                             {"style", "hold"},
                             {"error", started.error().text()}});
    if (!shortcut_token_current()) return;
    reset_slot(app, slot);
    if (shortcut_token_current())
      notify(*app, desktop_state::shortcut_manager::slot_label(slot), started.error().text());
    return;
  }
  if (action.kind == Kind::StartLocked) {
    const bool current = app->manager->with([&](ShortcutManager& manager) {
      if (!shortcut_token_current()) return false;
      desktop_shortcuts::shortcut_manager::mark_locked(manager, slot, now_of(*app));
      return true;
    });
    if (!current) return;
    auto started = start_shortcut_capture(app, slot, true);
    if (started || !shortcut_token_current()) return;
    reset_slot(app, slot);
    notify(*app, desktop_state::shortcut_manager::slot_label(slot), started.error().text());
    return;
  }
  // Lock
  {
    auto& until = desktop_recording::shortcut_manager::shortcut_capture_until();
    const Lock held(until.lock);
    if ((until.deadline && std::chrono::steady_clock::now() < *until.deadline) || !shortcut_token_current()) return;
  }
  if (slot == ShortcutSlot::Dictation) {
    dc::lock_dictation_capture(app);
  } else if (app->state) {
    app->state->quick_thought_hold->with([](QuickThoughtHold& hold) {
      hold.press_kind = QuickThoughtHold::PressKind::Toggle;
    });
  }
}

std::expected<desktop_state::shortcut_manager::HotkeyMonitor, ShortcutError> start_hotkey_monitor(
    std::int64_t keycode, NativeEventCallback on_event, NativeStatusCallback on_status) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread([keycode, stop, on_event = std::move(on_event), on_status = std::move(on_status)] {
      pthread_setname_np(pthread_self(), "hotkey-monitor");  // the name the system's tools show
      namespace hk = capture::hotkey_x11;
      hk::run_event_tap(
          static_cast<std::uint64_t>(keycode),
          [&](hk::HotkeyEvent event) {
            on_event(event == hk::HotkeyEvent::Pressed    ? NativeKeyEvent::Press
                     : event == hk::HotkeyEvent::Released ? NativeKeyEvent::Release
                                                           : NativeKeyEvent::Escape);
          },
          [&](const hk::HotkeyMonitorStatus& s) {
            using K = hk::HotkeyMonitorStatus::Kind;
            using R = HotkeyMonitorReport::Kind;
            on_status({s.kind == K::Starting ? R::Starting
                       : s.kind == K::Active ? R::Active
                       : s.kind == K::Failed ? R::Failed
                                             : R::Stopped,
                       s.message});
          },
          stop);
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(ShortcutError::MonitorNotStarted{e.what()});
  }
  return desktop_state::shortcut_manager::HotkeyMonitor(stop);
}

void on_native_hotkey_event(const ShortcutApp& app, ShortcutSlot slot,
                            std::uint64_t generation, const desktop_state::Flag& token, NativeKeyEvent event) {
  ShortcutAction action;
  bool handed = false;
  const bool known = app->manager->with([&](ShortcutManager& manager) {
    const auto* r = manager.find(slot);
    if (r == nullptr || !r->native || r->generation != generation) return false;
    if (hands_to_quick_thought_key(*app, slot)) {
      handed = event != NativeKeyEvent::Escape;
      return false;
    }
    if (event == NativeKeyEvent::Escape) {
      if (slot != ShortcutSlot::Dictation || !app->state ||
          !app->state->dictation_active->load())
        return false;
      base::logging::log_step("dictation_cancel_request", "", 0, {{"source", "escape"}});
      app->state->dictation_cancelled->store(true);
      app->state->dictation_stopping->store(true);
      return false;
    }
    on_key_edge(app, manager, slot, event == NativeKeyEvent::Press, "native", action);
    return true;
  });
  if (handed) app->quick_thought_key(event == NativeKeyEvent::Press);
  if (!known || action.kind == Kind::None) return;
  spawn(*app, "", [app, token, generation, slot, action] {
    const bool current = app->manager->with([&](ShortcutManager& manager) {
      const auto* r = manager.find(slot);
      return r != nullptr && r->native && r->generation == generation;
    });
    if (current) run_with_shortcut_token(token, app, slot, action);
  });
}

void on_native_monitor_status(const ShortcutApp& app, ShortcutSlot slot,
                              std::uint64_t generation, const HotkeyMonitorReport& report) {
  using R = HotkeyMonitorReport::Kind;
  const bool applied = app->manager->with([&](ShortcutManager& manager) {
    const auto* r = manager.find(slot);
    if (r == nullptr || r->generation != generation) return false;
    if (report.kind == R::Active)
      apply_native_status(manager, slot, generation, NativeMonitorState::Active, {});
    else if (report.kind == R::Failed)
      apply_native_status(manager, slot, generation, NativeMonitorState::Failed,
                          report.message);
    else if (report.kind == R::Stopped)
      apply_native_status(manager, slot, generation, NativeMonitorState::Stopped, {});
    return true;
  });
  if (!applied) return;
  // Linux has no settings pane for key monitoring to open on a failure.
  emit_shortcut_status(app, slot);
}

void emit_shortcut_status(const ShortcutApp& app, ShortcutSlot slot) {
  desktop_state::Shell* shell = app->shell ? app->shell() : nullptr;
  if (shell == nullptr) return;
  const auto out = app->manager->with(
      [&](ShortcutManager& manager) { return slot_status(manager, slot, *app); });
  (void)shell->emit("shortcut:status", status_json(out).dump());
}

void on_standard_shortcut(const ShortcutApp& app, std::uint32_t id, bool pressed) {
  const bool suppressed = desktop_recording::shortcut_manager::hotkeys_suppressed();
  if (suppressed) {
    if (!app->state) return;
    const auto& s = *app->state;
    if (!s.dictation_active->load() && !s.recording_active->load() && !s.recording_starting->load()) return;
  }
  if (is_escape_hotkey(id)) {
    if (pressed) request_dictation_cancel(app, "standard-carbon");
    return;
  }
  if (app->recovery_hotkey && app->recovery_hotkey(id, pressed)) return;
  ShortcutAction action;
  const auto slot = app->manager->with([&](ShortcutManager& manager)
                                           -> std::optional<ShortcutSlot> {
    for (auto& [slot, r] : manager.registrations) {
      if (r.native || r.standard_id != id) continue;
      if (!hands_to_quick_thought_key(*app, slot)) on_key_edge(app, manager, slot, pressed, "standard", action);
      return slot;
    }
    return std::nullopt;
  });
  if (slot && hands_to_quick_thought_key(*app, *slot)) {
    app->quick_thought_key(pressed);
    return;
  }
  if (slot) {
    if (action.kind != Kind::None)
      (void)spawn(*app, "pellum-standard-action", [app, slot = *slot, action] { run_shortcut_action(app, slot, action); });
    return;
  }
  if (!app->state) return;
  const auto& s = *app->state;
  if (matches(id, s.dictation_shortcut->get())) {
    on_dictation_shortcut(app, !pressed);
  } else if (matches(id, s.live_shortcut->get())) {
    if (app->live_transcript_shortcut) app->live_transcript_shortcut(!pressed);
  } else if (matches(id, s.palette_shortcut->get())) {
    if (pressed && !suppressed && s.palette_shortcut_enabled->load() && app->toggle_palette) app->toggle_palette();
  } else if (app->recording_shortcut) {
    app->recording_shortcut(!pressed);
  }
}

void on_dictation_shortcut(const ShortcutApp& app, bool released) {
  if (desktop_recording::shortcut_manager::hotkeys_suppressed() || released || !app->state ||
      !app->state->dictation_shortcut_enabled->load())
    return;
  auto& state = *app->state;
  if (app->capture_pending_target) app->capture_pending_target();
  const std::string shortcut = state.dictation_shortcut->get();
  log_line("info", "dictation_shortcut_event", std::nullopt, {{"shortcut", shortcut}, {"state", "pressed"}});
  if (state.dictation_active->load()) {
    log_line("info", "dictation_shortcut_action", std::nullopt, {{"shortcut", shortcut}, {"action", "stop"}});
    state.dictation_release->set(now_of(*app));
    state.dictation_stopping->store(true);
    return;
  }
  auto started = app->start_dictation
                     ? app->start_dictation(std::nullopt)
                     : std::expected<std::string, ShortcutError>(std::unexpected(
                           ShortcutError::StartNotSet{ShortcutSlot::Dictation}));
  if (started) {
    log_line("info", "dictation_shortcut_action", std::nullopt, {{"shortcut", shortcut}, {"action", "start"}});
    return;
  }
  log_line("error", "dictation_shortcut_action", started.error().text(),
           {{"shortcut", shortcut}, {"action", "start_failed"}});
  notify(*app, "Dictation", started.error().text());
}

}  // namespace orvane::desktop_shortcuts::shortcut_manager

namespace orvane::desktop_shortcuts::commands {

void lock_dictation_capture(const shortcut_manager::ShortcutApp& app) {
  if (!app->state) return;
  auto& state = *app->state;
  state.dictation_phase->set(static_cast<std::uint8_t>(desktop_dictation::commands::DictationCaptureStyle::locked));
  const auto phase = state.dictation_overlay_state->get().state;
  desktop_dictation::commands::set_dictation_phase(app->shell ? app->shell() : nullptr, state, phase);
}

}  // namespace orvane::desktop_shortcuts::commands
