#include "commands/dashboard.hpp"

#include "app/policy.hpp"
#include "dashboard/server.hpp"
#include "orvane/platform/opener.hpp"
#include "orvane/storage/process.hpp"

namespace orvane::cli_app {

CliResult<> cmd_dashboard(const cli_tree::Dashboard& options, const config::Config& config) {
  if (!restricted_policy_allows())
    return std::unexpected(CliError("the dashboard is unavailable under the active assistant policy"));
  auto opener = platform::desktop_opener(storage::process::start_opener);
  return dashboard::serve(config, options.port, !options.no_open, *opener);
}

}  // namespace orvane::cli_app
