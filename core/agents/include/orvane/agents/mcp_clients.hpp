// Registration of `pellum mcp` in four AI agent applications' own settings files: the
// state of each, a preview of a change, connecting and disconnecting (with a backup of
// every file changed), and the command lines a user can copy to do it by hand. Nothing
// is kept between calls: each one reads the one settings file afresh.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orvane/agents/agents_error.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/config/toml_edit.hpp"

namespace orvane::agents::pellum_mcp_clients {

// Always handled in this order.
enum class McpClient : std::uint8_t { claude_desktop, claude_code, cursor, codex };

inline constexpr std::array<McpClient, 4> all_clients = {McpClient::claude_desktop, McpClient::claude_code,
                                                          McpClient::cursor, McpClient::codex};

// What the module knows of one application.
struct ClientInfo {
  std::string_view id;            // "claude-desktop"
  std::string_view name;          // "Claude Desktop"
  std::string_view settings;      // relative to the home folder
  bool toml = false;              // Codex; the others are JSON
  bool writable = true;           // false: read for status only
  std::string_view restart_hint;
};

const ClientInfo& info(McpClient client);
// The application with this id, none for an unknown one.
std::optional<McpClient> client_from_id(std::string_view id);
// The home folder joined with the application's relative path; nothing else is consulted.
std::filesystem::path settings_path(McpClient client, const std::filesystem::path& home);

// The key the server is registered under, inside `mcpServers` or `mcp_servers`.
inline constexpr std::string_view server_key = "pellum";

enum class ConnectionState : std::uint8_t { not_connected, connected, outdated, unreadable };

// Members in the order the desktop serializes them; every key is written, an absent
// command as null, because the pages test the keys rather than their presence.
struct AiAppConnection {
  std::string id;
  std::string name;
  std::string config_path;
  bool config_exists = false;
  ConnectionState connection = ConnectionState::not_connected;
  bool writable = true;
  std::optional<std::string> connect_command;
  std::optional<std::string> disconnect_command;
  std::string restart_hint;

  static const json::Record<AiAppConnection>& json_record();
  bool operator==(const AiAppConnection&) const = default;
};

struct AiAppPreview {
  std::string app;
  std::string config_path;
  bool creates_file = false;
  std::string entry;  // the text of the entry connecting writes
  std::size_t other_servers_kept = 0;

  static const json::Record<AiAppPreview>& json_record();
  bool operator==(const AiAppPreview&) const = default;
};

struct AiAppChange {
  std::string app;
  std::string config_path;
  std::optional<std::string> backup_path;  // none when no backup was made
  std::string restart_hint;

  static const json::Record<AiAppChange>& json_record();
  bool operator==(const AiAppChange&) const = default;
};

// ---- The operations ---------------------------------------------------------------------
// Failures are one sentence for the user. `program` is the `pellum` program the
// applications are to start.

// Never fails: a settings file that cannot be read or parsed is `unreadable` (or
// `not_connected` when it parses but holds no container Pellum could use).
AiAppConnection status(McpClient client, const std::filesystem::path& home, const std::filesystem::path& program);
// What connecting would change. Writes nothing.
std::expected<AiAppPreview, AgentsError> preview(McpClient client, const std::filesystem::path& home,
                                                 const std::filesystem::path& program);
std::expected<AiAppChange, AgentsError> connect(McpClient client, const std::filesystem::path& home,
                                                const std::filesystem::path& program);
std::expected<AiAppChange, AgentsError> disconnect(McpClient client, const std::filesystem::path& home);

// {"command": program, "args": ["mcp"]}, in that order.
json::Json json_entry(const std::filesystem::path& program);
// {"mcpServers": {"pellum": entry}} for pasting by hand: two-space indentation, keys
// sorted, no final line feed.
std::string json_snippet(const std::filesystem::path& program);
// For claude-code and codex: the registration command line, the program quoted for a
// POSIX shell. None for the other two.
std::optional<std::string> connect_command(McpClient client, const std::filesystem::path& program);
std::optional<std::string> disconnect_command(McpClient client);

// ---- Settings files -----------------------------------------------------------------------

// A JSON file as an ordered tree (a repeated key keeps its first place and its last
// value), or the Codex file as a lossless TOML document.
using OrderedJson = json::Json;
using SettingsDocument = std::variant<OrderedJson, config::toml_edit::Document>;

// The whole file as UTF-8 text; none when there is no file.
std::expected<std::optional<std::string>, AgentsError> read_settings_file(const std::filesystem::path& path);
// "No file" is parsed as empty text. A text that does not parse, a JSON top level that
// is not an object, or a container of the wrong kind is the "could not be read" failure.
std::expected<SettingsDocument, AgentsError> parse_settings_document(McpClient client,
                                                                     const std::optional<std::string>& text);
// JSON pretty with two-space indentation and a final line feed; TOML as edited.
std::string render_settings_document(const SettingsDocument& document);
// Replaces the settings file with `new_text`, keeping a 0600 backup of `old_text` (the
// text read, none when there was no file) beside it. Nothing is written when the text
// is unchanged; nothing is replaced when the file no longer holds `old_text`.
std::expected<AiAppChange, AgentsError> write_with_backup(McpClient client, const std::filesystem::path& path,
                                                          const std::optional<std::string>& old_text,
                                                          std::string_view new_text);

}  // namespace orvane::agents::pellum_mcp_clients

namespace orvane::json {
template <>
struct EnumForms<agents::pellum_mcp_clients::ConnectionState> {
  static constexpr std::array<std::string_view, 4> forms = {"not_connected", "connected", "outdated", "unreadable"};
};
}  // namespace orvane::json
