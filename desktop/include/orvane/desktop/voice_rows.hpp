// The speaker model setup and spaces state rows, over the settings file the program
// names: the speaker setup read on the main thread, the spaces store read on the task
// runtime's pool for blocking work.
#pragma once

#include <filesystem>
#include <functional>

#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_dispatch/task_runtime.hpp"

namespace orvane::desktop {

struct VoiceRowServices {
  // The settings file, read afresh by each call.
  std::function<std::filesystem::path()> config_path;
  // The runtime the table's tasks run on: the spaces state waits on its blocking pool
  // for the read (without one, the read runs on the task's own worker).
  std::function<desktop_dispatch::TaskRuntime*()> runtime;
};

// cmd_speaker_setup, cmd_spaces_state.
void bind_voice_rows(desktop_dispatch::Rows& rows, const VoiceRowServices& services);

}  // namespace orvane::desktop
