// The dictation session's rows over the running program: the start, the cancel and the
// overlay's dismissal and remembered place, with the target captured from the X11
// active window and the text delivered through the accessibility bus and the clipboard.
// Where no application's text can be reached (Wayland, no display) the text is copied.
#include "orvane/desktop_dictation/dictation_control.hpp"

#include <thread>

#include "orvane/desktop_dictation/dictation_history.hpp"
#include "orvane/desktop_dictation/dictation_mic_test.hpp"
#include "orvane/desktop_dictation/dictation_target.hpp"
#include "orvane/desktop_dictation/field_delivery.hpp"
#include "orvane/desktop_dictation/field_runner.hpp"
#include "orvane/desktop_dictation/text_delivery.hpp"
#include "orvane/desktop_dictation/timed_lease.hpp"
#include "orvane/desktop_main/clipboard_delivery.hpp"
#include "orvane/desktop_main/status_helpers.hpp"
#include "orvane/desktop_shell/shell.hpp"
#include "orvane/platform/accessibility.hpp"
#include "orvane/platform/window_probe.hpp"
#include "capture_services.hpp"
#include "field_runner.hpp"
#include "row_services.hpp"
#include "rows.hpp"

namespace orvane::desktop_app {

using desktop_state::text_insertion::TargetContext;

namespace {

namespace dc = desktop_dictation::commands;
namespace ti = desktop_dictation::text_insertion;
namespace ax = platform::accessibility;

// A paste needs the keystroke, a write the bus: before a start that will insert, say
// what to turn on rather than copy every time.
std::optional<std::string> paste_access_refusal(const config::Config& config) {
  auto& layer = ax::system_accessibility();
  if (!layer.supported()) return std::nullopt;  // copied: nothing to ask for
  return dc::dictation_access_blocker(config, false, layer.trusted() && layer.can_post_events(), true);
}

// The words of our own window's focused field as its page reads them, for the text
// around the caret a dictation is shaped to. Main thread.
std::optional<desktop_dictation::dictation_field::OwnFieldText> own_field_text(const desktop_state::Shell* shell) {
  if (shell == nullptr) return std::nullopt;
  const auto focused = shell->focused_element();
  if (!focused || !*focused || !(*focused)->value_settable || !(*focused)->text) return std::nullopt;
  const auto& text = *(*focused)->text;
  if (text.start < 0 || text.end < text.start) return std::nullopt;
  return desktop_dictation::dictation_field::OwnFieldText{
      text.value, {text.start, text.end - text.start}, (*focused)->role == desktop_state::Shell::FocusRole::text_area};
}

}  // namespace

const desktop_dictation::dictation_field::FieldRunner& field_runner(const ShellAccess& shell) {
  static const desktop_dictation::dictation_field::FieldRunner runner{
      .poster = desktop_shell::main_poster(),
      .layer = &ax::system_accessibility(),
      // Asked on the main thread, where the shell answers for its own window.
      .own_field_editable =
          [shell] {
            const auto* running = shell();
            if (running == nullptr) return false;
            const auto focused = desktop_main::main::read_own_focused_element(*running);
            return focused && *focused;
          },
      .own_field_text = [shell] { return own_field_text(shell()); },
  };
  return runner;
}

desktop_dictation::commands::RestoreServices dictation_restore_services(const RowServices& services) {
  dc::RestoreServices restore;
  restore.probe = &platform::desktop_context::system_window_probe();
  restore.own_bundle_id = services.app.identifier;
  restore.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  // A field of our own window gets its focus back from the page itself.
  restore.run_in_window = [shell = services.shell](std::string_view window, std::string_view script) {
    desktop_shell::post_to_main([shell, window = std::string(window), script = std::string(script)]() mutable {
      if (auto* running = shell()) (void)desktop_shell::run_in_window(*running, window, std::move(script));
    });
  };
  return restore;
}

desktop_dictation::text_insertion::DeliveryServices dictation_delivery_services(
    const RowServices& services, const desktop_dictation::commands::RestoreServices& restore) {
  auto& probe = platform::desktop_context::system_window_probe();
  const auto& runner = field_runner(services.shell);
  ti::DeliveryServices insertion{runner, restore, {}};
  insertion.insert_text = [&runner, &probe, settings = services.app.settings](
                              const desktop_state::text_insertion::InsertionRequest& request) {
    const auto config = settings->load();
    const auto delay = ti::clipboard_restore_delay(
        static_cast<std::int64_t>(config.dictation.experience.clipboard_restore_delay_ms));
    return ti::insert_text(ti::system_insertion(runner, probe, delay), request);
  };
  return insertion;
}

desktop_dictation::commands::DictationServices dictation_services(const RowServices& services) {
  auto& probe = platform::desktop_context::system_window_probe();
  auto& layer = ax::system_accessibility();
  const auto& runner = field_runner(services.shell);
  const auto state = services.app.managed.state;
  // One restore for the focus, the own-focus memory and the delivery: they share the
  // remembered window.
  const auto restore = dictation_restore_services(services);

  desktop_dictation::commands::DictationServices s;
  s.shell = services.shell;
  s.state = state;
  s.runtime = services.runtime;
  s.settings = services.app.settings;
  s.own_app_id = services.app.identifier;
  s.stop_dictation_mic_test = dc::stop_dictation_mic_test;
  s.reset_field_memory = ti::reset_field_memory;
  s.permission_refusal = paste_access_refusal;
  s.capture_target = [&runner, &probe, state](const config::Config& config) {
    return dc::capture_start_target(runner, probe, *state->dictation_target, config);
  };
  s.is_remote_desktop = [](const TargetContext& target) {
    return desktop_main::text_insertion::is_remote_desktop_target(target);
  };
  s.restore_target_focus = [restore](const std::optional<TargetContext>& target) {
    dc::restore_target_focus(restore, target);
  };
  s.remember_own_focus = [shell = services.shell, restore] {
    if (const auto* running = shell()) dc::remember_own_focus(*running, restore);
  };
  s.log_focus = [&probe](std::string_view step,
                         const std::optional<TargetContext>& target,
                         std::optional<bool> hidden, std::optional<std::string> note) {
    dc::log_dictation_focus(probe, step, target, hidden, note);
  };
  s.refresh_capture_indicators = [&setup = services.setup] {
    if (setup.refresh_capture_indicators) setup.refresh_capture_indicators();
  };
  if (layer.supported()) s.insertion = dictation_delivery_services(services, restore);
  s.arm_escape = dictation_escape_arming(services);
  s.disarm_escape = dictation_escape_release(services);
  s.shortcut_held = dictation_key_held(services);
  return s;
}

void bind_dictation_session_rows(desktop_dispatch::Rows& rows, const RowServices& services) {
  auto s = dictation_services(services);
  set_shortcut_dictation_start(s);
  desktop_dictation::commands::bind_dictation_session_rows(rows, s);
}

}  // namespace orvane::desktop_app
