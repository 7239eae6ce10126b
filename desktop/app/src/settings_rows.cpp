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
#include "rows.hpp"

namespace orvane::desktop_app {

namespace dc = desktop::commands;

dc::SettingsRowServices settings_row_services(const RowServices& services) {
  dc::SettingsRowServices s;
  s.shell = services.shell;
  s.login_item = services.setup.login_item;
  s.opener = program_opener;
  // The meetings folder as the settings name it now, and the data directory.
  s.open_roots = [data_dir = services.app.data_dir, settings = services.app.settings] {
    return std::vector<std::filesystem::path>{settings->load().output_dir, data_dir};
  };
  s.settings = services.app.settings;
  s.active_work = [state = services.app.managed.state] { return dc::active_work_summary(*state); };
  s.restart = [shell = services.shell, &events = services.events] {
    if (desktop::Shell* running = shell ? shell() : nullptr)
      desktop::main::request_exit(*running, desktop::restart_exit_code, events);
  };
  // The Accessibility row names dictation into another app and whether this running
  // program can paste there.
  s.permission_rows = [] {
    auto& layer = platform::accessibility::system_accessibility();
    const bool paste_access = layer.supported() && layer.trusted() && layer.can_post_events();
    return dc::permission_rows_with_paste_access(capture::permissions::permission_rows(), paste_access);
  };
  s.runtime = services.runtime;
  return s;
}

void bind_settings_and_window_rows(desktop_dispatch::Rows& rows, const RowServices& services) {
  dc::bind_window_commands(rows, {services.shell, []() -> platform::accessibility::Accessibility& {
                                    return platform::accessibility::system_accessibility();
                                  }});
  dc::bind_settings_rows(rows, settings_row_services(services));

  dc::bind_settings_update_rows(rows, {services.app.settings, [data_dir = services.app.data_dir] { return data_dir; },
                                       [](const config::Config& config) {
                                         (void)desktop::setup::spawn_detached(
                                             "dictation-repreload",
                                             [copy = config] { dc::repreload_dictation_model(copy); });
                                       }});
  dc::bind_about_you_rows(rows,
                          {.settings = services.app.settings, .vocabulary_path = transcribe::vocabulary::vocabulary_path});
  // The calendar keeps no state of the settings between reads here: its saved feed
  // checks its accounts against them each time.
  dc::bind_ui_language_rows(rows, {.settings = services.app.settings, .relabel_tray = [&setup = services.setup] {
                                     if (setup.relabel_tray) setup.relabel_tray();
                                   }});
}

}  // namespace orvane::desktop_app
