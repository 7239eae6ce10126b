// The shortcut manager over the running program: the shell's key grabs as the standard
// backend, the core's key monitor as the native one, the dictation start the rows bound,
// the window in front taken as a hotkey dictation's target, the saved dictation
// shortcut restored at start, and the settings page's fixed-choice shortcuts (the live
// transcript's and the palette's restored at start too).
#include <algorithm>
#include <cstdlib>
#include <iterator>

#include <fmt/format.h>

#include "orvane/capture/preflight.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_dictation/dictation_control.hpp"
#include "orvane/desktop_dictation/dictation_history.hpp"
#include "orvane/desktop_dictation/dictation_target.hpp"
#include "orvane/desktop_recording/capture_gates.hpp"
#include "orvane/desktop_recording/quick_thought_key.hpp"
#include "orvane/desktop_recording/recording_start.hpp"
#include "orvane/desktop_shortcuts/global_shortcut_settings.hpp"
#include "orvane/desktop_shortcuts/shortcut_manager.hpp"
#include "orvane/desktop_windows/palette_window.hpp"
#include "orvane/dictation_session/startup.hpp"
#include "orvane/platform/accessibility.hpp"
#include "orvane/platform/window_probe.hpp"
#include "orvane/platform/x11_session.hpp"
#include "capture_services.hpp"
#include "dictation_keys.hpp"
#include "row_services.hpp"
#include "rows.hpp"

namespace orvane::desktop_app {

using desktop_dictation::commands::DictationCaptureStyle;
using desktop_main::setup::SetupError;

namespace {

namespace sm = desktop_shortcuts::shortcut_manager;
namespace shc = desktop_shortcuts::commands;

using DictationStart = std::function<std::expected<std::string, std::string>(
    std::optional<DictationCaptureStyle>)>;

// Another area's refusal, as the shortcut passes it on: its own sentence.
template <class E>
std::string refusal_text(const E& error) {
  if constexpr (requires { error.text(); })
    return std::string(error.text());
  else
    return std::string(error);
}

// Filled once the dictation rows are bound; a press before that starts nothing.
desktop_state::Guarded<DictationStart>& dictation_start() {
  static desktop_state::Guarded<DictationStart> start;
  return start;
}

std::optional<std::string> session_problem() {
  const auto session = platform::x11::display_session();
  if (session == platform::x11::DisplaySession::x11) return std::nullopt;
  if (session == platform::x11::DisplaySession::wayland)
    return "Global shortcuts are not available under Wayland. Set a shortcut in your desktop\u2019s keyboard "
           "settings instead.";
  return "Global shortcuts need an X11 display, and this session has none.";
}

}  // namespace

sm::ShortcutApp shortcut_services(const RowServices& services) {
  sm::ShortcutServices s;
  const ShellAccess shell = services.shell;
  const auto state = services.app.managed.state;
  s.shell = shell;
  s.state = state;
  s.manager = services.app.managed.shortcuts;
  s.settings = services.app.settings;
  s.session_problem = session_problem;
  // The handler reaches the manager through this, so the services hold no loop of owners.
  auto self = std::make_shared<std::weak_ptr<const sm::ShortcutServices>>();
  s.register_hotkey =
      [shell,
       self](const desktop_main::shortcut_manager::Hotkey& hotkey) -> std::expected<std::uint32_t, sm::ShortcutError> {
    auto* running = shell();
    if (running == nullptr) return std::unexpected(sm::ShortcutError::Refused{"the window shell is not running"});
    running->set_hotkey_handler([self](std::uint32_t id, bool pressed) {
      if (auto app = self->lock()) desktop_shortcuts::shortcut_manager::on_standard_shortcut(app, id, pressed);
    });
    if (auto grabbed = running->register_hotkey(hotkey.id, hotkey.modifiers, hotkey.keysym); !grabbed)
      return std::unexpected(sm::ShortcutError::Refused{grabbed.error().text()});
    return hotkey.id;
  };
  s.unregister_hotkey = [shell](std::uint32_t id) -> std::expected<void, sm::ShortcutError> {
    auto* running = shell();
    if (running == nullptr) return {};  // the loop has ended and its grabs with it
    if (auto released = running->unregister_hotkey(id); !released)
      return std::unexpected(sm::ShortcutError::Refused{released.error().text()});
    return {};
  };
  s.start_dictation = [](std::optional<DictationCaptureStyle> style)
      -> std::expected<std::string, sm::ShortcutError> {
    const auto start = dictation_start().get();
    if (!start) return std::unexpected(sm::ShortcutError::Refused{"Dictation is not available yet."});
    auto started = start(style);
    if (!started) return std::unexpected(sm::ShortcutError::Refused{refusal_text(started.error())});
    return std::move(*started);
  };
  s.capture_pending_target = [state] {
    desktop_dictation::commands::capture_pending_dictation_target(platform::desktop_context::system_window_probe(),
                                                                  *state->dictation_target);
  };
  s.quick_thought_key = [state, keys = quick_thought_key_services(services)](bool pressed) {
    using desktop_recording::commands::KeyEvent;
    desktop_recording::commands::on_quick_thought_key(*state, pressed ? KeyEvent::Pressed : KeyEvent::Released, keys);
  };
  s.start_quick_thought =
      [state, start = recording_start_services(services)](bool locked) -> std::expected<void, sm::ShortcutError> {
    const auto kind =
        locked ? desktop_state::QuickThoughtHold::PressKind::Toggle : desktop_state::QuickThoughtHold::PressKind::Hold;
    auto started = desktop_recording::commands::start_quick_thought_from_hotkey(
        *state, kind, std::chrono::steady_clock::now(), start);
    if (!started) return std::unexpected(sm::ShortcutError::Refused{refusal_text(started.error())});
    return {};
  };
  // The quick-thought key's release: the quit path's stop, which quit_services_for always
  // sets.
  s.request_recording_stop = [&quit = services.events.quit]() -> std::expected<void, sm::ShortcutError> {
    if (auto stopped = quit.request_recording_stop(); !stopped)
      return std::unexpected(sm::ShortcutError::Refused{stopped.error().text()});
    return {};
  };
  s.refresh_capture_indicators = [&setup = services.setup] {
    if (setup.refresh_capture_indicators) setup.refresh_capture_indicators();
  };
  s.notify = [&setup = services.setup](std::string_view title, std::string_view body) {
    if (setup.notify) setup.notify(title, body);
  };
  s.live_transcript_shortcut = [live = live_transcript_services(services)](bool released) {
    desktop_recording::commands::start_live_transcript_from_shortcut(live, released);
  };
  // As cmd_toggle_palette: the shell's window calls reach its main thread themselves.
  s.toggle_palette = [shell, state] {
    if (auto* running = shell()) desktop_windows::commands::toggle_palette(*running, *state);
  };
  s.recovery_hotkey = recovery_hotkey_handler();
  auto app = std::make_shared<const sm::ShortcutServices>(std::move(s));
  *self = app;
  return app;
}

const sm::ShortcutApp& program_shortcuts(const RowServices& services) {
  static const sm::ShortcutApp app = shortcut_services(services);
  return app;
}

namespace {

// The settings page's shortcuts go through the same key grabs as the manager's.
shc::GlobalShortcutServices global_shortcut_services(const RowServices& services) {
  shc::GlobalShortcutServices s;
  s.state = services.app.managed.state;
  s.settings = services.app.settings;
  s.register_accelerator =
      [app = program_shortcuts(services)](const std::string& accelerator) -> std::expected<void, sm::ShortcutError> {
    auto hotkey = desktop_main::shortcut_manager::parse_hotkey(accelerator);
    if (!hotkey) return std::unexpected(sm::ShortcutError::KeysRefused{hotkey.error().text()});
    if (auto grabbed = app->register_hotkey(*hotkey); !grabbed) return std::unexpected(std::move(grabbed.error()));
    return {};
  };
  s.unregister_accelerator =
      [app = program_shortcuts(services)](const std::string& accelerator) -> std::expected<void, sm::ShortcutError> {
    auto hotkey = desktop_main::shortcut_manager::parse_hotkey(accelerator);
    if (!hotkey) return {};  // a text that never parsed was never grabbed
    return app->unregister_hotkey(hotkey->id);
  };
  s.hold_quick_thought = [app = program_shortcuts(services)](
                             const std::string& accelerator) -> std::expected<void, sm::ShortcutError> {
    auto held = app->manager->with([&](desktop_state::ShortcutManager& manager) {
      const std::lock_guard until(desktop_recording::shortcut_manager::shortcut_capture_until().lock);
      return sm::register_shortcut(manager, desktop_state::shortcut_manager::ShortcutSlot::QuickThought,
                                   desktop_state::shortcut_manager::ShortcutSpec{accelerator, -1}, app);
    });
    if (!held) {
      // The settings page says whose keys they were in its own sentence.
      if (const auto* taken = std::get_if<sm::ShortcutError::NotRegistered>(&held.error().value))
        return std::unexpected(sm::ShortcutError::Refused{taken->reason});
      return std::unexpected(std::move(held.error()));
    }
    sm::emit_shortcut_status(app, desktop_state::shortcut_manager::ShortcutSlot::QuickThought);
    return {};
  };
  s.release_quick_thought = [app = program_shortcuts(services)]() -> std::expected<void, sm::ShortcutError> {
    auto gone = app->manager->with([&](desktop_state::ShortcutManager& manager) {
      return sm::suspend(manager, desktop_state::shortcut_manager::ShortcutSlot::QuickThought, app);
    });
    if (gone) sm::emit_shortcut_status(app, desktop_state::shortcut_manager::ShortcutSlot::QuickThought);
    return gone;
  };
  s.held_keys = [app = program_shortcuts(services)] {
    auto entries = app->manager->with([](const desktop_state::ShortcutManager& m) { return sm::conflict_entries(m); });
    const auto settings = app->settings ? app->settings : desktop_state::Settings::program();
    const auto config = settings->load();
    std::ranges::move(sm::experience_shortcut_entries(config), std::back_inserter(entries));
    std::ranges::move(sm::watched_key_entries(config), std::back_inserter(entries));
    return entries;
  };
  s.session_problem = session_problem;
  s.preload_dictation = [](const config::Config& config) { (void)dictation_session::preload_model(config); };
  return s;
}

// Paste access where the destination needs it; the key monitor reads the X server's
// input, which asks no permission here.
std::optional<std::string> shortcut_permission_refusal(const config::Config& config, bool input_monitoring) {
  auto& layer = platform::accessibility::system_accessibility();
  if (!layer.supported()) return std::nullopt;  // copied: nothing to ask for
  return desktop_dictation::commands::dictation_access_blocker(config, input_monitoring,
                                                               layer.trusted() && layer.can_post_events(), true);
}

}  // namespace

void set_shortcut_dictation_start(const desktop_dictation::commands::DictationServices& dictation) {
  dictation_start().set([dictation](std::optional<DictationCaptureStyle> style)
                            -> std::expected<std::string, std::string> {
    auto started = desktop_dictation::commands::start_dictation(dictation, style);
    if (!started) return std::unexpected(started.error().text());
    return std::move(*started);
  });
}

std::function<void()> dictation_escape_arming(const RowServices& services) {
  return [app = program_shortcuts(services)] { sm::arm_dictation_escape(app); };
}

std::function<void()> dictation_escape_release(const RowServices& services) {
  return [app = program_shortcuts(services)] { sm::disarm_dictation_escape(app); };
}

std::function<bool()> dictation_key_held(const RowServices& services) {
  return [app = program_shortcuts(services)] {
    return app->manager->with([](desktop_state::ShortcutManager& manager) {
      const auto* r = manager.find(desktop_state::shortcut_manager::ShortcutSlot::Dictation);
      return r != nullptr && r->pressed;
    });
  };
}

desktop_shortcuts::commands::SetShortcutServices program_set_shortcut_services(const RowServices& services) {
  shc::SetShortcutServices set;
  set.app = program_shortcuts(services);
  set.recovery_slot = recovery_slot_set(services);
  set.permission_refusal = shortcut_permission_refusal;
  set.microphone_refusal = [] { return capture::preflight_microphone_only().refusal; };
  set.preload_dictation = [](const config::Config& config) { (void)dictation_session::preload_model(config); };
  return set;
}

sm::ShortcutRowServices shortcut_row_services(const RowServices& services) {
  return {program_shortcuts(services), recovery_slot_answer(services)};
}

void bind_shortcut_rows(desktop_dispatch::Rows& rows, const RowServices& services) {
  sm::bind_shortcut_rows(rows, shortcut_row_services(services));
  shc::bind_global_shortcut_rows(rows, global_shortcut_services(services), program_set_shortcut_services(services));
}

void add_shortcut_setup_services(desktop_main::setup::SetupServices& setup, const RowServices& services) {
  setup.register_dictation_shortcut =
      [app = program_shortcuts(services)](
          const desktop_main::setup::DictationKey& key) -> std::expected<void, SetupError> {
    auto registered = app->manager->with([&](desktop_state::ShortcutManager& manager) {
      return sm::register_startup_shortcuts(manager, desktop_state::shortcut_manager::ShortcutSlot::Dictation,
                                            {key.name, key.code}, app);
    });
    if (registered) return {};
    std::fputs(
        fmt::format("[shortcut_manager] startup restore dictation failed: {}\n", registered.error().text()).c_str(),
        stderr);
    return std::unexpected(SetupError::ShortcutRefused{key.name, registered.error().text()});
  };
  setup.register_quick_thought_shortcut =
      [app = program_shortcuts(services)](const std::string& accelerator) -> std::expected<void, SetupError> {
    auto registered = app->manager->with([&](desktop_state::ShortcutManager& manager) {
      return sm::register_startup_shortcuts(manager, desktop_state::shortcut_manager::ShortcutSlot::QuickThought,
                                            {accelerator, -1}, app);
    });
    if (registered) return {};
    std::fputs(
        fmt::format("[shortcut_manager] startup restore quick_thought failed: {}\n", registered.error().text()).c_str(),
        stderr);
    return std::unexpected(SetupError::ShortcutRefused{accelerator, registered.error().text()});
  };
  setup.register_global_shortcut =
      [grab = global_shortcut_services(services).register_accelerator](
          const std::string& accelerator) -> std::expected<void, SetupError> {
    if (auto problem = session_problem())
      return std::unexpected(SetupError::ShortcutRefused{accelerator, *problem});
    if (auto grabbed = grab(accelerator); !grabbed)
      return std::unexpected(SetupError::ShortcutRefused{accelerator, grabbed.error().text()});
    return {};
  };
}


desktop_shortcuts::commands::GlobalShortcutServices program_global_shortcut_services(const RowServices& services) {
  return global_shortcut_services(services);
}

}  // namespace orvane::desktop_app
