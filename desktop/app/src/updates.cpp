// The watcher's and the update checks' services over the running program.
#include "updates.hpp"

#include "orvane/desktop/artifacts_watcher.hpp"

namespace orvane::desktop_app {

std::function<void(std::filesystem::path)> meetings_watcher(const ShellAccess& shell) {
  return [shell](std::filesystem::path output_dir) {
    desktop::main::ArtifactsWatcherServices services;
    services.emit_changed = [shell] {
      if (desktop::Shell* running = shell()) (void)running->emit("artifacts:changed", "null");
    };
    desktop::main::artifacts_watcher(std::move(output_dir), services);
  };
}

desktop::commands::UpdateCheckServices update_check_services(const StartedApp& app, const ShellAccess& shell,
                                                             const desktop::commands::MainWindowServices& main_window) {
  desktop::commands::UpdateCheckServices services;
  services.state = app.managed.state;
  services.shell = shell;
  services.build_updater = [settings = desktop::commands::updater_settings(app.context.settings)] {
    return desktop::commands::build_updater(settings);
  };
  services.show_main_window = [shell, main_window] {
    if (desktop::Shell* running = shell()) desktop::commands::show_main_window(*running, main_window);
  };
  return services;
}

}  // namespace orvane::desktop_app
