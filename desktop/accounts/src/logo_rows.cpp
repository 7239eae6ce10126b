// The organisation-logo rows: the lookup as a task (its network and file work would
// stall the main loop), the switch and the cache as synchronous commands.
#include <exception>
#include <string>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/desktop_accounts/logo_rows.hpp"
#include "orvane/desktop_accounts/org_icons.hpp"
#include "orvane/desktop_dispatch/command.hpp"

namespace orvane::desktop_accounts::org_icons {

namespace dd = desktop_dispatch;
namespace icons = desktop_accounts::org_icons;

void bind_logo_rows(dd::Rows& rows, std::shared_ptr<const desktop_state::Settings> settings) {
  rows.bind("cmd_org_icon",
            dd::command(dd::key<std::string>("domain"),
                        [settings](const std::string& domain) -> std::expected<nlohmann::json, std::string> {
                          try {
                            const auto url =
                                icons::cmd_org_icon(domain, icons::default_places(settings), icons::Network{});
                            return url ? nlohmann::json(*url) : nlohmann::json(nullptr);
                          } catch (const std::exception& e) {
                            return std::unexpected(std::string("Logo lookup failed: ") + e.what());
                          }
                        }));
  rows.bind("cmd_org_logos_state",
            dd::command([settings] { return icons::cmd_org_logos_state(icons::default_places(settings)); }));
  rows.bind("cmd_set_org_logos", dd::command(dd::key<bool>("enabled"), [settings](bool enabled) {
              return icons::cmd_set_org_logos(enabled, icons::default_places(settings));
            }));
  rows.bind("cmd_clear_org_logos",
            dd::command([settings] { return icons::cmd_clear_org_logos(icons::default_places(settings)); }));
}

}  // namespace orvane::desktop_accounts::org_icons
