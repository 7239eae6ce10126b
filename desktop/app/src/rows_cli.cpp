// The command-line tool's rows: putting `pellum` on the PATH, and connecting AI
// applications to the MCP server it serves.
#include "orvane/agents/mcp_selection.hpp"
#include "orvane/base/programs.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_accounts/connector_rows.hpp"
#include "orvane/desktop_setup/cli_setup_rows.hpp"
#include "row_services.hpp"
#include "rows.hpp"

namespace orvane::desktop_app {

desktop_setup::cli_setup::CliRowServices cli_row_services(const RowServices& services) {
  return {[identifier = services.app.identifier, version = services.app.context.settings.version] {
    return desktop_setup::cli_setup::CliPlaces::of_this_process(identifier, version);
  }};
}

desktop_accounts::connector::ConnectorServices connector_services(const RowServices& services) {
  desktop_accounts::connector::ConnectorServices connector;
  // The folder of the `pellum` this program ships with, wherever the build or the
  // installation put it.
  connector.program_folder = []() -> std::optional<std::filesystem::path> {
    auto pellum = base::programs::find("pellum");
    if (!pellum) return base::programs::running_program_folder();
    return pellum->parent_path();
  };
  connector.home = program_home;
  connector.settings = services.app.settings;
  connector.selection_path = [] { return agents::pellum_mcp::default_selection_path(); };
  connector.places = [] { return desktop_accounts::connector::PathPlaces::of_this_process(); };
  return connector;
}

void bind_cli_rows(desktop_dispatch::Rows& rows, const RowServices& services) {
  desktop_setup::cli_setup::bind_cli_setup_rows(rows, cli_row_services(services));
  desktop_accounts::connector::bind_connector_rows(rows, connector_services(services));
}

}  // namespace orvane::desktop_app
