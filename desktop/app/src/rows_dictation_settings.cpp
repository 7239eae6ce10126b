// The dictation settings page's rows and the selected-text command, over the running
// program: its settings file, its shell, the application state and the system's
// microphone, accessibility and clipboard.
#include <filesystem>

#include "orvane/capture/preflight.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_dictation/dictation_control.hpp"
#include "orvane/desktop_dictation/dictation_overlay.hpp"
#include "orvane/desktop_dictation/dictation_preference_rows.hpp"
#include "orvane/desktop_dictation/selected_text_command.hpp"
#include "orvane/desktop_recording/capture_gates.hpp"
#include "orvane/desktop_recording/recording_extras.hpp"
#include "orvane/dictation_session/startup.hpp"
#include "orvane/platform/accessibility.hpp"
#include "dictation_keys.hpp"
#include "row_services.hpp"
#include "rows.hpp"

namespace orvane::desktop_app {
namespace {

namespace dc = desktop_dictation::commands;

// A recording, its start, a dictation or a live transcript here, else a recording of
// another process.
std::function<bool()> capture_running(const RowServices& services) {
  return [state = services.app.managed.state] { return dc::dictation_running(*state); };
}

std::function<void(std::string_view, std::string_view)> emit_to_all(const ShellAccess& shell) {
  return [shell](std::string_view event, std::string_view payload) {
    if (auto* running = shell()) (void)running->emit(event, payload);
  };
}

dc::SelectedTextServices selected_text_services(const RowServices& services) {
  dc::SelectedTextServices s;
  const auto state = services.app.managed.state;
  const auto& setup = services.setup;
  s.state = state;
  s.settings = services.app.settings;
  s.hotkeys_suppressed = [] { return desktop_recording::shortcut_manager::hotkeys_suppressed(); };
  s.notify = [&setup](std::string_view title, std::string_view body) {
    if (setup.notify) setup.notify(title, body);
  };
  s.paste_access = [] {
    auto& layer = platform::accessibility::system_accessibility();
    return layer.supported() && layer.trusted() && layer.can_post_events();
  };
  s.microphone_ready = [] {
    return capture::preflight_microphone_only().decision == capture::PreflightDecision::Proceed;
  };
  s.model_ready = [](const config::Config& c) { return dictation_session::preflight_model(c).has_value(); };
  s.stop_mic_test = dc::stop_dictation_mic_test;
  s.claim_dictation = [state] {
    desktop_recording::shortcut_manager::GateChecks checks;
    checks.stop_dictation_mic_test = dc::stop_dictation_mic_test;
    return desktop_recording::shortcut_manager::gate_dictation_start(
        desktop_recording::shortcut_manager::shortcut_capture_until(), *state, checks);
  };
  s.arm_escape = dictation_escape_arming(services);
  // The dictation given back lets go of Escape with it.
  s.clear_session = [state, release = dictation_escape_release(services), &setup] {
    release();
    state->dictation_active->store(false);
    state->dictation_cancelled->store(false);
    state->dictation_overlay_state->with(
        [](desktop_state::DictationOverlayState& overlay) { overlay.capture_style.reset(); });
    if (setup.refresh_capture_indicators) setup.refresh_capture_indicators();
  };
  s.refresh_capture_indicators = [&setup] {
    if (setup.refresh_capture_indicators) setup.refresh_capture_indicators();
  };
  // The command shows its phases and notices in the dictation overlay.
  s.show_overlay = [shell = services.shell, settings = services.app.settings] {
    if (auto* running = shell()) dc::show_dictation_overlay(*running, settings->load());
  };
  s.report.publish_phase = [shell = services.shell, state](std::string_view phase) {
    dc::set_dictation_phase(shell(), *state, phase);
  };
  s.report.dictation_error = [shell = services.shell, state](std::string_view title, std::string_view message,
                                                            bool calm) {
    dc::emit_dictation_error(shell(), *state, title, message, calm);
  };
  s.capture = dc::capture_system_selection;
  s.write_back = dc::system_write_back;
  s.dictate = [report = s.report, emit = emit_to_all(services.shell)](const config::Config& c, desktop_state::Flag stop,
                                                                      desktop_state::Flag cancel) {
    return dc::dictate_instruction(c, stop, cancel, report,
                                   [emit](std::uint32_t level) { emit("dictation:level", std::to_string(level)); });
  };
  return s;
}

}  // namespace

desktop_dictation::DictationPreferenceRowServices dictation_preference_row_services(const RowServices& services) {
  desktop_dictation::DictationPreferenceRowServices s;
  s.preferences.settings = services.app.settings;
  s.preferences.emit_to_all = emit_to_all(services.shell);
  s.preferences.shortcuts =
      desktop_shortcuts::dictation_experience::extra_shortcut_services(recovery_shortcut_services(services));
  s.mic_test.settings = services.app.settings;
  s.mic_test.capture_running = capture_running(services);
  s.mic_test.emit_to_all = [emit = emit_to_all(services.shell)](std::string_view event, std::string payload) {
    emit(event, payload);
  };
  s.rewrite.settings = services.app.settings;
  s.rewrite.capture_running = capture_running(services);
  s.runtime = services.runtime;
  return s;
}

void bind_dictation_settings_rows(desktop_dispatch::Rows& rows, const RowServices& services) {
  desktop_dictation::bind_dictation_preference_rows(rows, dictation_preference_row_services(services));
}

desktop_dictation::commands::CommandShortcutServices command_shortcut_services(const RowServices& services) {
  dc::CommandShortcutServices shortcut;
  shortcut.settings = services.app.settings;
  shortcut.notify = [&setup = services.setup](std::string_view title, std::string_view body) {
    if (setup.notify) setup.notify(title, body);
  };
  shortcut.registered = [state = services.app.managed.state]() -> std::vector<std::string> {
    if (!state->global_hotkey_enabled->load()) return {};
    return {state->global_hotkey_shortcut->get()};
  };
  shortcut.handler = [command = selected_text_services(services)](dc::CommandKey key) {
    dc::run_selected_text_command(command, key);
  };
  return shortcut;
}

void add_dictation_setup_services(desktop_main::setup::SetupServices& setup, const RowServices& services) {
  setup.register_selected_text_shortcut = [services] {
    dc::register_selected_text_shortcut(command_shortcut_services(services));
  };
}


desktop_dictation::commands::SelectedTextServices program_selected_text_services(const RowServices& services) {
  return selected_text_services(services);
}

}  // namespace orvane::desktop_app
