// The permission rows: onboarding's request, the repair answer and the rows themselves.
#include <memory>

#include "orvane/capture/permissions.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_settings/permission_request_rows.hpp"
#include "orvane/desktop_settings/permissions.hpp"

namespace orvane::json {
template <>
struct EnumForms<capture::permissions::MacPermissionKind> {
  static constexpr std::array<std::string_view, 5> forms = {"microphone", "screenRecording", "inputMonitoring",
                                                            "accessibility", "automation"};
};
}  // namespace orvane::json

namespace orvane::desktop_settings::permission_requests {

namespace dd = desktop_dispatch;

void bind_permission_request_rows(dd::Rows& rows, const PermissionRequestRowServices& services) {
  using capture::permissions::MacPermissionKind;
  auto requests = std::make_shared<const desktop_settings::permission_requests::RequestServices>(
      desktop_settings::commands::system_request_services(services.shell));
  rows.bind("cmd_pellum_request_permission",
            dd::command(dd::key<MacPermissionKind>("kind"),
                        [requests](MacPermissionKind kind) -> std::expected<dd::Answer, std::string> {
                          auto answered = desktop_settings::permission_requests::cmd_pellum_request_permission(
                              capture::permissions::kind_name(kind), *requests);
                          if (!answered) return std::unexpected(answered.error().text());
                          return dd::success(std::move(*answered));
                        }));
  rows.bind("cmd_reset_permission_entry", dd::command(dd::key<std::string>("kind"), [](const std::string& kind) {
              return desktop_settings::permission_repair::cmd_reset_permission_entry(kind);
            }));
  // cmd_macos_permission_rows, the value tree checked one at a time, is bound with the
  // settings rows.
}

}  // namespace orvane::desktop_settings::permission_requests
