// Transcription setup's rows over the running program: what it still needs
// (cmd_needs_setup), the model downloads the pages ask for (cmd_download_model) and the
// settings snapshot (cmd_get_settings).
#pragma once

#include <functional>
#include <memory>

#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_dispatch/task_runtime.hpp"
#include "orvane/desktop_main/model_downloads.hpp"
#include "orvane/desktop_setup/setup_state.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/desktop_state/shell.hpp"

namespace orvane::desktop_setup::commands {

struct SetupRowServices {
  // The running shell the download events go through; null before the loop runs.
  std::function<desktop_state::Shell*()> shell;
  // The state whose activation record a finished model and the set-up's answer read.
  std::shared_ptr<desktop_state::AppState> state;
  // The pool an install waits on; unset or null, it runs on the task's own worker.
  std::function<desktop_dispatch::TaskRuntime*()> runtime;
  // The settings the model downloads and the set-up's answer read.
  std::shared_ptr<const desktop_state::Settings> settings;
};

// The model downloads over those services; the live transcript's assets installed after
// start-up take the same.
desktop_main::commands::ModelDownloadServices model_download_services(const SetupRowServices& services);

// What `cmd_needs_setup` reads: the state's milestones and their file, asked at each call.
NeedsSetupServices needs_setup_services(const SetupRowServices& services);

void bind_setup_rows(desktop_dispatch::Rows& rows, const SetupRowServices& services);

}  // namespace orvane::desktop_setup::commands
