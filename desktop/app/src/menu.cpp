// The menu bar's services, the bar on the shell, and the launcher entry.
#include "menu.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "actions.hpp"
#include "libreta_services.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_assets/serve.hpp"
#include "orvane/desktop_libreta/libreta_window.hpp"
#include "orvane/desktop_main/desktop_helpers.hpp"
#include "orvane/desktop_main/startup.hpp"
#include "orvane/note/sensitive/session.hpp"
#include "updates.hpp"

namespace orvane::desktop_app {

using desktop_state::Shell;

namespace dm = desktop_tray::main;

dm::AppMenuServices menu_services(const StartedApp& app, const desktop_main::setup::SetupServices& setup,
                                  const desktop_main::commands::QuitServices& quit, const ShellAccess& shell) {
  dm::AppMenuServices services;
  services.main_window = setup.main_window;
  services.quit = quit;
  services.meetings_folder = [settings = app.settings] { return desktop_main::commands::meetings_folder(*settings); };
  services.website = app.context.settings.website;
  services.notify = [shell](std::string_view title, std::string_view body) {
    notify_in_background(shell, "menu", title, body);
  };
  services.recording_running = setup.recording_running;
  services.sensitive_active = note::sensitive::is_active;
  // The menu's check only shows the main window and asks its page to check.
  services.check_for_updates = [checks = update_check_services(app, shell, setup.main_window)] {
    desktop_updates::commands::check_for_updates(checks, /*interactive=*/true);
  };
  services.update_check = update_check_possible(app);
  // The libreta: a new note with no space, not from the main window; menu events run on
  // the main thread, as its window steps must.
  desktop_libreta::commands::LibretaServices libreta;
  libreta.settings = app.settings;
  libreta.cards_on_screen = reminder_cards(shell);
  services.libreta_new_note = [shell, state = app.managed.state, libreta] {
    Shell* s = shell();
    if (s == nullptr || state == nullptr) return;
    desktop_libreta::commands::libreta_new_note(*s, *state, std::nullopt, false, libreta);
  };
  services.libreta_focused = [shell] {
    const Shell* s = shell();
    return s != nullptr && desktop_libreta::commands::libreta_is_focused(*s);
  };
  services.libreta_open_in_app = [shell] {
    if (Shell* s = shell()) desktop_libreta::commands::emit_libreta_open_in_app(*s);
  };
  // The tray's actions are handed in by the caller.
  return services;
}

void install_app_menu(Shell& shell, const dm::AppMenuServices& services) {
  dm::AppMenuOptions options;
  options.check_for_updates = static_cast<bool>(services.check_for_updates) && services.update_check;
  options.new_note = static_cast<bool>(services.libreta_new_note);
  options.website = !services.website.empty();
  options.tray_actions = static_cast<bool>(services.tray_action);
  const auto built = shell.set_app_menu(
      dm::build_app_menu(options), [&shell, &services](std::string_view id) { dm::on_menu_event(shell, id, services); },
      [&shell, &services] { dm::refresh_app_menu(shell, services); });
  if (!built) std::fputs(fmt::format("[menu] the menu bar was not built: {}\n", built.error().text()).c_str(), stderr);
}

void write_launcher_at_first_start(const StartedApp& app, const std::filesystem::path& executable) {
  if (!app.first_run) return;
  const bool development = desktop_main::startup::development_build(app.identifier);
  // The development build has an entry of its own, so it never replaces the release's.
  const std::string name = development ? "Pellum Dev" : "Pellum";
  const std::string icon = development ? "pellum-app-dev" : "pellum-app";
  const auto png = desktop_assets::serve("/assets/app-icon.png");
  const std::string_view picture = png && png->key == "/assets/app-icon.png" ? std::string_view(png->body) : "";
  if (auto written =
          desktop_main::setup::write_launcher_entry(desktop_main::setup::data_home(), executable, name, icon, picture);
      !written)
    std::fputs(fmt::format("[launcher] could not add Pellum to the applications menu: {}\n", written.error().text())
                   .c_str(),
               stderr);
}

}  // namespace orvane::desktop_app
