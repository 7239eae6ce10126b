// The AI application connector rows: the applications with their connection and when
// each last used the MCP server, preview, connect and disconnect of an application's
// settings entry, and the meetings shared with AI applications.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/desktop_accounts/accounts_error.hpp"
#include "orvane/desktop_accounts/connector_status.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_state/ai_app_records.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::desktop_accounts::connector {

inline constexpr std::string_view connector_missing = "Pellum\u2019s connector is missing from this copy of Pellum.";
inline constexpr std::string_view confirm_first = "Confirm the change first.";
inline constexpr std::string_view no_home = "Could not find home directory";
inline constexpr std::string_view not_a_meeting = "Select a saved Pellum meeting inside the meeting directory";

struct ConnectorServices {
  // The running program's folder, where `pellum` lies; none when unknown.
  std::function<std::optional<std::filesystem::path>()> program_folder;
  std::function<std::optional<std::filesystem::path>()> home;
  std::shared_ptr<const desktop_state::Settings> settings;
  std::function<std::filesystem::path()> selection_path;
  std::function<PathPlaces()> places;
};

// `pellum` (else `orvane`) in the folder, when it is a regular file.
std::optional<std::filesystem::path> connector_program(const std::optional<std::filesystem::path>& folder);

// Which application a client-log name belongs to, by the names each gives (ASCII case
// ignored); none for another client.
std::optional<std::string_view> client_app(std::string_view client_name);

std::expected<ConnectorStatus, accounts::AccountsError> ai_apps(const ConnectorServices& services);
std::expected<desktop_state::connector::McpConfigPreview, accounts::AccountsError> preview_app(
    const ConnectorServices& services, std::string_view app);
std::expected<desktop_state::connector::McpConfigChange, accounts::AccountsError> connect_app(
    const ConnectorServices& services, std::string_view app, bool confirmed);
std::expected<desktop_state::connector::McpConfigChange, accounts::AccountsError> disconnect_app(
    const ConnectorServices& services, std::string_view app, bool confirmed);

std::expected<std::vector<desktop_state::connector::SharedMeetingEntry>, accounts::AccountsError> shared_meetings(
    const ConnectorServices& services);
std::expected<std::vector<std::string>, accounts::AccountsError> selected_meetings(const ConnectorServices& services);
std::expected<std::vector<std::string>, accounts::AccountsError> set_meeting_shared(const ConnectorServices& services,
                                                                                    const std::string& path,
                                                                                    bool selected);

// cmd_pellum_ai_apps, cmd_pellum_ai_app_preview {app}, cmd_pellum_ai_app_connect and
// cmd_pellum_ai_app_disconnect {app, confirmed}, cmd_pellum_mcp_shared,
// cmd_pellum_mcp_selection, cmd_pellum_set_mcp_meeting {path, selected}.
void bind_connector_rows(desktop_dispatch::Rows& rows, ConnectorServices services);

}  // namespace orvane::desktop_accounts::connector
