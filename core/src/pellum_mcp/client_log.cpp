#include "orvane/pellum_mcp/client_log.hpp"

#include <algorithm>
#include <vector>

#include <spdlog/spdlog.h>
#include "orvane/fmt_extern.hpp"

#include "orvane/json/nlohmann.hpp"
#include "util/durable.hpp"
#include "util/files.hpp"

namespace orvane::pellum_mcp {

namespace fs = std::filesystem;

const json::Record<ClientRecord>& ClientRecord::json_record() {
  static const json::Record<ClientRecord> r{"ClientRecord",
                                            {
                                                json::required("version", &ClientRecord::version),
                                                json::required("first_seen", &ClientRecord::first_seen),
                                                json::required("last_seen", &ClientRecord::last_seen),
                                            }};
  return r;
}

const json::Record<ClientLog>& ClientLog::json_record() {
  static const json::Record<ClientLog> r{"ClientLog", {json::defaulted("clients", &ClientLog::clients)}};
  return r;
}

fs::path client_log_path(const fs::path& selection_path) {
  return selection_path.parent_path() / client_log_file;
}

json::Read<ClientLog> read_client_log_bytes(std::string_view bytes) { return json::read<ClientLog>(bytes); }

std::map<std::string, ClientRecord> read_client_log(const fs::path& path) {
  auto bytes = util::read_file(path);
  if (!bytes) return {};
  auto log = read_client_log_bytes(*bytes);
  if (!log) return {};
  return std::move(log->clients);
}

namespace {

// Drops the clients seen longest ago (by their text, which sorts by time while the
// offset stays the same), never the one just recorded.
void prune(std::map<std::string, ClientRecord>& clients, std::string_view keep) {
  if (clients.size() <= clients_kept) return;
  std::vector<std::pair<std::string, std::string>> by_age;  // last_seen, name
  for (const auto& [name, record] : clients)
    if (name != keep) by_age.emplace_back(record.last_seen, name);
  std::sort(by_age.begin(), by_age.end());
  for (std::size_t i = 0; clients.size() > clients_kept && i < by_age.size(); ++i) clients.erase(by_age[i].second);
}

// Keeps a log that does not read under another name, so that the rewrite below
// cannot destroy the clients it holds.
std::expected<void, IoError> set_aside(const fs::path& path, const std::string& reason) {
  auto aside = util::move_aside(path);
  if (!aside) return std::unexpected(aside.error());
  spdlog::warn("MCP client log {} could not be read ({}); kept as {} and started afresh", path.string(), reason,
               aside->string());
  return {};
}

}  // namespace

std::expected<void, IoError> record_client(const fs::path& path, std::string_view name, std::string_view version,
                                           std::string_view now) {
  ClientLog log;
  auto bytes = util::read_file(path);
  if (bytes) {
    auto read = read_client_log_bytes(*bytes);
    if (read) log = std::move(*read);
    else if (auto kept = set_aside(path, read.error().text()); !kept) return kept;
  } else if (bytes.error().kind() != IoErrorKind::NotFound) {
    if (auto kept = set_aside(path, bytes.error().text()); !kept) return kept;
  }
  const std::string key = name.empty() ? std::string(unknown_client) : std::string(name);
  auto [entry, added] = log.clients.try_emplace(key);
  if (added) entry->second.first_seen = now;
  entry->second.version = version;
  entry->second.last_seen = now;
  prune(log.clients, key);
  return util::write_atomic(path, json::dump(json::write(log), true));
}

}  // namespace orvane::pellum_mcp
