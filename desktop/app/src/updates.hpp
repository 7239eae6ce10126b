// The meetings-folder watcher and the updater over the running program: the pages
// reached through the shell once its loop runs, the updater from the build's settings
// and the running version, the tray's update entry through the process's tray handles,
// and the install into the per-user layout of the running program.
#pragma once

#include <filesystem>
#include <functional>

#include "orvane/desktop_library/artifacts_watcher.hpp"
#include "orvane/desktop_main/main_window.hpp"
#include "orvane/desktop_state/update_progress.hpp"
#include "orvane/desktop_updates/release_notes.hpp"
#include "orvane/desktop_updates/update_checks.hpp"
#include "orvane/desktop_updates/update_install.hpp"
#include "orvane/desktop_updates/update_tray_item.hpp"
#include "orvane/desktop_windows/events.hpp"
#include "services.hpp"
#include "started_app.hpp"
#include "tray_wiring.hpp"

namespace orvane::desktop_app {

// The set-up's watcher thread body: "artifacts:changed" to every page; the meetings
// folder it follows is read through the program's settings.
std::function<void(std::filesystem::path output_dir)> meetings_watcher(
    const ShellAccess& shell, std::shared_ptr<const desktop_state::Settings> settings);
desktop_library::main::ArtifactsWatcherServices artifacts_watcher_services(
    const ShellAccess& shell, std::shared_ptr<const desktop_state::Settings> settings);

// The build's feed and key with the running version. A development build takes a feed,
// key and certificates from PELLUM_DEV_UPDATE_ENDPOINT, PELLUM_DEV_UPDATE_PUBKEY and
// PELLUM_DEV_UPDATE_CA where they are set (its tests serve one on loopback); a release
// build only ever has the build's own.
desktop_updates::commands::UpdaterSettings program_updater_settings(const StartedApp& app);

// Whether that feed and key make an updater: without them there is nothing to check.
bool update_check_possible(const StartedApp& app);

// The update state's services: the tray's update entry, its badge, notifications.
desktop_state::commands::UpdateStateServices update_state_services(const StartedApp& app, const ShellAccess& shell);

// "Latest version (checked 5 min ago)" brought up to date; the tray's calendar section
// calls it as it refreshes.
void refresh_update_entry_age();

// The update checks' services; `app` must outlive them.
desktop_updates::commands::UpdateCheckServices update_check_services(
    const StartedApp& app, const ShellAccess& shell, const desktop_main::commands::MainWindowServices& main_window);

// The install's: the checks', the build's key, the per-user install of the running
// program and the restart through the quit path's exit request.
desktop_updates::commands::UpdateInstallServices update_install_services(
    const StartedApp& app, const ShellAccess& shell, const desktop_main::commands::MainWindowServices& main_window,
    const desktop_windows::main::EventServices& events);

// The tray's update entry when picked: its check or install, on a thread of its own
// (the pick arrives on the main thread).
std::function<void()> tray_update_action(const StartedApp& app, const ShellAccess& shell,
                                         const desktop_main::commands::MainWindowServices& main_window,
                                         const desktop_windows::main::EventServices& events);
desktop_updates::tray_update::TrayUpdateServices tray_update_services(
    const StartedApp& app, const ShellAccess& shell, const desktop_main::commands::MainWindowServices& main_window,
    const desktop_windows::main::EventServices& events);

// What's new over the data directory and the running version.
desktop_updates::commands::WhatsNewServices whats_new_services(const StartedApp& app);

// The set-up's debug update state, played by a development build.
std::function<std::expected<void, desktop_main::setup::SetupError>(const std::string& state)> debug_update_state(
    const StartedApp& app, const ShellAccess& shell, const desktop_main::commands::MainWindowServices& main_window);

}  // namespace orvane::desktop_app
