// The Readiness Center's commands and the permission questions around them: the
// readiness inventory (one check at a time, on the blocking pool), the Parakeet warm-up
// answer, the shortcut key probe, whether both sides of a call can be recorded, the
// settings-pane link (refused: this platform has no deep links into its settings), and
// whether a restart is safe now.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "orvane/base/error.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_dispatch/task_runtime.hpp"
#include "orvane/desktop_settings/readiness.hpp"
#include "orvane/desktop_settings/settings_rows.hpp"
#include "orvane/desktop_state/response_records.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::desktop_settings::commands {

// {keycode, backend ("native" or "standard"), needs_permission, permission_granted,
// supported}.
struct ShortcutProbe {
  std::int64_t keycode = 0;
  std::string backend;
  bool needs_permission = false;
  bool permission_granted = false;
  bool supported = true;
  static const json::Record<ShortcutProbe>& json_record();
  bool operator==(const ShortcutProbe&) const = default;
};

// The ISO section key, Caps Lock and Fn (10, 57, 63) need the native key monitor and
// `listen_granted` is asked for them; every other code uses the standard grab.
ShortcutProbe probe_shortcut(std::int64_t keycode, const std::function<bool()>& listen_granted);

// Both sides when call capture is available, else its sentence as the reason.
desktop_state::commands::LiveCapturePlan live_capture_plan(const CallCaptureAvailability& availability);

// Refuses every link (`permissions.open_failed`): one that is not a settings-pane link
// as such, a settings-pane link because none opens on this platform. Nothing reaches
// the system.
std::expected<void, UserError> open_system_settings(std::string_view url);

struct PermissionRowServices {
  std::shared_ptr<const desktop_state::Settings> settings;
  // Its call capture probe answers the live capture plan too.
  ReadinessProbes readiness;
  // Whether the key monitor may listen (the Input Monitoring row's grant).
  std::function<bool()> listen_granted;
  std::function<ActiveWork()> active_work;
  // The blocking pool of the table's tasks; unset or null, a task's own worker.
  std::function<desktop_dispatch::TaskRuntime*()> runtime;
};

// cmd_permission_center, cmd_warm_parakeet, cmd_probe_shortcut, cmd_live_capture_plan,
// cmd_open_system_settings, cmd_permission_restart_safety.
void bind_permission_rows(desktop_dispatch::Rows& rows, PermissionRowServices services);

}  // namespace orvane::desktop_settings::commands
