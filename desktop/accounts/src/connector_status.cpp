// The connector status answer and the stability of the server program's path.
#include "orvane/desktop_accounts/connector_status.hpp"

#include <cstdlib>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::desktop_accounts::connector {

namespace fs = std::filesystem;
namespace clients = agents::pellum_mcp_clients;

namespace {

// `root` as a whole leading run of the components of `path`; a root with nothing
// but "/" counts for nothing, so a temporary folder set to "/" cannot swallow all.
bool under(const fs::path& path, const fs::path& root) {
  if (root.empty() || !root.is_absolute()) return false;
  const fs::path base = root.lexically_normal();
  if (base.relative_path().empty()) return false;
  auto p = path.begin();
  for (const auto& part : base) {
    if (part.empty()) continue;  // the trailing separator of "/tmp/"
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return p != path.end();
}

// An AppImage mounts itself at a folder named ".mount_<name><random>".
bool in_appimage_mount(const fs::path& path) {
  for (const auto& part : path)
    if (part.native().starts_with(".mount_")) return true;
  return false;
}

// A program still in its build tree is replaced, or gone, with the next build.
bool in_build_tree(const fs::path& path) {
  for (const auto& part : path)
    if (part == "build" || part == "CMakeFiles" || part.native().starts_with("cmake-build-")) return true;
  return false;
}

}  // namespace

const json::Record<ConnectorClient>& ConnectorClient::json_record() {
  static const json::Record<ConnectorClient> r{"ConnectorClient",
                                               {
                                                   json::required("name", &ConnectorClient::name),
                                                   json::required("version", &ConnectorClient::version),
                                                   json::required("last_seen", &ConnectorClient::last_seen),
                                               }};
  return r;
}

const json::Record<ConnectorStatus>& ConnectorStatus::json_record() {
  using S = ConnectorStatus;
  static const json::Record<S> r{"ConnectorStatus",
                                 {
                                     json::required("server_ready", &S::server_ready),
                                     json::optional("server_path", &S::server_path),
                                     json::required("server_path_unstable", &S::server_path_unstable),
                                     json::required("apps", &S::apps),
                                     json::required("other_clients", &S::other_clients),
                                     json::optional("json_snippet", &S::json_snippet),
                                 }};
  return r;
}

PathPlaces PathPlaces::of_this_process() {
  PathPlaces places;
  if (const char* home = std::getenv("HOME")) places.home = home;
  std::error_code ec;
  places.temp_dir = fs::temp_directory_path(ec);
  if (ec) places.temp_dir = "/tmp";
  if (const char* appdir = std::getenv("APPDIR"); appdir && *appdir) places.appimage_mount = fs::path(appdir);
  return places;
}

bool server_path_unstable(const fs::path& program, const PathPlaces& places) {
  if (!program.is_absolute()) return true;
  const fs::path path = program.lexically_normal();
  for (const fs::path& temporary : {places.temp_dir, fs::path("/tmp"), fs::path("/var/tmp"), fs::path("/dev/shm")})
    if (under(path, temporary)) return true;
  if (in_appimage_mount(path) || (places.appimage_mount && under(path, *places.appimage_mount))) return true;
  if (in_build_tree(path)) return true;
  for (const fs::path& prefix : {fs::path("/usr"), fs::path("/opt")})
    if (under(path, prefix)) return false;
  return !(places.home.is_absolute() && under(path, places.home / ".local" / "bin"));
}

std::vector<ConnectorApp> connector_apps(const fs::path& home, const std::optional<fs::path>& program,
                                         const std::map<std::string, std::string>& last_used) {
  std::vector<ConnectorApp> apps;
  for (clients::McpClient client : clients::all_clients) {
    ConnectorApp app{clients::status(client, home, program.value_or(fs::path())), std::nullopt};
    // Without a program the hand command would register an empty path.
    if (!program) app.app.connect_command.reset();
    if (auto used = last_used.find(app.app.id); used != last_used.end()) app.last_used = used->second;
    apps.push_back(std::move(app));
  }
  return apps;
}

ConnectorStatus connector_status(const std::optional<fs::path>& program, std::vector<ConnectorApp> apps,
                                 std::vector<ConnectorClient> other_clients, const PathPlaces& places) {
  ConnectorStatus status;
  status.apps = std::move(apps);
  status.other_clients = std::move(other_clients);
  if (!program) return status;
  status.server_ready = true;
  status.server_path = base::text::to_valid_utf8(program->native());
  status.server_path_unstable = server_path_unstable(*program, places);
  status.json_snippet = clients::json_snippet(*program);
  return status;
}

}  // namespace orvane::desktop_accounts::connector

namespace orvane::json {

using desktop_accounts::connector::ConnectorApp;
using desktop_state::connector::AiAppConnection;

Read<ConnectorApp> Codec<ConnectorApp>::read(Reader& r) {
  auto object = read_any(r);
  if (!object) return std::unexpected(std::move(object.error()));
  auto app = read_parsed<AiAppConnection>(*object);
  if (!app) return std::unexpected(std::move(app.error()));
  ConnectorApp out{std::move(*app), std::nullopt};
  if (auto used = object->find("last_used"); used != object->end()) {
    auto value = read_parsed<std::optional<std::string>>(*used);
    if (!value) return std::unexpected(std::move(value.error()));
    out.last_used = std::move(*value);
  }
  return out;
}

void Codec<ConnectorApp>::write_into(const ConnectorApp& v, Json& out) {
  out = json::write(v.app);
  out["last_used"] = json::write(v.last_used);
}

Json Codec<ConnectorApp>::write(const ConnectorApp& v) {
  Json out;
  write_into(v, out);
  return out;
}

}  // namespace orvane::json
