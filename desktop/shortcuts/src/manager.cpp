// The shortcut registry: slot names, status, native monitor reports, registration with
// its readiness wait, changes with rollback, and the hold-or-tap transitions.
#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <variant>

#include <fmt/format.h>

#include "orvane/config/config.hpp"
#include "orvane/desktop_recording/capture_gates.hpp"
#include "orvane/desktop_recording/recording_extras.hpp"
#include "orvane/desktop_shortcuts/shortcut_manager.hpp"

namespace orvane::desktop_shortcuts::shortcut_manager {

using desktop_main::shortcut_manager::ConflictEntry;
using desktop_state::shortcut_manager::ActivationMode;
using desktop_state::shortcut_manager::HoldState;
using desktop_state::shortcut_manager::NativeMonitorState;
using desktop_state::shortcut_manager::ShortcutManager;
using desktop_state::shortcut_manager::ShortcutRegistration;
using desktop_state::shortcut_manager::ShortcutSlot;
using desktop_state::shortcut_manager::ShortcutSpec;
using desktop_state::shortcut_manager::ShortcutStatus;

namespace {

using Lock = std::lock_guard<std::mutex>;

std::optional<std::string> session_problem(const ShortcutServices& app) {
  return app.session_problem ? app.session_problem() : std::nullopt;
}

// The shortcut as the user reads it ("Ctrl+Shift+Space"), never the stored accelerator.
std::string shown(std::string_view shortcut) { return desktop_main::shortcut_manager::shortcut_display_text(shortcut); }

std::string active_line(const ShortcutRegistration& r) {
  return fmt::format("Active. Hold {} to {}, or tap to lock and tap again to stop.", shown(r.shortcut),
                     desktop_state::shortcut_manager::slot_action_word(r.slot));
}

// The configured shortcut of a slot without a registration.
ShortcutSpec configured_spec(ShortcutSlot slot,
                                                              const config::Config& config) {
  if (slot == ShortcutSlot::QuickThought) {
    const auto& text = config.global_hotkey.shortcut;
    return {text.empty() ? "CmdOrCtrl+Shift+M" : text, -1};
  }
  const auto& d = config.dictation;
  if (d.hotkey_enabled) {
    const std::string name = d.hotkey_keycode == 10 ? "IntlBackslash" : d.hotkey_keycode == 63 ? "fn" : "CapsLock";
    return {name, d.hotkey_keycode};
  }
  if (d.shortcut.empty()) return {"CmdOrCtrl+Shift+Space", -1};
  if (d.shortcut == "fn") return {"fn", 63};
  if (d.shortcut == "CapsLock") return {"CapsLock", 57};
  if (d.shortcut == "IntlBackslash") return {"IntlBackslash", 10};
  return {d.shortcut, -1};
}

ActivationMode mode_for(ShortcutSlot slot,
                                                         const ShortcutServices& app) {
  if (slot == ShortcutSlot::QuickThought || !app.settings)
    return ActivationMode::HoldOrTap;
  return desktop_state::shortcut_manager::configured_activation_mode(app.settings->load().dictation.activation_mode);
}

std::optional<ShortcutSpec> current_spec(
    ShortcutManager& manager, ShortcutSlot slot) {
  const auto* r = manager.find(slot);
  if (r == nullptr) return std::nullopt;
  return ShortcutSpec{r->shortcut, r->keycode};
}

void switch_off(const std::shared_ptr<std::atomic<bool>>& token) {
  if (token) token->store(false);
}

// The quick-thought key's switch and text in the application state follow its slot's
// registration, whichever page changed it: the main window's settings read them, and the
// key's handler acts only while the switch is on. `text`: the shortcut saved off.
void mirror_quick_thought(const ShortcutManager& manager, ShortcutSlot slot, const ShortcutServices& app,
                          std::optional<std::string> text = std::nullopt) {
  if (slot != ShortcutSlot::QuickThought || !app.state) return;
  const auto at = manager.registrations.find(slot);
  const bool held = at != manager.registrations.end();
  app.state->global_hotkey_enabled->store(held);
  if (held) app.state->global_hotkey_shortcut->set(at->second.shortcut);
  else if (text && !text->empty()) app.state->global_hotkey_shortcut->set(*text);
}

}  // namespace

// ---- Names ----

std::expected<ShortcutSlot, ShortcutError> parse_slot(std::string_view text) {
  if (text == "dictation") return ShortcutSlot::Dictation;
  if (text == "quick_thought") return ShortcutSlot::QuickThought;
  return std::unexpected(ShortcutError::UnknownSlot{std::string(text)});
}

// ---- The registry ----

ShortcutStatus status(const ShortcutManager& manager,
                                                       ShortcutSlot slot,
                                                       const config::Config& config,
                                                       std::optional<std::string> problem) {
  ShortcutStatus out;
  out.slot = std::string(slot_key(slot));
  const auto stored = manager.messages.find(slot);
  const std::optional<std::string> message =
      stored == manager.messages.end() ? std::nullopt : std::optional<std::string>(stored->second);
  const auto at = manager.registrations.find(slot);
  if (at == manager.registrations.end()) {
    const auto spec = configured_spec(slot, config);
    out.shortcut = spec.shortcut;
    out.keycode = spec.keycode;
    out.backend = desktop_state::shortcut_manager::is_native_keycode(spec.keycode) ? "native" : "standard";
    out.message = message ? *message : problem ? *problem : "Off.";
    return out;
  }
  const auto& r = at->second;
  out.shortcut = r.shortcut;
  out.keycode = r.keycode;
  if (!r.native) {
    out.enabled = true;
    out.message = message ? *message : active_line(r);
    return out;
  }
  out.backend = "native";
  out.enabled = r.native_state == NativeMonitorState::Active;
  out.pending = r.native_state == NativeMonitorState::Starting;
  out.needs_permission = problem.has_value();
  if (message) out.message = *message;
  else if (out.pending) out.message = fmt::format("Starting {}...", shown(r.shortcut));
  else if (!problem && out.enabled) out.message = active_line(r);
  else if (!problem) out.message = "Off.";
  else out.message = *problem;
  if (!problem && !out.enabled) out.needs_permission = false;
  return out;
}

json::Json status_json(const ShortcutStatus& s) {
  json::Json out = json::Json::object();
  out["slot"] = s.slot;
  out["enabled"] = s.enabled;
  out["pending"] = s.pending;
  out["shortcut"] = s.shortcut;
  out["keycode"] = s.keycode;
  out["backend"] = s.backend;
  out["needsPermission"] = s.needs_permission;
  out["message"] = s.message;
  return out;
}

ShortcutStatus slot_status(
    const ShortcutManager& manager, ShortcutSlot slot,
    const ShortcutServices& app) {
  const auto config = app.settings ? app.settings->load() : config::Config{};
  return status(manager, slot, config, session_problem(app));
}

void apply_native_status(ShortcutManager& manager,
                         ShortcutSlot slot, std::uint64_t generation,
                         NativeMonitorState state,
                         std::optional<std::string> message) {
  auto* r = manager.find(slot);
  if (r == nullptr || r->generation != generation) return;
  // A monitor that stopped or failed stays so: its "active" report can reach the lock
  // after a later stop did.
  if (state == NativeMonitorState::Active &&
      (r->native_state == NativeMonitorState::Stopped ||
       r->native_state == NativeMonitorState::Failed))
    return;
  r->native_state = state;
  if (state == NativeMonitorState::Stopped ||
      state == NativeMonitorState::Failed) {
    const Lock held(desktop_recording::shortcut_manager::shortcut_capture_until().lock);
    switch_off(r->token);
    if (state == NativeMonitorState::Failed) r->native_monitor.reset();
  }
  if (message) manager.messages[slot] = std::move(*message);
  else manager.messages.erase(slot);
}

// ---- Registration ----

std::expected<void, ShortcutError> unregister(ShortcutManager& manager,
                                              ShortcutSlot slot,
                                              const ShortcutApp& app) {
  auto* r = manager.find(slot);
  if (r == nullptr) return {};
  if (!r->native && r->standard_id && app->unregister_hotkey) {
    if (auto gone = app->unregister_hotkey(*r->standard_id); !gone)
      return std::unexpected(ShortcutError::NotUnregistered{gone.error().text()});
  }
  switch_off(r->token);
  manager.registrations.erase(slot);  // the monitor's handle stops it
  manager.messages.erase(slot);
  return {};
}

std::expected<void, ShortcutError> suspend(ShortcutManager& manager,
                                           ShortcutSlot slot, const ShortcutApp& app) {
  const Lock held(desktop_recording::shortcut_manager::shortcut_capture_until().lock);
  auto gone = unregister(manager, slot, app);
  mirror_quick_thought(manager, slot, *app);
  return gone;
}

std::vector<ConflictEntry> conflict_entries(
    const ShortcutManager& manager) {
  std::vector<ConflictEntry> out;
  for (const auto& [slot, r] : manager.registrations)
    out.push_back({r.shortcut, std::string(slot_key(slot)), std::string(slot_label(slot)), r.keycode});
  return out;
}

std::vector<ConflictEntry> experience_shortcut_entries(const config::Config& config) {
  const auto& e = config.dictation.experience;
  std::vector<ConflictEntry> out;
  if (e.paste_last_enabled) out.push_back({e.paste_last_shortcut, "dictation_paste_last", "Paste last dictation", -1});
  if (e.history_shortcut_enabled) out.push_back({e.history_shortcut, "dictation_history", "Recent dictations", -1});
  return out;
}

std::vector<ConflictEntry> watched_key_entries(const config::Config& config) {
  const auto& key = config.voice_live.command_rewrite_shortcut;
  if (!key || key->empty()) return {};
  return {{*key, "selected_text_command", "the selected-text command", -1}};
}

std::optional<std::string> validate(const ShortcutManager& manager,
                                    ShortcutSlot slot,
                                    const ShortcutSpec& spec,
                                    const std::vector<ConflictEntry>& extras,
                                    bool allow_system) {
  if (!desktop_state::shortcut_manager::is_native_keycode(spec.keycode)) {
    if (auto refused = desktop_main::shortcut_manager::check_standard_keys(spec.shortcut)) return refused;
  }
  auto entries = conflict_entries(manager);
  entries.insert(entries.end(), extras.begin(), extras.end());
  return desktop_main::shortcut_manager::check_conflicts(slot_key(slot), spec.shortcut, spec.keycode, entries,
                                                         allow_system);
}

// The first decisive report of a new monitor, handed to the registration waiting for it.
struct Readiness {
  std::mutex mutex;
  std::condition_variable changed;
  // true: ready; false: not ready; text: failed.
  std::optional<std::variant<bool, std::string>> report;
};

bool relay_native_readiness(const std::shared_ptr<Readiness>& channel, const HotkeyMonitorReport& report) {
  using Kind = HotkeyMonitorReport::Kind;
  if (report.kind == Kind::Starting) return false;
  const Lock held(channel->mutex);
  if (!channel->report) {
    if (report.kind == Kind::Active) channel->report = true;
    else if (report.kind == Kind::Failed) channel->report = report.message;
    else channel->report = false;
    channel->changed.notify_all();
  }
  return true;
}

namespace {

std::expected<void, ShortcutError> register_native(ShortcutManager& manager,
                                                   ShortcutSlot slot,
                                                   const ShortcutSpec& spec,
                                                   const ShortcutApp& app) {
  const std::uint64_t generation = ++manager.generation;
  ShortcutRegistration r;
  r.slot = slot;
  r.shortcut = spec.shortcut;
  r.keycode = spec.keycode;
  r.native = true;
  r.native_state = NativeMonitorState::Starting;
  r.mode = mode_for(slot, *app);
  r.generation = generation;
  r.token = std::make_shared<std::atomic<bool>>(true);
  const desktop_state::Flag token = r.token;
  manager.registrations[slot] = std::move(r);
  manager.messages.erase(slot);

  auto channel = std::make_shared<Readiness>();
  NativeEventCallback on_event = [app, slot, generation, token](NativeKeyEvent event) {
    on_native_hotkey_event(app, slot, generation, token, event);
  };
  NativeStatusCallback on_status = [app, slot, generation, channel](const HotkeyMonitorReport& report) {
    if (relay_native_readiness(channel, report)) on_native_monitor_status(app, slot, generation, report);
  };
  auto started = app->start_monitor ? app->start_monitor(spec.keycode, std::move(on_event), std::move(on_status))
                                    : start_hotkey_monitor(spec.keycode, std::move(on_event), std::move(on_status));
  if (!started) return std::unexpected(started.error());
  desktop_state::shortcut_manager::HotkeyMonitor monitor = std::move(*started);

  std::optional<std::variant<bool, std::string>> report;
  {
    std::unique_lock lock(channel->mutex);
    channel->changed.wait_until(lock, std::chrono::steady_clock::now() + app->native_ready_wait,
                                [&] { return channel->report.has_value(); });
    report = channel->report;
  }
  if (report && std::holds_alternative<bool>(*report) && std::get<bool>(*report)) {
    auto* now = manager.find(slot);
    if (now != nullptr && now->generation == generation) {
      now->native_state = NativeMonitorState::Active;
      now->native_monitor = std::move(monitor);
    }
    return {};
  }
  monitor.stop();
  if (report && std::holds_alternative<std::string>(*report))
    return std::unexpected(ShortcutError::MonitorFailed{std::get<std::string>(*report)});
  return std::unexpected(ShortcutError::NotReady{});
}

std::expected<void, ShortcutError> register_standard(ShortcutManager& manager,
                                                     ShortcutSlot slot,
                                                     const ShortcutSpec& spec,
                                                     const ShortcutApp& app) {
  auto hotkey = desktop_main::shortcut_manager::parse_hotkey(spec.shortcut);
  if (!hotkey) return std::unexpected(ShortcutError::InvalidFormat{spec.shortcut, hotkey.error().text()});
  auto registered = app->register_hotkey ? app->register_hotkey(*hotkey)
                                         : std::expected<std::uint32_t, ShortcutError>(std::unexpected(
                                               ShortcutError::Refused{"the key grab service is not set"}));
  if (!registered) {
    ShortcutError refused = ShortcutError::NotRegistered{spec.shortcut, registered.error().text()};
    manager.messages[slot] = refused.text();
    return std::unexpected(std::move(refused));
  }
  manager.messages.erase(slot);
  ShortcutRegistration r;
  r.slot = slot;
  r.shortcut = spec.shortcut;
  r.standard_id = *registered;
  r.mode = mode_for(slot, *app);
  r.keycode = spec.keycode;
  manager.registrations[slot] = std::move(r);
  return {};
}

}  // namespace

std::expected<void, ShortcutError> register_shortcut(
    ShortcutManager& manager, ShortcutSlot slot,
    const std::optional<ShortcutSpec>& spec, const ShortcutApp& app) {
  if (!spec) return unregister(manager, slot, app);
  if (auto* r = manager.find(slot); r != nullptr && r->shortcut == spec->shortcut && r->keycode == spec->keycode) {
    if (!r->native || r->native_state == NativeMonitorState::Active) return {};
  }
  if (auto problem = session_problem(*app)) return std::unexpected(ShortcutError::SessionProblem{*problem});
  if (auto gone = unregister(manager, slot, app); !gone) return gone;
  if (desktop_state::shortcut_manager::is_native_keycode(spec->keycode))
    return register_native(manager, slot, *spec, app);
  return register_standard(manager, slot, *spec, app);
}

namespace {

void apply_spec(config::Config& config, ShortcutSlot slot, bool enabled,
                const ShortcutSpec& spec) {
  if (slot == ShortcutSlot::QuickThought) {
    config.global_hotkey.shortcut_enabled = enabled;
    if (!spec.shortcut.empty()) config.global_hotkey.shortcut = spec.shortcut;
    return;
  }
  auto& d = config.dictation;
  d.shortcut_enabled = enabled;
  d.hotkey_enabled = enabled && desktop_state::shortcut_manager::is_native_keycode(spec.keycode);
  if (!spec.shortcut.empty()) {
    d.shortcut = spec.shortcut;
    if (desktop_state::shortcut_manager::is_native_keycode(spec.keycode)) d.hotkey_keycode = spec.keycode;
  }
}

void switch_setting_off(config::Config& config, ShortcutSlot slot) {
  if (slot == ShortcutSlot::QuickThought)
    config.global_hotkey.shortcut_enabled = false;
  else config.dictation.shortcut_enabled = false;
}

std::optional<ShortcutError> save(const config::Config& config, const std::filesystem::path& path) {
  if (auto saved = config.save_to(path); !saved) return ShortcutError::SettingsNotSaved{std::move(saved.error())};
  return std::nullopt;
}

// The keys the program holds outside the manager's registrations.
std::vector<ConflictEntry> held_elsewhere(const config::Config& config) {
  auto entries = experience_shortcut_entries(config);
  std::ranges::move(watched_key_entries(config), std::back_inserter(entries));
  return entries;
}

bool capture_runs(const desktop_state::AppState& state) {
  return state.recording_active->load() || state.recording_starting->load() || state.dictation_active->load() ||
         state.live_transcript_active->load() || state.voice_session_active->load();
}

}  // namespace

std::expected<ShortcutStatus, ShortcutError> set_shortcut(
    ShortcutManager& manager, ShortcutSlot slot,
    bool enabled, const ShortcutSpec& spec, bool allow_system,
    const ShortcutApp& app) {
  const auto settings = app->settings ? app->settings : desktop_state::Settings::program();
  const std::filesystem::path path = settings->path();
  // Strict: a file that does not load is refused, never saved back as the defaults.
  auto loaded = settings->load_strict();
  if (!loaded) return std::unexpected(ShortcutError::SettingsNotRead{std::move(loaded.error())});
  if (enabled) {
    if (auto refused = validate(manager, slot, spec, held_elsewhere(*loaded), allow_system))
      return std::unexpected(ShortcutError::KeysRefused{*refused});
  }
  if (enabled) {
    if (auto problem = session_problem(*app)) return std::unexpected(ShortcutError::SessionProblem{*problem});
  }
  const Lock held(desktop_recording::shortcut_manager::shortcut_capture_until().lock);
  if (app->state && capture_runs(*app->state)) return std::unexpected(ShortcutError::CaptureRunning{});
  const auto previous = current_spec(manager, slot);
  config::Config changed = *loaded;
  apply_spec(changed, slot, enabled, spec);
  config::Config off = *loaded;
  switch_setting_off(off, slot);

  std::optional<ShortcutError> failure;
  bool save_failed = false;
  if (auto registered = register_shortcut(manager, slot, enabled ? std::optional(spec) : std::nullopt, app);
      !registered) {
    failure = std::move(registered.error());
  } else if (auto refused = save(changed, path)) {
    failure = std::move(refused);
    save_failed = true;
  }
  if (!failure) {
    mirror_quick_thought(manager, slot, *app, spec.shortcut);
    auto out = slot_status(manager, slot, *app);
    if (!enabled && !spec.shortcut.empty()) {
      out.shortcut = spec.shortcut;
      out.keycode = spec.keycode;
    }
    return out;
  }
  ShortcutError::ChangeFailed result{failure->text()};
  if (auto again = register_shortcut(manager, slot, previous, app); again) {
    if (save_failed) {
      if (auto confirm = save(*loaded, path)) result.unconfirmed = confirm->text();
    }
  } else {
    result.not_restored = again.error().text();
    result.switched_off = register_shortcut(manager, slot, std::nullopt, app).has_value();
    if (auto off_saved = save(off, path)) result.off_not_saved = off_saved->text();
  }
  mirror_quick_thought(manager, slot, *app);
  ShortcutError refused = std::move(result);
  manager.messages[slot] = refused.text();
  return std::unexpected(std::move(refused));
}

std::expected<ShortcutStatus, ShortcutError> register_startup_shortcuts(
    ShortcutManager& manager, ShortcutSlot slot,
    const ShortcutSpec& spec, const ShortcutApp& app) {
  const auto config = app->settings ? app->settings->load() : config::Config{};
  if (auto refused = validate(manager, slot, spec, held_elsewhere(config), false))
    return std::unexpected(ShortcutError::KeysRefused{*refused});
  const Lock held(desktop_recording::shortcut_manager::shortcut_capture_until().lock);
  const auto previous = current_spec(manager, slot);
  auto registered = register_shortcut(manager, slot, spec, app);
  if (registered) {
    mirror_quick_thought(manager, slot, *app);
    return slot_status(manager, slot, *app);
  }
  ShortcutError::ChangeFailed result{registered.error().text()};
  result.remains_off = !previous;
  if (auto again = register_shortcut(manager, slot, previous, app); !again) {
    result.not_restored = again.error().text();
    result.switched_off = register_shortcut(manager, slot, std::nullopt, app).has_value();
  }
  mirror_quick_thought(manager, slot, *app);
  ShortcutError refused = std::move(result);
  manager.messages[slot] = refused.text();
  return std::unexpected(std::move(refused));
}

// ---- Hold or tap ----

namespace {

bool ignored(ShortcutManager& manager,
             ShortcutSlot slot, bool active, bool suppressed) {
  return (suppressed && !active) || manager.registrations.empty() || manager.find(slot) == nullptr;
}

using Kind = ShortcutAction::Kind;

}  // namespace

ShortcutAction on_press(ShortcutManager& manager,
                        ShortcutSlot slot, bool active,
                        desktop_recording::shortcut_manager::SteadyTime now, bool suppressed) {
  if (ignored(manager, slot, active, suppressed)) return {};
  auto& r = *manager.find(slot);
  if (r.pressed) return {};  // key repeat
  r.pressed = true;
  r.press_time = now;
  r.release_consumed = false;
  if (active) {
    if (r.hold_state != HoldState::Locked) return {};
    r.hold_state = HoldState::Idle;
    r.started_at.reset();
    r.release_consumed = true;
    return {Kind::Stop};
  }
  if (r.hold_state != HoldState::Idle) {
    // A start that never produced a session holds the state only for a while.
    if (!r.started_at || now - *r.started_at <= stale_start_limit) return {};
    r.started_at.reset();
  }
  r.hold_state = HoldState::Holding;
  r.started_at = now;
  return {Kind::StartHold};
}

ShortcutAction on_release(ShortcutManager& manager,
                          ShortcutSlot slot, bool active,
                          desktop_recording::shortcut_manager::SteadyTime now, bool suppressed) {
  if (ignored(manager, slot, active, suppressed)) return {};
  auto& r = *manager.find(slot);
  const auto pressed_at = std::exchange(r.press_time, std::nullopt);
  const bool consumed = std::exchange(r.release_consumed, false);
  r.pressed = false;
  if (consumed) return {};
  const bool tap = pressed_at && now - *pressed_at < tap_limit;
  switch (r.hold_state) {
    case HoldState::Locked:
      if (active) {
        r.hold_state = HoldState::Idle;
        r.started_at.reset();
        return {Kind::Stop};
      }
      if (tap)
        return r.mode == ActivationMode::Hold ? ShortcutAction{}
                                                                               : ShortcutAction{Kind::StartLocked};
      return {};
    case HoldState::Idle:
      if (!tap) return {};
      if (!active)
        return r.mode == ActivationMode::Hold ? ShortcutAction{}
                                                                               : ShortcutAction{Kind::StartLocked};
      r.started_at.reset();
      return {Kind::Stop};
    case HoldState::Holding:
      break;
  }
  const bool quick = r.started_at && now - *r.started_at < quick_hold_limit;
  if (r.mode == ActivationMode::Toggle ||
      (r.mode == ActivationMode::HoldOrTap && (tap || quick))) {
    r.hold_state = HoldState::Locked;
    return {Kind::Lock};
  }
  r.hold_state = HoldState::Idle;
  r.started_at.reset();
  return {Kind::Stop, quick};
}

void mark_locked(ShortcutManager& manager,
                 ShortcutSlot slot,
                 desktop_recording::shortcut_manager::SteadyTime now) {
  if (auto* r = manager.find(slot)) {
    r->hold_state = HoldState::Locked;
    r->started_at = now;
  }
}

std::expected<std::string, ShortcutError> set_dictation_activation_mode(const ShortcutApp& app, std::string_view text) {
  auto mode = desktop_state::shortcut_manager::parse_activation_mode(text);
  if (!mode) return std::unexpected(ShortcutError::Refused{mode.error().text()});
  const auto settings = app->settings ? app->settings : desktop_state::Settings::program();
  const std::filesystem::path path = settings->path();
  auto config = settings->load_strict();
  if (!config) return std::unexpected(ShortcutError::SettingsNotRead{std::move(config.error())});
  config->dictation.activation_mode = std::string(desktop_state::shortcut_manager::activation_mode_text(*mode));
  if (auto refused = save(*config, path)) return std::unexpected(std::move(*refused));
  app->manager->with([&](ShortcutManager& manager) {
    if (auto* r = manager.find(ShortcutSlot::Dictation)) r->mode = *mode;
    manager.reset_hold_states();
  });
  return std::string(activation_mode_text(*mode));
}

}  // namespace orvane::desktop_shortcuts::shortcut_manager
