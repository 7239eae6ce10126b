// The watcher's and the updater's services over the running program.
#include "updates.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "orvane/base/i18n.hpp"
#include "orvane/desktop_library/artifacts_watcher.hpp"
#include "orvane/desktop_main/startup.hpp"
#include "orvane/desktop_state/notification_copy.hpp"
#include "orvane/desktop_tray/tray.hpp"
#include "orvane/desktop_updates/update_simulation.hpp"

namespace orvane::desktop_app {
namespace {

std::optional<std::string> dev_setting(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

desktop::commands::UpdaterSettings program_updater_settings(const StartedApp& app) {
  auto settings = desktop::commands::updater_settings(app.context.settings);
  if (!desktop::startup::development_build(app.identifier)) return settings;
  if (auto endpoint = dev_setting("PELLUM_DEV_UPDATE_ENDPOINT")) settings.endpoints = {*endpoint};
  if (auto pubkey = dev_setting("PELLUM_DEV_UPDATE_PUBKEY")) settings.pubkey = *pubkey;
  if (auto ca = dev_setting("PELLUM_DEV_UPDATE_CA")) settings.ca_file = *ca;
  return settings;
}

std::function<void(std::filesystem::path)> meetings_watcher(
    const ShellAccess& shell, std::shared_ptr<const desktop::desktop_state::Settings> settings) {
  return [shell, settings = std::move(settings)](std::filesystem::path output_dir) {
    desktop::main::ArtifactsWatcherServices services;
    services.emit_changed = [shell] {
      if (desktop::Shell* running = shell()) (void)running->emit("artifacts:changed", "null");
    };
    services.settings = settings;
    desktop::main::artifacts_watcher(std::move(output_dir), services);
  };
}

namespace {

void set_update_entry(std::string_view text, bool enabled) {
  desktop::set_tray_entry_text("check-for-updates", text);
  desktop::set_tray_entry_enabled("check-for-updates", enabled);
}

std::string translated(std::string_view english) { return std::string(base::i18n::tr(english)); }

}  // namespace

void refresh_update_entry_age() {
  desktop::commands::UpdateStateServices services;
  services.set_tray_item = set_update_entry;
  services.translate = translated;
  desktop::commands::refresh_update_item_age(services);
}

desktop::commands::UpdateStateServices update_state_services(const StartedApp& app, const ShellAccess& shell) {
  desktop::commands::UpdateStateServices services;
  services.shell = shell;
  services.state = app.managed.state;
  services.set_tray_item = set_update_entry;
  services.notify = [send = desktop::commands::desktop_notifications()](std::string_view body) {
    desktop::commands::notify(send, "Pellum", body);
  };
  services.refresh_tray = [tray = tray_services(app, shell, {})] { desktop::main::refresh_tray_from_state(tray); };
  services.translate = translated;
  return services;
}

desktop::commands::UpdateCheckServices update_check_services(const StartedApp& app, const ShellAccess& shell,
                                                             const desktop::commands::MainWindowServices& main_window) {
  desktop::commands::UpdateCheckServices services;
  services.state = app.managed.state;
  services.shell = shell;
  services.build_updater = [settings = program_updater_settings(app)] {
    return desktop::commands::build_updater(settings);
  };
  services.record_check_result = [progress = update_state_services(app, shell)](std::optional<std::string> version) {
    desktop::commands::record_check_result(progress, std::move(version));
  };
  services.release_highlights = [](std::string_view notes) { return desktop::commands::release_highlights(notes); };
  services.show_main_window = [shell, main_window] {
    if (desktop::Shell* running = shell()) desktop::commands::show_main_window(*running, main_window);
  };
  return services;
}

desktop::commands::UpdateInstallServices update_install_services(
    const StartedApp& app, const ShellAccess& shell, const desktop::commands::MainWindowServices& main_window,
    const desktop::main::EventServices& events) {
  desktop::commands::UpdateInstallServices services;
  services.progress = update_state_services(app, shell);
  services.checks = update_check_services(app, shell, main_window);
  services.identifier = app.identifier;
  services.pubkey = program_updater_settings(app).pubkey;
  services.install = [](const desktop::commands::UpdateOffer& offer,
                        std::string_view bytes) -> std::expected<void, desktop::commands::UpdateError> {
    const auto exe = current_exe();
    if (!exe) return std::unexpected(desktop::commands::UpdateError::ProgramNotFound{});
    return desktop::commands::install_per_user(desktop::commands::user_installation(), *exe, offer.version, bytes);
  };
  services.restart = [shell, &events] {
    if (desktop::Shell* running = shell ? shell() : nullptr)
      desktop::main::request_exit(*running, desktop::restart_exit_code, events);
  };
  return services;
}

std::function<void()> tray_update_action(const StartedApp& app, const ShellAccess& shell,
                                         const desktop::commands::MainWindowServices& main_window,
                                         const desktop::main::EventServices& events) {
  return [item = desktop::tray_update::TrayUpdateServices{update_install_services(app, shell, main_window, events)}] {
    try {
      std::thread([item] { desktop::tray_update::activate_update_item(item); }).detach();
    } catch (const std::system_error&) {
      std::fputs("[updater] the tray's update entry could not start: no thread\n", stderr);
    }
  };
}

desktop::commands::WhatsNewServices whats_new_services(const StartedApp& app) {
  return {app.data_dir, app.context.settings.version};
}

std::function<std::expected<void, desktop::setup::SetupError>(const std::string& state)> debug_update_state(
    const StartedApp& app, const ShellAccess& shell, const desktop::commands::MainWindowServices& main_window) {
  return [progress = update_state_services(app, shell), checks = update_check_services(app, shell, main_window)](
             const std::string& state) -> std::expected<void, desktop::setup::SetupError> {
    if (auto ran = desktop::commands::run_update_scenario(progress, checks, state); !ran)
      return std::unexpected(desktop::setup::SetupError::UpdateStateRefused{state, ran.error().text()});
    return {};
  };
}

}  // namespace orvane::desktop_app
