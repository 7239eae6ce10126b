// The connector screen's answer: whether the `pellum` program that serves MCP was
// found, where, whether that place will still hold it tomorrow, each AI application's
// connection with when it last used the server, the other clients of the client log,
// and the settings entry to paste by hand.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/desktop_state/ai_app_records.hpp"

namespace orvane::desktop_accounts::connector {

// An application's connection followed, in the same object, by `last_used`.
struct ConnectorApp {
  desktop_state::connector::AiAppConnection app;
  std::optional<std::string> last_used;  // none when it never used the server
  bool operator==(const ConnectorApp&) const = default;
};

struct ConnectorClient {
  std::string name;
  std::string version;
  std::string last_seen;

  static const json::Record<ConnectorClient>& json_record();
  bool operator==(const ConnectorClient&) const = default;
};

struct ConnectorStatus {
  bool server_ready = false;
  std::optional<std::string> server_path;
  bool server_path_unstable = false;
  std::vector<ConnectorApp> apps;
  std::vector<ConnectorClient> other_clients;
  std::optional<std::string> json_snippet;

  static const json::Record<ConnectorStatus>& json_record();
  bool operator==(const ConnectorStatus&) const = default;
};

// The places that decide whether a program's path lasts.
struct PathPlaces {
  std::filesystem::path home;                          // for ~/.local/bin
  std::filesystem::path temp_dir;                      // the system's temporary folder
  std::optional<std::filesystem::path> appimage_mount;  // the running AppImage's APPDIR
  // HOME, the temporary folder of TMPDIR (else /tmp) and APPDIR.
  static PathPlaces of_this_process();
};

// A program in a temporary folder (the system's, /tmp, /var/tmp, /dev/shm), inside an
// AppImage mount or in a build tree (a "build" or "CMakeFiles" folder) goes away; so
// may one anywhere but under an install prefix (/usr, /opt) or ~/.local/bin, which is
// where a set-up puts it. Judged on the path as given,
// made normal without following links; a relative path is unstable.
bool server_path_unstable(const std::filesystem::path& program, const PathPlaces& places);

// Each known application in the core's order, with its `last_used` from `last_used`
// (keyed by application id). Without a program the applications are still listed,
// with no command to register one by hand.
std::vector<ConnectorApp> connector_apps(const std::filesystem::path& home,
                                         const std::optional<std::filesystem::path>& program,
                                         const std::map<std::string, std::string>& last_used);

// The whole answer: without a program `server_ready` and `server_path_unstable` are
// false and `server_path` and `json_snippet` null.
ConnectorStatus connector_status(const std::optional<std::filesystem::path>& program, std::vector<ConnectorApp> apps,
                                 std::vector<ConnectorClient> other_clients, const PathPlaces& places);

}  // namespace orvane::desktop_accounts::connector

namespace orvane::json {
template <>
struct Codec<desktop_accounts::connector::ConnectorApp> {
  static Read<desktop_accounts::connector::ConnectorApp> read(Reader& r);
  static void write_into(const desktop_accounts::connector::ConnectorApp& v, Json& out);
  static Json write(const desktop_accounts::connector::ConnectorApp& v);
};
}  // namespace orvane::json
