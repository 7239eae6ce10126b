// The Readiness Center's commands over the probes and the restart question.
#include "orvane/desktop_settings/permission_commands.hpp"

#include <exception>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "orvane/config/config.hpp"
#include "orvane/desktop_calls/call_capture.hpp"
#include "orvane/desktop_dispatch/command.hpp"

namespace orvane::desktop_settings::commands {
namespace {

namespace dd = desktop_dispatch;

constexpr std::string_view settings_scheme = "x-apple.systempreferences:";

// Runs `work` on the blocking pool when there is one.
template <class F>
auto off_the_ipc_path(const std::function<dd::TaskRuntime*()>& runtime, F work) {
  dd::TaskRuntime* pool = runtime ? runtime() : nullptr;
  if (pool == nullptr) return work();
  return pool->blocking(std::move(work)).get();
}

std::expected<dd::Answer, std::string> readiness_answer(desktop_main::commands::BoundedInventory& inventory,
                                                        const PermissionRowServices& services) {
  auto checked = inventory.run([&] {
    const auto settings = services.settings ? services.settings : desktop_state::Settings::program();
    return readiness_inventory(settings->load(), services.readiness);
  });
  if (!checked) return std::unexpected(checked.error().text());
  if (!*checked) return std::unexpected(checked->error().text());
  return dd::success(std::move(**checked));
}

}  // namespace

const json::Record<ShortcutProbe>& ShortcutProbe::json_record() {
  using P = ShortcutProbe;
  static const json::Record<P> r{"ShortcutProbe",
                                 {json::required("keycode", &P::keycode), json::required("backend", &P::backend),
                                  json::required("needs_permission", &P::needs_permission),
                                  json::required("permission_granted", &P::permission_granted),
                                  json::required("supported", &P::supported)}};
  return r;
}

ShortcutProbe probe_shortcut(std::int64_t keycode, const std::function<bool()>& listen_granted) {
  const bool native = keycode == 10 || keycode == 57 || keycode == 63;
  const bool granted = !native || (listen_granted && listen_granted());
  return {keycode, native ? "native" : "standard", native && !granted, granted, true};
}

desktop_state::commands::LiveCapturePlan live_capture_plan(const CallCaptureAvailability& availability) {
  if (!availability) return {false, availability.error().text()};
  return {true, std::nullopt};
}

std::expected<void, UserError> open_system_settings(std::string_view url) {
  if (url.size() < 26 || !url.starts_with(settings_scheme))
    return std::unexpected(
        desktop_calls::commands::permissions_user_error("open settings: not a System Settings link"));
  return std::unexpected(desktop_calls::commands::permissions_user_error(
      "open settings: this platform has no links into your system settings. Open them from "
      "your desktop's menu."));
}

void bind_permission_rows(dd::Rows& rows, PermissionRowServices services) {
  auto inventory = std::make_shared<desktop_main::commands::BoundedInventory>("Readiness inventory");
  auto shared = std::make_shared<const PermissionRowServices>(std::move(services));
  // A task: the rows start the calendar helper and ffmpeg's launch probe.
  rows.bind("cmd_permission_center", dd::command([inventory, shared]() -> std::expected<dd::Answer, std::string> {
              try {
                return off_the_ipc_path(shared->runtime, [&] { return readiness_answer(*inventory, *shared); });
              } catch (const std::exception& e) {
                // The pool dropped the worker before it ran (the program is quitting).
                return std::unexpected(fmt::format("{} stopped unexpectedly: {}", inventory->name(), e.what()));
              }
            }));
  rows.bind("cmd_warm_parakeet", dd::command([shared] {
              const auto settings = shared->settings ? shared->settings : desktop_state::Settings::program();
              return dd::answer_record(warm_parakeet(settings->load()));
            }));
  rows.bind("cmd_probe_shortcut", dd::command(dd::key<std::int64_t>("keycode"), [shared](std::int64_t keycode) {
              return probe_shortcut(keycode, shared->listen_granted);
            }));
  rows.bind("cmd_live_capture_plan", dd::command([shared] {
              if (!shared->readiness.call_capture)
                return live_capture_plan(std::unexpected(ReadinessError::NoCallCaptureCheck{}));
              return live_capture_plan(shared->readiness.call_capture());
            }));
  rows.bind("cmd_open_system_settings", dd::command(dd::key<std::string>("url"), [](const std::string& url) {
              return open_system_settings(url);
            }));
  rows.bind("cmd_permission_restart_safety", dd::command([shared] {
              return restart_blocker(shared->active_work ? shared->active_work() : ActiveWork{});
            }));
}

}  // namespace orvane::desktop_settings::commands
