// The update rows: the pages' check, the install and its cancel, what's new, and the
// development build's simulation (a release build answers that it has none).
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_updates/update_rows.hpp"
#include "orvane/desktop_updates/update_simulation.hpp"

namespace orvane::desktop_updates::commands {

namespace dd = desktop_dispatch;
namespace dc = desktop_updates::commands;

void bind_update_rows(dd::Rows& rows, const UpdateRowServices& services) {
  const auto checks = services.checks;
  rows.bind("cmd_check_for_updates", dd::command([checks] { return dc::cmd_check_for_updates(checks); }));
  rows.bind("cmd_install_update",
            dd::command([install = services.install] { return dc::install_update(install); }));
  rows.bind("cmd_cancel_update_install", dd::command([state = services.state] {
              return desktop_state::commands::cmd_cancel_update_install(*state);
            }));
  const auto whats_new = services.whats_new;
  rows.bind("cmd_check_whats_new", dd::command([whats_new] { return dc::cmd_check_whats_new(whats_new); }));
  rows.bind("cmd_get_whats_new", dd::command([whats_new]() -> std::expected<nlohmann::json, std::string> {
              auto answer = dc::cmd_get_whats_new(whats_new);
              if (!answer) return std::unexpected(answer.error().text());
              return std::move(*answer);
            }));
  rows.bind("cmd_dismiss_whats_new", dd::command([whats_new]() -> std::expected<void, std::string> {
              if (auto dismissed = dc::cmd_dismiss_whats_new(whats_new); !dismissed)
                return std::unexpected(dismissed.error().text());
              return {};
            }));
  const auto progress = services.progress;
  rows.bind("cmd_debug_simulate_update",
            dd::command(dd::key<std::string>("scenario"),
                        [identifier = services.identifier, progress, checks](
                            const std::string& scenario) -> std::expected<void, std::string> {
                          if (auto ran = dc::cmd_debug_simulate_update(identifier, progress, checks, scenario); !ran)
                            return std::unexpected(ran.error().text());
                          return {};
                        }));
}

}  // namespace orvane::desktop_updates::commands
