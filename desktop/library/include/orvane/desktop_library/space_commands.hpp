// The spaces page's commands: make, delete and reorder spaces, put a meeting in one or
// take it out, dismiss a suggestion, and the suggestion for a meeting. Each reads the
// meetings folder from the settings afresh and runs its store operation on the task
// runtime's blocking pool; the store's refusal is the command's error text, unchanged.
#pragma once

#include <filesystem>
#include <functional>

#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_dispatch/task_runtime.hpp"
#include "orvane/desktop_library/space_inputs.hpp"

namespace orvane::desktop_library::space_commands {

// The meetings folder, leniently read; and the pool (unset or null: the work runs on
// the task's own worker).
struct SpaceRowServices {
  std::function<std::filesystem::path()> meetings_dir;
  std::function<desktop_dispatch::TaskRuntime*()> runtime;
};

// cmd_spaces_create, cmd_spaces_delete, cmd_spaces_reorder, cmd_spaces_assign,
// cmd_spaces_dismiss, cmd_spaces_suggest.
void bind_space_rows(desktop_dispatch::Rows& rows, const SpaceRowServices& services);

}  // namespace orvane::desktop_library::space_commands
