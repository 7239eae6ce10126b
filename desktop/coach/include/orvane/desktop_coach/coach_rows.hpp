// The Coach rows: the surface's seven commands and the three settings commands. The
// settings read and writes, and the model readiness check they run, wait on the task
// runtime's blocking pool.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "orvane/desktop_coach/coach_settings.hpp"
#include "orvane/desktop_coach/coach_surface.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_dispatch/task_runtime.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::desktop_coach {

struct CoachRowServices {
  commands::CoachServices coach;
  // The settings file; unset: the default one.
  std::shared_ptr<const desktop_state::Settings> settings;
  // The model readiness check of the on-device set-up; unset: set-up is needed.
  commands::CoachReadinessCheck readiness;
  // Where the settings commands wait; unset or null: the task's own worker.
  std::function<desktop_dispatch::TaskRuntime*()> runtime;
};

// cmd_copilot_surface_status, cmd_start_copilot_surface, cmd_pause_copilot_surface,
// cmd_resume_copilot_surface, cmd_stop_copilot_surface, cmd_dismiss_copilot_nudge,
// cmd_set_copilot_critical_notifications, cmd_get_coach_settings,
// cmd_set_coach_settings, cmd_mark_coach_onboarding_seen.
void bind_coach_rows(desktop_dispatch::Rows& rows, const CoachRowServices& services);

}  // namespace orvane::desktop_coach
