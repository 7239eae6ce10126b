// The handler-owned window rows and the settings rows over the running program: its
// shell, login item, opener, settings file, state, quit path and permission rows; the
// single-key changes, the profile, the vocabulary and the interface language.

#include "orvane/capture/permissions.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_dictation/dictation_history.hpp"
#include "orvane/desktop_recording/background_threads.hpp"
#include "orvane/desktop_settings/permissions.hpp"
#include "orvane/desktop_settings/settings_rows.hpp"
#include "orvane/desktop_settings/settings_update.hpp"
#include "orvane/desktop_setup/about_you.hpp"
#include "orvane/desktop_setup/ui_language.hpp"
#include "orvane/desktop_windows/events.hpp"
#include "orvane/desktop_windows/window_commands.hpp"
#include "orvane/platform/accessibility.hpp"
#include "orvane/transcribe/vocabulary.hpp"
#include "row_services.hpp"
#include "rows.hpp"

namespace orvane::desktop_app {

namespace sc = desktop_settings::commands;

sc::SettingsRowServices settings_row_services(const RowServices& services) {
  sc::SettingsRowServices s;
  s.shell = services.shell;
  s.login_item = services.setup.login_item;
  s.opener = program_opener;
  // The meetings folder as the settings name it now, and the data directory.
  s.open_roots = [data_dir = services.app.data_dir, settings = services.app.settings] {
    return std::vector<std::filesystem::path>{settings->load().output_dir, data_dir};
  };
  s.settings = services.app.settings;
  s.active_work = [state = services.app.managed.state] { return sc::active_work_summary(*state); };
  s.restart = [shell = services.shell, &events = services.events] {
    if (desktop_state::Shell* running = shell ? shell() : nullptr)
      desktop_windows::main::request_exit(*running, desktop_state::restart_exit_code, events);
  };
  // The Accessibility row names dictation into another app and whether this running
  // program can paste there.
  s.permission_rows = [] {
    auto& layer = platform::accessibility::system_accessibility();
    const bool paste_access = layer.supported() && layer.trusted() && layer.can_post_events();
    return desktop_dictation::commands::permission_rows_with_paste_access(capture::permissions::permission_rows(),
                                                                          paste_access);
  };
  s.runtime = services.runtime;
  return s;
}

desktop_windows::commands::WindowCommandServices window_command_services(const RowServices& services) {
  return {services.shell,
          []() -> platform::accessibility::Accessibility& { return platform::accessibility::system_accessibility(); }};
}

sc::SettingsUpdateServices settings_update_services(const RowServices& services) {
  return {services.app.settings, [data_dir = services.app.data_dir] { return data_dir; },
          [](const config::Config& config) {
            (void)desktop_main::setup::spawn_detached(
                "dictation-repreload", [copy = config] { desktop_recording::commands::repreload_dictation_model(copy); });
          }};
}

desktop_setup::commands::AboutYouServices about_you_services(const RowServices& services) {
  return {.settings = services.app.settings, .vocabulary_path = transcribe::vocabulary::vocabulary_path};
}

// The calendar keeps no state of the settings between reads here: its saved feed checks
// its accounts against them each time.
desktop_setup::commands::UiLanguageServices ui_language_services(const RowServices& services) {
  return {.settings = services.app.settings,
          .relabel_tray =
              [&setup = services.setup] {
                if (setup.relabel_tray) setup.relabel_tray();
              },
          .tell_windows =
              [shell = services.shell](std::string_view code) {
                // The code is one of the three fixed language codes: a JSON string as it is.
                if (desktop_state::Shell* running = shell ? shell() : nullptr)
                  (void)running->emit("ui:language", "\"" + std::string(code) + "\"");
              }};
}

void bind_settings_and_window_rows(desktop_dispatch::Rows& rows, const RowServices& services) {
  desktop_windows::commands::bind_window_commands(rows, window_command_services(services));
  sc::bind_settings_rows(rows, settings_row_services(services));
  sc::bind_settings_update_rows(rows, settings_update_services(services));
  desktop_setup::commands::bind_about_you_rows(rows, about_you_services(services));
  desktop_setup::commands::bind_ui_language_rows(rows, ui_language_services(services));
}

}  // namespace orvane::desktop_app
