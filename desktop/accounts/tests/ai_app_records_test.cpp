// What the AI app commands answer: the connection, preview and change records with
// every key kept, the shared meetings, the connector status and whether the server
// program's place will last.
#include "orvane/desktop_state/ai_app_records.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/desktop_accounts/connector_status.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_accounts::connector {
namespace ai_app_records_test {

namespace fs = std::filesystem;
namespace clients = agents::pellum_mcp_clients;

const fs::path program = "/usr/bin/pellum";

TEST(AiAppRecords, ConnectionsKeepEveryKey) {
  test_support::TempDir home;
  EXPECT_EQ(json::dump(json::write(clients::status(clients::McpClient::claude_desktop, home.path(), program))),
            fmt::format(R"({{"id":"claude-desktop","name":"Claude Desktop","config_path":"{}",)"
                        R"("config_exists":false,"connection":"not_connected","writable":true,)"
                        R"("connect_command":null,"disconnect_command":null,)"
                        R"("restart_hint":"Quit and reopen Claude Desktop to load the change."}})",
                        (home / ".config/Claude/claude_desktop_config.json").string()));
  EXPECT_EQ(json::dump(json::write(clients::status(clients::McpClient::claude_code, home.path(), program))),
            fmt::format(R"({{"id":"claude-code","name":"Claude Code","config_path":"{}",)"
                        R"("config_exists":false,"connection":"not_connected","writable":false,)"
                        R"("connect_command":"claude mcp add --scope user pellum -- '/usr/bin/pellum' mcp",)"
                        R"("disconnect_command":"claude mcp remove --scope user pellum",)"
                        R"("restart_hint":"Start a new Claude Code session to load the change."}})",
                        (home / ".claude.json").string()));
}

TEST(AiAppRecords, PreviewChangeAndSharedMeeting) {
  EXPECT_EQ(json::dump(json::write(
                desktop_state::connector::McpConfigPreview{"cursor", "/h/.cursor/mcp.json", true, "{}", 2})),
            R"({"app":"cursor","config_path":"/h/.cursor/mcp.json","creates_file":true,"entry":"{}",)"
            R"("other_servers_kept":2})");
  EXPECT_EQ(json::dump(json::write(
                desktop_state::connector::McpConfigChange{"codex", "/h/.codex/config.toml", std::nullopt, "Start."})),
            R"({"app":"codex","config_path":"/h/.codex/config.toml","backup_path":null,"restart_hint":"Start."})");
  const std::vector<desktop_state::connector::SharedMeetingEntry> shared = {
      {"/m/a.md", "0123456789abcdef", std::nullopt, "2026-01-02", true},
      {"/m/b.md", "fedcba9876543210", "Board", std::nullopt, false, true},
  };
  EXPECT_EQ(json::dump(json::write(shared)),
            R"([{"path":"/m/a.md","meeting_id":"0123456789abcdef","title":null,"date":"2026-01-02","available":true,)"
            R"("archived":false},{"path":"/m/b.md","meeting_id":"fedcba9876543210","title":"Board","date":null,)"
            R"("available":false,"archived":true}])");
}

TEST(ConnectorStatusRecord, WithoutTheProgramTheAppsAreStillListed) {
  test_support::TempDir home;
  auto apps = connector_apps(home.path(), std::nullopt, {{"cursor", "2026-01-02T10:00:00+01:00"}});
  ASSERT_EQ(apps.size(), 4u);
  for (std::size_t i = 0; i < apps.size(); ++i) EXPECT_EQ(apps[i].app.id, clients::info(clients::all_clients[i]).id);
  EXPECT_EQ(apps[2].last_used, "2026-01-02T10:00:00+01:00");
  EXPECT_EQ(apps[1].app.connect_command, std::nullopt) << "no program to register";
  EXPECT_EQ(apps[1].app.disconnect_command, "claude mcp remove --scope user pellum");

  EXPECT_TRUE(json::dump(json::write(apps[0])).ends_with(R"("restart_hint":"Quit and reopen Claude Desktop to load the change.","last_used":null})"));

  const ConnectorStatus status = connector_status(std::nullopt, {apps[2]}, {}, PathPlaces{"/home/ana", "/tmp", {}});
  EXPECT_EQ(json::dump(json::write(status)),
            fmt::format(R"({{"server_ready":false,"server_path":null,"server_path_unstable":false,"apps":[)"
                        R"({{"id":"cursor","name":"Cursor","config_path":"{}","config_exists":false,)"
                        R"("connection":"not_connected","writable":true,"connect_command":null,)"
                        R"("disconnect_command":null,)"
                        R"("restart_hint":"Reopen Cursor or reload its MCP servers to load the change.",)"
                        R"("last_used":"2026-01-02T10:00:00+01:00"}}],"other_clients":[],"json_snippet":null}})",
                        (home / ".cursor/mcp.json").string()));
}

TEST(ConnectorStatusRecord, AFoundProgramWithItsSnippetAndClients) {
  const fs::path found = "/tmp/.mount_PellumX1/usr/bin/pellum";
  const ConnectorStatus status =
      connector_status(found, {}, {{"Zed", "0.9", "2026-01-02T09:00:00+01:00"}}, PathPlaces{"/home/ana", "/tmp", {}});
  const nlohmann::ordered_json written = nlohmann::ordered_json::parse(json::dump(json::write(status)));
  std::vector<std::string> keys;
  for (const auto& [key, value] : written.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"server_ready", "server_path", "server_path_unstable", "apps",
                                            "other_clients", "json_snippet"}));
  EXPECT_EQ(written["server_ready"], true);
  EXPECT_EQ(written["server_path"], found.string());
  EXPECT_EQ(written["server_path_unstable"], true);
  EXPECT_EQ(written["json_snippet"], clients::json_snippet(found));
  EXPECT_EQ(written["other_clients"].dump(), R"([{"name":"Zed","version":"0.9","last_seen":"2026-01-02T09:00:00+01:00"}])");
}

TEST(ConnectorStatusRecord, WhichPlacesLast) {
  const PathPlaces places{"/home/ana", "/home/ana/scratch", fs::path("/run/user/1000/appimage")};
  const std::pair<const char*, bool> cases[] = {
      {"/usr/bin/pellum", false},
      {"/usr/local/bin/pellum", false},
      {"/opt/Pellum/bin/pellum", false},
      {"/home/ana/.local/bin/pellum", false},
      {"/tmp/pellum", true},
      {"/var/tmp/build/pellum", true},
      {"/dev/shm/pellum", true},
      {"/home/ana/scratch/pellum", true},                   // the temporary folder TMPDIR names
      {"/tmp/.mount_PellumX1/usr/bin/pellum", true},        // an AppImage, even with /usr inside
      {"/home/ana/Apps/.mount_Pel42/usr/bin/pellum", true},  // mounted under another TMPDIR
      {"/run/user/1000/appimage/usr/bin/pellum", true},     // its APPDIR
      {"/usr/../tmp/pellum", true},                         // made normal before judging
      {"/usr/bin/./pellum", false},
      {"/home/ana/src/pellum/build/pellum", true},  // not installed
      {"/opt/src/pellum/build/cli/pellum", true},   // a build tree under a prefix
      {"/opt/pellum/CMakeFiles/pellum", true},
      {"/optional/pellum", true},                   // /opt is a whole component
      {"/home/ana/.local/binaries/pellum", true},
      {"/home/ana/.local/pellum", true},
      {"bin/pellum", true},
  };
  for (const auto& [path, unstable] : cases) EXPECT_EQ(server_path_unstable(path, places), unstable) << path;
  // A temporary folder set to the root does not make every place temporary.
  EXPECT_FALSE(server_path_unstable("/usr/bin/pellum", PathPlaces{"/home/ana", "/", {}}));
}

}  // namespace ai_app_records_test
}  // namespace orvane::desktop_accounts::connector
