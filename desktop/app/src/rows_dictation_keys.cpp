// The paste-last and recent-dictations shortcuts over the running program: the shell's
// key grabs beside the shortcut manager's, the history's guarded paste, the window in
// front taken as the target at the press, and the saved shortcuts grabbed at start.
#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "orvane/config/config.hpp"
#include "orvane/desktop_dictation/dictation_control.hpp"
#include "orvane/desktop_dictation/dictation_target.hpp"
#include "orvane/desktop_shortcuts/recovery_shortcuts.hpp"
#include "orvane/desktop_shortcuts/shortcut_manager.hpp"
#include "orvane/platform/accessibility.hpp"
#include "orvane/platform/window_probe.hpp"
#include "capture_services.hpp"
#include "dictation_keys.hpp"
#include "rows.hpp"

namespace orvane::desktop_app {
namespace {

namespace de = desktop_shortcuts::dictation_experience;
namespace dc = desktop_dictation::commands;
namespace sm = desktop_shortcuts::shortcut_manager;

using Press = std::function<bool(std::uint32_t id, bool pressed)>;

// Filled once the rows are bound; the shortcut manager's key handler asks it first.
desktop_state::Guarded<Press>& recovery_press() {
  static desktop_state::Guarded<Press> press;
  return press;
}

de::RecoveryShortcutServices make_services(const RowServices& services) {
  de::RecoveryShortcutServices s;
  const ShellAccess shell = services.shell;
  const auto state = services.app.managed.state;
  const auto shortcuts = program_shortcuts(services);
  s.settings = services.app.settings;
  s.register_hotkey =
      [shell,
       shortcuts](const desktop_main::shortcut_manager::Hotkey& hotkey) -> std::expected<void, sm::ShortcutError> {
    auto* running = shell();
    if (running == nullptr) return std::unexpected(sm::ShortcutError::Refused{"the window shell is not running"});
    // One handler serves every grab; it hands these hotkeys back here.
    running->set_hotkey_handler([shortcuts](std::uint32_t id, bool pressed) {
      desktop_shortcuts::shortcut_manager::on_standard_shortcut(shortcuts, id, pressed);
    });
    if (auto grabbed = running->register_hotkey(hotkey.id, hotkey.modifiers, hotkey.keysym); !grabbed)
      return std::unexpected(sm::ShortcutError::Refused{grabbed.error().text()});
    return {};
  };
  s.unregister_hotkey = [shell](std::uint32_t id) -> std::expected<void, sm::ShortcutError> {
    auto* running = shell();
    if (running == nullptr) return {};  // the loop has ended and its grabs with it
    if (auto released = running->unregister_hotkey(id); !released)
      return std::unexpected(sm::ShortcutError::Refused{released.error().text()});
    return {};
  };
  s.held_by_program = [manager = services.app.managed.shortcuts](std::uint32_t id) {
    return manager->with([id](const desktop_state::ShortcutManager& m) {
      for (const auto& [slot, r] : m.registrations)
        if (!r.native && r.standard_id == id) return true;
      return false;
    });
  };
  s.session_problem = shortcuts->session_problem;
  s.program_conflicts = [manager = services.app.managed.shortcuts, settings = services.app.settings] {
    auto entries = manager->with([](const desktop_state::ShortcutManager& m) { return sm::conflict_entries(m); });
    std::ranges::move(sm::watched_key_entries(settings->load()), std::back_inserter(entries));
    return entries;
  };
  s.notify = [&setup = services.setup](std::string_view title, std::string_view body) {
    if (setup.notify) setup.notify(title, body);
  };
  s.emit_to_all = [shell](std::string_view event, std::string_view payload) {
    if (auto* running = shell()) (void)running->emit(event, payload);
  };
  s.paste_access = [] {
    auto& layer = platform::accessibility::system_accessibility();
    return layer.supported() && layer.trusted() && layer.can_post_events();
  };
  s.capture_pending_target = [state] {
    dc::capture_pending_dictation_target(platform::desktop_context::system_window_probe(), *state->dictation_target);
  };
  const auto history = dictation_history_services(services);
  s.show_history = [history] { dc::show_dictation_history(history); };
  s.paste_last = [history, state] { return de::paste_last_into_pressed_window(history, *state->dictation_target); };
  s.dictation_running = [state] { return dc::dictation_running(*state); };
  return s;
}

}  // namespace

const de::RecoveryShortcutServices& recovery_shortcut_services(const RowServices& services) {
  static const de::RecoveryShortcutServices s = make_services(services);
  return s;
}

std::function<bool(std::uint32_t id, bool pressed)> recovery_hotkey_handler() {
  return [](std::uint32_t id, bool pressed) {
    const auto press = recovery_press().get();
    return press && press(id, pressed);
  };
}

std::function<std::expected<json::Json, sm::ShortcutError>(std::string_view slot, bool suspend)> recovery_slot_answer(
    const RowServices& services) {
  return [&s = recovery_shortcut_services(services)](std::string_view slot,
                                                     bool suspend) -> std::expected<json::Json, sm::ShortcutError> {
    if (suspend) {
      if (auto done = de::suspend_recovery_shortcut(s, slot); !done) return std::unexpected(done.error());
      return json::Json(nullptr);
    }
    auto status = de::recovery_shortcut_status(s, slot);
    if (!status) return std::unexpected(status.error());
    return sm::status_json(*status);
  };
}

std::function<std::expected<json::Json, sm::ShortcutError>(std::string_view slot, bool enabled,
                                                           std::string_view shortcut, std::int64_t keycode)>
recovery_slot_set(const RowServices& services) {
  const auto& s = recovery_shortcut_services(services);
  desktop_dictation::dictation_experience::PreferencesServices preferences;
  preferences.settings = s.settings;
  preferences.shortcuts = de::extra_shortcut_services(s);
  preferences.emit_to_all = s.emit_to_all;
  return [&s, preferences](std::string_view slot, bool enabled, std::string_view shortcut,
                           std::int64_t keycode) -> std::expected<json::Json, sm::ShortcutError> {
    auto status = de::set_recovery_shortcut(s, preferences, slot, enabled, shortcut, keycode);
    if (!status) return std::unexpected(status.error());
    return sm::status_json(*status);
  };
}

void bind_dictation_key_rows(desktop_dispatch::Rows& rows, const RowServices& services) {
  de::bind_recovery_shortcut_rows(rows);
  recovery_press().set([&s = recovery_shortcut_services(services)](std::uint32_t id, bool pressed) {
    return de::on_recovery_hotkey(s, id, pressed);
  });
}

void add_dictation_key_setup_services(desktop_main::setup::SetupServices& setup, const RowServices& services) {
  setup.register_dictation_shortcut_at_startup = [&s = recovery_shortcut_services(services)] {
    de::register_recovery_shortcuts_at_startup(s);
  };
}

}  // namespace orvane::desktop_app
