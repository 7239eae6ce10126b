// The command-line tool set-up rows.
#include "orvane/desktop_setup/cli_setup_rows.hpp"

#include "orvane/desktop_dispatch/command.hpp"

namespace orvane::desktop_setup::cli_setup {

namespace dd = desktop_dispatch;

void bind_cli_setup_rows(dd::Rows& rows, CliRowServices services) {
  rows.bind("cmd_cli_install_state", dd::command([services] { return install_report(services.places()); }));
  rows.bind("cmd_cli_recheck", dd::command([services] {
              clear_install_method_cache();
              return install_report(services.places());
            }));
  rows.bind("cmd_cli_snooze", dd::command(dd::key<desktop_main::cli_setup::CliSnoozeRequest>("request"),
                                          [services](const desktop_main::cli_setup::CliSnoozeRequest& request) {
                                            return snooze_prompt(services.places(), request.days);
                                          }));
  rows.bind("cmd_cli_setup_run", dd::command(dd::key<desktop_main::cli_setup::CliSetupRequest>("request"),
                                             [services](const desktop_main::cli_setup::CliSetupRequest& request)
                                                 -> std::expected<CliSetupResult, std::string> {
                                               auto ran = run_setup(request, services.places());
                                               if (!ran) return std::unexpected(ran.error().text());
                                               return std::move(*ran);
                                             }));
}

}  // namespace orvane::desktop_setup::cli_setup
