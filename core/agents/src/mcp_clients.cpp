// The four agent applications and what registering `pellum mcp` with them means: the
// state of the `pellum` entry in each settings file, the entry a connect writes, its
// removal, and the command lines for the applications Pellum does not edit itself.
#include "orvane/agents/mcp_clients.hpp"

#include <sys/stat.h>

#include <vector>

#include <fmt/format.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/shell.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::agents::pellum_mcp_clients {

namespace fs = std::filesystem;
namespace toml = config::toml_edit;

namespace {

// Claude Desktop keeps its settings under ~/.config on Linux; the paths stay relative
// to the home folder so no variable can move them.
constexpr std::array<ClientInfo, 4> clients = {{
    {"claude-desktop", "Claude Desktop", ".config/Claude/claude_desktop_config.json", false, true,
     "Quit and reopen Claude Desktop to load the change."},
    {"claude-code", "Claude Code", ".claude.json", false, false, "Start a new Claude Code session to load the change."},
    {"cursor", "Cursor", ".cursor/mcp.json", false, true, "Reopen Cursor or reload its MCP servers to load the change."},
    {"codex", "Codex", ".codex/config.toml", true, true, "Start a new Codex session to load the change."},
}};

std::string shown(const fs::path& path) { return base::text::to_valid_utf8(path.native()); }

std::string refused(McpClient client) {
  return fmt::format("Pellum does not edit {}\u2019s settings. Copy the command instead.", info(client).name);
}

constexpr std::string_view connector_missing = "Pellum\u2019s connector is missing from this copy of Pellum.";

bool is_program(const fs::path& program) {
  struct stat st{};
  return program.native().starts_with('/') && ::stat(program.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Doubled or trailing separators and "." components name the same program.
bool same_command(std::string_view command, const fs::path& program) {
  if (command == program.native()) return true;
  auto parts = [](const fs::path& p) {
    std::vector<fs::path> out;
    for (const auto& part : p)
      if (!part.empty() && part != ".") out.push_back(part);
    return out;
  };
  return parts(fs::path(command)) == parts(program);
}

// The container of a parsed document, when it has one of the right kind.
template <class Tree>
auto* json_servers(Tree& tree) {
  using Found = decltype(&*tree.find(""));
  if (!tree.is_object()) return Found{};
  auto servers = tree.find("mcpServers");
  return servers != tree.end() && servers->is_object() ? &*servers : Found{};
}

template <class Doc>
auto* toml_servers(Doc& doc) {
  auto* servers = doc.root().get("mcp_servers");
  return servers ? servers->as_table_like() : nullptr;
}

// The `command` of the `pellum` entry: none when nothing is registered (no container
// of the right kind, no entry), empty when the entry has no text command; an error for
// text that does not parse.
std::expected<std::optional<std::string>, std::monostate> configured_command(McpClient client,
                                                                             const std::string& text) {
  if (info(client).toml) {
    auto doc = toml::Document::parse(text);
    if (!doc) return std::unexpected(std::monostate{});
    const toml::Table* servers = toml_servers(*doc);
    const toml::Item* entry = servers ? servers->get(server_key) : nullptr;
    if (entry == nullptr) return std::nullopt;
    const toml::Table* table = entry->as_table_like();
    const toml::Item* command = table ? table->get("command") : nullptr;
    const std::string* value = command && command->as_value() ? command->as_value()->as_string() : nullptr;
    return std::optional<std::string>(value ? *value : std::string());
  }
  if (text.find_first_not_of(" \t\n\r") == std::string::npos) return std::nullopt;
  auto tree = json::read<OrderedJson>(text);
  if (!tree) return std::unexpected(std::monostate{});
  const OrderedJson* servers = json_servers(*tree);
  if (servers == nullptr || !servers->contains(server_key)) return std::nullopt;
  const OrderedJson& entry = servers->at(std::string(server_key));
  if (!entry.is_object() || !entry.contains("command") || !entry.at("command").is_string())
    return std::optional<std::string>(std::string());
  return std::optional<std::string>(entry.at("command").get<std::string>());
}

ConnectionState connection_of(McpClient client, const fs::path& path, const fs::path& program) {
  auto text = read_settings_file(path);
  if (!text) return ConnectionState::unreadable;
  if (!*text) return ConnectionState::not_connected;
  auto command = configured_command(client, **text);
  if (!command) return ConnectionState::unreadable;
  if (!*command) return ConnectionState::not_connected;
  // A missing command is never the expected program, whatever that is.
  if (!(*command)->empty() && same_command(**command, program)) return ConnectionState::connected;
  return ConnectionState::outdated;
}

std::size_t other_servers(SettingsDocument& doc) {
  if (auto* tree = std::get_if<OrderedJson>(&doc)) {
    const OrderedJson* servers = json_servers(*tree);
    return servers ? servers->size() - servers->count(server_key) : 0;
  }
  const toml::Table* servers = toml_servers(std::get<toml::Document>(doc));
  return servers ? servers->size() - (servers->contains(server_key) ? 1 : 0) : 0;
}

// Texts shown for pasting by hand sort their keys (`args` before `command`).
nlohmann::json sorted_entry(const fs::path& program) {
  return {{"command", shown(program)}, {"args", nlohmann::json::array({"mcp"})}};
}

std::string sorted_text(const nlohmann::json& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string entry_text(McpClient client, const fs::path& program) {
  if (info(client).toml)
    return fmt::format("[mcp_servers.{}]\ncommand = {}\nargs = [\"mcp\"]", server_key,
                       toml::Value::string(shown(program)).to_string());
  return sorted_text({{std::string(server_key), sorted_entry(program)}});
}

// A table `pellum` with `command` and `args` under `mcp_servers`, replacing any earlier
// one whole; a missing `mcp_servers` is added without a header of its own.
void add_entry(toml::Document& doc, const fs::path& program) {
  if (!doc.root().contains("mcp_servers"))
    (void)doc.root().insert("mcp_servers", toml::Item(toml::Table(toml::TableKind::implicit)));
  toml::Table* servers = toml_servers(doc);
  toml::Table entry(toml::TableKind::standard);
  entry.set_value("command", toml::Value::string(shown(program)));
  entry.set_value("args", toml::Value::array({toml::Value::string("mcp")}));
  if (servers->contains(server_key))
    (void)servers->replace(server_key, toml::Item(std::move(entry)));
  else
    (void)servers->insert(std::string(server_key), toml::Item(std::move(entry)));
}

// An existing entry is replaced where it stands (members it had of its own are
// dropped); a new one goes last.
void add_entry(OrderedJson& tree, const fs::path& program) {
  if (!tree.contains("mcpServers")) tree["mcpServers"] = OrderedJson::object();
  tree["mcpServers"][std::string(server_key)] = json_entry(program);
}

bool remove_entry(SettingsDocument& doc) {
  if (auto* tree = std::get_if<OrderedJson>(&doc)) {
    OrderedJson* servers = json_servers(*tree);
    return servers && servers->erase(std::string(server_key)) > 0;
  }
  toml::Table* servers = toml_servers(std::get<toml::Document>(doc));
  return servers && servers->remove(server_key).has_value();
}

std::expected<std::pair<std::optional<std::string>, SettingsDocument>, AgentsError> load(McpClient client,
                                                                                          const fs::path& path) {
  auto text = read_settings_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  auto doc = parse_settings_document(client, *text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return std::pair{std::move(*text), std::move(*doc)};
}

}  // namespace

const ClientInfo& info(McpClient client) { return clients[static_cast<std::size_t>(client)]; }

std::optional<McpClient> client_from_id(std::string_view id) {
  for (McpClient client : all_clients)
    if (info(client).id == id) return client;
  return std::nullopt;
}

fs::path settings_path(McpClient client, const fs::path& home) { return home / info(client).settings; }

const json::Record<AiAppConnection>& AiAppConnection::json_record() {
  static const json::Record<AiAppConnection> r{
      "AiAppConnection",
      {
          json::required("id", &AiAppConnection::id),
          json::required("name", &AiAppConnection::name),
          json::required("config_path", &AiAppConnection::config_path),
          json::required("config_exists", &AiAppConnection::config_exists),
          json::required("connection", &AiAppConnection::connection),
          json::required("writable", &AiAppConnection::writable),
          json::optional("connect_command", &AiAppConnection::connect_command),
          json::optional("disconnect_command", &AiAppConnection::disconnect_command),
          json::required("restart_hint", &AiAppConnection::restart_hint),
      }};
  return r;
}

const json::Record<AiAppPreview>& AiAppPreview::json_record() {
  static const json::Record<AiAppPreview> r{"AiAppPreview",
                                            {
                                                json::required("app", &AiAppPreview::app),
                                                json::required("config_path", &AiAppPreview::config_path),
                                                json::required("creates_file", &AiAppPreview::creates_file),
                                                json::required("entry", &AiAppPreview::entry),
                                                json::required("other_servers_kept", &AiAppPreview::other_servers_kept),
                                            }};
  return r;
}

const json::Record<AiAppChange>& AiAppChange::json_record() {
  static const json::Record<AiAppChange> r{
      "AiAppChange",
      {
          json::required("app", &AiAppChange::app),
          json::required("config_path", &AiAppChange::config_path),
          json::optional("backup_path", &AiAppChange::backup_path),
          json::required("restart_hint", &AiAppChange::restart_hint),
      }};
  return r;
}

AiAppConnection status(McpClient client, const fs::path& home, const fs::path& program) {
  const ClientInfo& c = info(client);
  const fs::path path = settings_path(client, home);
  std::error_code ec;
  return AiAppConnection{
      .id = std::string(c.id),
      .name = std::string(c.name),
      .config_path = shown(path),
      .config_exists = fs::exists(path, ec),
      .connection = connection_of(client, path, program),
      .writable = c.writable,
      .connect_command = connect_command(client, program),
      .disconnect_command = disconnect_command(client),
      .restart_hint = std::string(c.restart_hint),
  };
}

std::expected<AiAppPreview, AgentsError> preview(McpClient client, const fs::path& home, const fs::path& program) {
  if (!info(client).writable) return agents_error(refused(client));
  const fs::path path = settings_path(client, home);
  auto loaded = load(client, path);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  return AiAppPreview{
      .app = std::string(info(client).id),
      .config_path = shown(path),
      .creates_file = !loaded->first.has_value(),
      .entry = entry_text(client, program),
      .other_servers_kept = other_servers(loaded->second),
  };
}

std::expected<AiAppChange, AgentsError> connect(McpClient client, const fs::path& home, const fs::path& program) {
  if (!info(client).writable) return agents_error(refused(client));
  if (!is_program(program)) return agents_error(std::string(connector_missing));
  const fs::path path = settings_path(client, home);
  auto loaded = load(client, path);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  auto& [text, doc] = *loaded;
  std::visit([&](auto& d) { add_entry(d, program); }, doc);
  return write_with_backup(client, path, text, render_settings_document(doc));
}

std::expected<AiAppChange, AgentsError> disconnect(McpClient client, const fs::path& home) {
  if (!info(client).writable) return agents_error(refused(client));
  const fs::path path = settings_path(client, home);
  const AiAppChange untouched{std::string(info(client).id), shown(path), std::nullopt,
                              std::string(info(client).restart_hint)};
  auto text = read_settings_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return untouched;
  auto doc = parse_settings_document(client, *text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  if (!remove_entry(*doc)) return untouched;
  return write_with_backup(client, path, *text, render_settings_document(*doc));
}

OrderedJson json_entry(const fs::path& program) {
  OrderedJson entry = OrderedJson::object();
  entry["command"] = shown(program);
  entry["args"] = OrderedJson::array({"mcp"});
  return entry;
}

std::string json_snippet(const fs::path& program) {
  return sorted_text({{"mcpServers", {{std::string(server_key), sorted_entry(program)}}}});
}

std::optional<std::string> connect_command(McpClient client, const fs::path& program) {
  const std::string quoted = base::text::shell_quote(shown(program));
  if (client == McpClient::claude_code) return fmt::format("claude mcp add --scope user {} -- {} mcp", server_key, quoted);
  if (client == McpClient::codex) return fmt::format("codex mcp add {} -- {} mcp", server_key, quoted);
  return std::nullopt;
}

std::optional<std::string> disconnect_command(McpClient client) {
  if (client == McpClient::claude_code) return fmt::format("claude mcp remove --scope user {}", server_key);
  if (client == McpClient::codex) return fmt::format("codex mcp remove {}", server_key);
  return std::nullopt;
}

}  // namespace orvane::agents::pellum_mcp_clients
