// The MCP client log `mcp-clients.json`, beside the MCP selection file: every AI
// client that connected to the MCP server, with its version and when it was first and
// last seen. The server updates it at each connection; the desktop app shows it.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "orvane/base/data_files.hpp"
#include "orvane/base/io_error.hpp"
#include "orvane/base/json/record.hpp"

namespace orvane::agents::pellum_mcp {

// The seen-times are RFC 3339 text in local time as the server writes them, kept as
// text: the log is shown, never computed with.
struct ClientRecord {
  std::string version;
  std::string first_seen;
  std::string last_seen;

  static const json::Record<ClientRecord>& json_record();
  bool operator==(const ClientRecord&) const = default;
};

// Keyed by the name the client gave; a name given twice keeps its last record.
struct ClientLog {
  std::map<std::string, ClientRecord> clients;

  static const json::Record<ClientLog>& json_record();
  bool operator==(const ClientLog&) const = default;
};

inline constexpr std::string_view client_log_file = base::data_files::mcp_clients;
// The name recorded for a client that gives none.
inline constexpr std::string_view unknown_client = "Unknown app";
// The log keeps at most this many clients, dropping those seen longest ago.
inline constexpr std::size_t clients_kept = 20;

// The log beside the selection file.
std::filesystem::path client_log_path(const std::filesystem::path& selection_path);

// The whole file's bytes as a log; strings must be valid UTF-8.
json::Read<ClientLog> read_client_log_bytes(std::string_view bytes);

// The clients of the log; a missing, unreadable or malformed log gives none.
std::map<std::string, ClientRecord> read_client_log(const std::filesystem::path& path);

// Records a connection at `now` (RFC 3339 text, local time) and rewrites the log
// through a temporary sibling, under `mcp-clients.json.lock`. A log that exists but
// does not read is moved aside as `mcp-clients.json.broken-<stamp>` first, never
// written over.
std::expected<void, IoError> record_client(const std::filesystem::path& path, std::string_view name,
                                           std::string_view version, std::string_view now);

}  // namespace orvane::agents::pellum_mcp
