// The meetings-folder watcher and the update checks over the running program: the
// pages reached through the shell once its loop runs, the updater from the build's
// settings and the running version.
#pragma once

#include <filesystem>
#include <functional>

#include "orvane/desktop/main_window.hpp"
#include "orvane/desktop/update_checks.hpp"
#include "services.hpp"
#include "started_app.hpp"

namespace orvane::desktop_app {

// The set-up's watcher thread body: "artifacts:changed" to every page.
std::function<void(std::filesystem::path output_dir)> meetings_watcher(const ShellAccess& shell);

// The update checks' services; `app` must outlive them.
desktop::commands::UpdateCheckServices update_check_services(const StartedApp& app, const ShellAccess& shell,
                                                             const desktop::commands::MainWindowServices& main_window);

}  // namespace orvane::desktop_app
