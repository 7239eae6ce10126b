// The permission commands and monitor over capture's rows and the running shell.
#include "orvane/capture/permissions.hpp"
#include "orvane/desktop_settings/permissions.hpp"

namespace orvane::desktop_settings::main {

nlohmann::ordered_json permission_rows() {
  namespace cp = capture::permissions;
  return nlohmann::ordered_json::array({cp::row_json(cp::microphone_row()), cp::row_json(cp::screen_recording_row())});
}

}  // namespace orvane::desktop_settings::main

namespace orvane::desktop_settings::commands {

nlohmann::ordered_json all_permission_rows() {
  auto rows = nlohmann::ordered_json::array();
  for (const auto& row : capture::permissions::permission_rows()) rows.push_back(capture::permissions::row_json(row));
  return rows;
}

permission_requests::RequestServices system_request_services(std::function<desktop_state::Shell*()> shell) {
  permission_requests::RequestServices services;
  services.to_main = [shell](std::function<void()> job) {
    desktop_state::Shell* running = shell ? shell() : nullptr;
    if (running == nullptr) return false;
    running->post_to_main(std::move(job));
    return true;
  };
  services.platform_request = [](std::string_view kind,
                                 std::function<void()> completion)
      -> std::expected<void, permission_requests::PermissionError> {
    using capture::permissions::MacPermissionKind;
    const auto which = kind == "microphone" ? MacPermissionKind::Microphone : MacPermissionKind::ScreenRecording;
    auto asked = capture::permissions::platform::request_recording_permission(which, completion);
    if (!asked) return std::unexpected(permission_requests::PermissionError::Platform{asked.error()});
    return {};
  };
  services.rows = main::permission_rows;
  return services;
}

PermissionMonitorServices system_monitor_services(std::function<desktop_state::Shell*()> shell) {
  PermissionMonitorServices services;
  services.rows = all_permission_rows;
  services.emit = [shell](const std::string& payload) {
    if (desktop_state::Shell* running = shell ? shell() : nullptr) (void)running->emit("permissions:changed", payload);
  };
  services.now_ms = monotonic_ms_since_now();
  services.sleep = sleep_for;
  return services;
}

}  // namespace orvane::desktop_settings::commands
