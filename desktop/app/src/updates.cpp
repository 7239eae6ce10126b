// The watcher's and the updater's services over the running program.
#include "updates.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "orvane/base/i18n.hpp"
#include "orvane/desktop_main/startup.hpp"
#include "orvane/desktop_state/notification_copy.hpp"
#include "orvane/desktop_tray/tray.hpp"
#include "orvane/desktop_updates/update_simulation.hpp"

namespace orvane::desktop_app {

using desktop_main::commands::MainWindowServices;
using desktop_main::setup::SetupError;
using desktop_state::Shell;
using desktop_state::commands::UpdateStateServices;

namespace {

std::optional<std::string> dev_setting(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

desktop_updates::commands::UpdaterSettings program_updater_settings(const StartedApp& app) {
  auto settings = desktop_updates::commands::updater_settings(app.context.settings);
  if (!desktop_main::startup::development_build(app.identifier)) return settings;
  if (auto endpoint = dev_setting("PELLUM_DEV_UPDATE_ENDPOINT")) settings.endpoints = {*endpoint};
  if (auto pubkey = dev_setting("PELLUM_DEV_UPDATE_PUBKEY")) settings.pubkey = *pubkey;
  if (auto ca = dev_setting("PELLUM_DEV_UPDATE_CA")) settings.ca_file = *ca;
  return settings;
}

bool update_check_possible(const StartedApp& app) {
  return desktop_updates::commands::build_updater(program_updater_settings(app)).has_value();
}

desktop_library::main::ArtifactsWatcherServices artifacts_watcher_services(
    const ShellAccess& shell, std::shared_ptr<const desktop_state::Settings> settings) {
  desktop_library::main::ArtifactsWatcherServices services;
  services.emit_changed = [shell] {
    if (Shell* running = shell()) (void)running->emit("artifacts:changed", "null");
  };
  services.settings = std::move(settings);
  return services;
}

std::function<void(std::filesystem::path)> meetings_watcher(const ShellAccess& shell,
                                                            std::shared_ptr<const desktop_state::Settings> settings) {
  return [services = artifacts_watcher_services(shell, std::move(settings))](std::filesystem::path output_dir) {
    desktop_library::main::artifacts_watcher(std::move(output_dir), services);
  };
}

namespace {

void set_update_entry(std::string_view text, bool enabled) {
  desktop_tray::set_tray_entry_text("check-for-updates", text);
  desktop_tray::set_tray_entry_enabled("check-for-updates", enabled);
}

std::string translated(std::string_view english) { return std::string(base::i18n::tr(english)); }

}  // namespace

void refresh_update_entry_age() {
  UpdateStateServices services;
  services.set_tray_item = set_update_entry;
  services.translate = translated;
  desktop_state::commands::refresh_update_item_age(services);
}

UpdateStateServices update_state_services(const StartedApp& app, const ShellAccess& shell) {
  UpdateStateServices services;
  services.shell = shell;
  services.state = app.managed.state;
  services.set_tray_item = set_update_entry;
  services.notify = [send = desktop_state::commands::desktop_notifications()](std::string_view body) {
    desktop_state::commands::notify(send, "Pellum", body);
  };
  services.refresh_tray = [tray = tray_services(app, shell, {})] { desktop_tray::main::refresh_tray_from_state(tray); };
  services.translate = translated;
  return services;
}

desktop_updates::commands::UpdateCheckServices update_check_services(
    const StartedApp& app, const ShellAccess& shell, const MainWindowServices& main_window) {
  desktop_updates::commands::UpdateCheckServices services;
  services.state = app.managed.state;
  services.shell = shell;
  services.build_updater = [settings = program_updater_settings(app)] {
    return desktop_updates::commands::build_updater(settings);
  };
  services.record_check_result = [progress = update_state_services(app, shell)](std::optional<std::string> version) {
    desktop_state::commands::record_check_result(progress, std::move(version));
  };
  services.release_highlights = [](std::string_view notes) {
    return desktop_updates::commands::release_highlights(notes);
  };
  services.show_main_window = [shell, main_window] {
    if (Shell* running = shell()) desktop_main::commands::show_main_window(*running, main_window);
  };
  return services;
}

desktop_updates::commands::UpdateInstallServices update_install_services(
    const StartedApp& app, const ShellAccess& shell, const MainWindowServices& main_window,
    const desktop_windows::main::EventServices& events) {
  desktop_updates::commands::UpdateInstallServices services;
  services.progress = update_state_services(app, shell);
  services.checks = update_check_services(app, shell, main_window);
  services.identifier = app.identifier;
  services.pubkey = program_updater_settings(app).pubkey;
  services.install = [](const desktop_updates::commands::UpdateOffer& offer,
                        std::string_view bytes) -> std::expected<void, desktop_updates::commands::UpdateError> {
    const auto exe = current_exe();
    if (!exe) return std::unexpected(desktop_updates::commands::UpdateError::ProgramNotFound{});
    return desktop_updates::commands::install_per_user(desktop_updates::commands::user_installation(), *exe,
                                                       offer.version, bytes);
  };
  services.installs_itself = [] {
    const auto exe = current_exe();
    return exe && desktop_updates::commands::installed_per_user(desktop_updates::commands::user_installation(), *exe);
  };
  services.restart = [shell, &events] {
    if (Shell* running = shell ? shell() : nullptr)
      desktop_windows::main::request_exit(*running, desktop_state::restart_exit_code, events);
  };
  return services;
}

desktop_updates::tray_update::TrayUpdateServices tray_update_services(
    const StartedApp& app, const ShellAccess& shell, const MainWindowServices& main_window,
    const desktop_windows::main::EventServices& events) {
  return {update_install_services(app, shell, main_window, events)};
}

std::function<void()> tray_update_action(const StartedApp& app, const ShellAccess& shell,
                                         const MainWindowServices& main_window,
                                         const desktop_windows::main::EventServices& events) {
  return [item = tray_update_services(app, shell, main_window, events)] {
    try {
      std::thread([item] { desktop_updates::tray_update::activate_update_item(item); }).detach();
    } catch (const std::system_error&) {
      std::fputs("[updater] the tray's update entry could not start: no thread\n", stderr);
    }
  };
}

desktop_updates::commands::WhatsNewServices whats_new_services(const StartedApp& app) {
  return {app.data_dir, app.context.settings.version};
}

std::function<std::expected<void, SetupError>(const std::string& state)> debug_update_state(
    const StartedApp& app, const ShellAccess& shell, const MainWindowServices& main_window) {
  return [progress = update_state_services(app, shell), checks = update_check_services(app, shell, main_window)](
             const std::string& state) -> std::expected<void, SetupError> {
    if (auto ran = desktop_updates::commands::run_update_scenario(progress, checks, state); !ran)
      return std::unexpected(SetupError::UpdateStateRefused{state, ran.error().text()});
    return {};
  };
}

}  // namespace orvane::desktop_app
