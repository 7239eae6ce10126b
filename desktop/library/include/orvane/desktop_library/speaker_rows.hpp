// `cmd_download_speaker_models`, the speaker model files' download the settings page
// asks for, over the running shell and the task runtime's pool.
#pragma once

#include <functional>
#include <memory>

#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_dispatch/task_runtime.hpp"
#include "orvane/desktop_library/speaker_model_download.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/desktop_state/shell.hpp"

namespace orvane::desktop_library::speaker_setup {

struct SpeakerRowServices {
  // The shell the progress events go through; null while no loop runs.
  std::function<desktop_state::Shell*()> shell;
  // The pool the download waits on; unset or null, it runs on the task's own worker.
  std::function<desktop_dispatch::TaskRuntime*()> runtime;
  // The settings the download reads strictly. Required.
  std::shared_ptr<const desktop_state::Settings> settings;
};

// The download's own: the settings, its progress sent to every window.
SpeakerDownloadServices speaker_download_services(const SpeakerRowServices& services);

void bind_speaker_rows(desktop_dispatch::Rows& rows, const SpeakerRowServices& services);

}  // namespace orvane::desktop_library::speaker_setup
