#include "orvane/agents/mcp_client_log.hpp"

#include <algorithm>
#include <vector>

#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/base/util/state_file.hpp"

namespace orvane::agents::pellum_mcp {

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

namespace {

// A log that does not read, for whatever reason, is set aside before the rewrite, so
// that it cannot destroy the clients it holds.
base::util::StateFile<ClientLog> log_file(const fs::path& path) {
  return {path, {.unreadable = base::util::OnFailure::set_aside}};
}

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

}  // namespace

std::map<std::string, ClientRecord> read_client_log(const fs::path& path) {
  return log_file(path).read().value.value_or(ClientLog{}).clients;
}

std::expected<void, IoError> record_client(const fs::path& path, std::string_view name, std::string_view version,
                                           std::string_view now) {
  const auto file = log_file(path);
  auto held = file.lock();
  if (!held) return std::unexpected(std::move(held.error()));
  auto loaded = file.load(*held);
  if (!loaded) return std::unexpected(loaded.error().error());
  if (loaded->kept)
    spdlog::warn("MCP client log {} could not be read ({}); kept as {} and started afresh", path.string(),
                 loaded->failure->error.text(), loaded->kept->string());
  ClientLog& log = loaded->value;
  const std::string key = name.empty() ? std::string(unknown_client) : std::string(name);
  auto [entry, added] = log.clients.try_emplace(key);
  if (added) entry->second.first_seen = now;
  entry->second.version = version;
  entry->second.last_seen = now;
  prune(log.clients, key);
  return file.save(log, *held);
}

}  // namespace orvane::agents::pellum_mcp
