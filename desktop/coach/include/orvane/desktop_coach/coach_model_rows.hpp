// The on-device Coach model's row: the set-up, run on the task runtime's blocking pool,
// its stages sent to the pages as `coach:setup-progress`.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_dispatch/task_runtime.hpp"
#include "orvane/desktop_main/coach_model.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/desktop_state/shell.hpp"

namespace orvane::desktop_coach {

struct CoachModelRowServices {
  std::shared_ptr<const desktop_state::Settings> settings;
  std::function<desktop_dispatch::TaskRuntime*()> runtime;
  // Where the progress events go; skipped while unset or null.
  std::function<desktop_state::Shell*()> shell;
  // The Coach settings answer of the settings page, given once set up; `{}` while unset.
  std::function<nlohmann::json()> coach_settings{};
};

// The set-up's, over the rows' settings, with its progress sent through the shell.
desktop_main::commands::CoachSetupServices coach_setup_services(const CoachModelRowServices& services);

// cmd_setup_coach_model.
void bind_coach_model_rows(desktop_dispatch::Rows& rows, const CoachModelRowServices& services);

}  // namespace orvane::desktop_coach
