#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <set>

#include <fmt/format.h>
#include "orvane/base/fmt_extern.hpp"

#include "mcp_clients_seam.hpp"
#include "orvane/agents/mcp_clients.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::agents::pellum_mcp_clients {
namespace clients_test {

namespace fs = std::filesystem;
using test_support::mode_of;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

const fs::path program = PELLUM_BINARY;

// 2025-03-04 09:15:27 UTC: backups made under this clock are named "...-20250304-091527".
constexpr std::string_view stamp = "20250304-091527";

struct Home {
  TempDir dir;
  test_support::ScopedTz tz{"UTC"};
  seam::ScopedClock clock{[] { return std::chrono::system_clock::time_point(std::chrono::seconds(1741079727)); }};

  fs::path path(McpClient client) const { return settings_path(client, dir.path()); }
  void put(McpClient client, const std::string& text) const {
    fs::create_directories(path(client).parent_path());
    write_text(path(client), text);
  }
  std::string text(McpClient client) const { return read_text(path(client)); }
  // Every name in the settings file's folder.
  std::set<std::string> names(McpClient client) const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(path(client).parent_path())) out.insert(e.path().filename().string());
    return out;
  }
};

std::string json_settings(const fs::path& command) {
  return fmt::format(
      "{{\n  \"mcpServers\": {{\n    \"pellum\": {{\n      \"command\": \"{}\",\n      \"args\": [\n        \"mcp\"\n"
      "      ]\n    }}\n  }}\n}}\n",
      command.string());
}

std::string backup_name(McpClient client, std::string_view suffix = "") {
  return fmt::format("{}.pellum-backup-{}{}", settings_path(client, "/").filename().string(), stamp, suffix);
}

constexpr std::string_view unreadable_codex =
    "Codex settings could not be read, so Pellum left them unchanged. Add Pellum by hand or fix the file first.";

TEST(McpClients, ApplicationsAndTheirLinuxPaths) {
  std::vector<std::string> seen;
  for (McpClient client : all_clients) {
    seen.push_back(fmt::format("{} {} {}", info(client).id, settings_path(client, "/home/u").string(),
                               info(client).writable));
    EXPECT_EQ(client_from_id(info(client).id), client);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"claude-desktop /home/u/.config/Claude/claude_desktop_config.json true",
                                            "claude-code /home/u/.claude.json false",
                                            "cursor /home/u/.cursor/mcp.json true",
                                            "codex /home/u/.codex/config.toml true"}));
  EXPECT_FALSE(client_from_id("Cursor"));
}

TEST(McpClients, MissingFileIsCreatedWithoutBackupAndASecondConnectWritesNothing) {
  const std::string toml_text =
      fmt::format("[mcp_servers.pellum]\ncommand = \"{}\"\nargs = [\"mcp\"]\n", program.string());
  for (McpClient client : {McpClient::claude_desktop, McpClient::cursor, McpClient::codex}) {
    SCOPED_TRACE(info(client).id);
    Home home;
    EXPECT_EQ(status(client, home.dir.path(), program).connection, ConnectionState::not_connected);
    auto shown = preview(client, home.dir.path(), program);
    ASSERT_TRUE(shown) << shown.error().text();
    EXPECT_TRUE(shown->creates_file);
    EXPECT_EQ(shown->other_servers_kept, 0u);

    auto made = connect(client, home.dir.path(), program);
    ASSERT_TRUE(made) << made.error().text();
    EXPECT_EQ(made->backup_path, std::nullopt);
    EXPECT_EQ(made->config_path, home.path(client).string());
    EXPECT_EQ(made->restart_hint, info(client).restart_hint);
    EXPECT_EQ(home.text(client), info(client).toml ? toml_text : json_settings(program));
    EXPECT_EQ(home.names(client), (std::set<std::string>{home.path(client).filename().string()}));
    const auto connected = status(client, home.dir.path(), program);
    EXPECT_TRUE(connected.config_exists);
    EXPECT_EQ(connected.connection, ConnectionState::connected);

    const ino_t before = test_support::inode_of(home.path(client));
    auto again = connect(client, home.dir.path(), program);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(again->backup_path, std::nullopt);
    EXPECT_EQ(test_support::inode_of(home.path(client)), before);  // not even rewritten
    EXPECT_EQ(home.names(client).size(), 1u);
  }
}

TEST(McpClients, ReplacementInPlaceKeepsOtherServersMembersAndModeWithAPrivateBackup) {
  Home home;
  const std::string original =
      R"({"a": 1, "mcpServers": {"x": {"command": "x", "env": {"API_KEY": "secret"}}, )"
      R"("pellum": {"command": "/old/pellum", "args": ["mcp"], "env": {"K": "v"}}, "y": {}}, "z": [1, 2.5, "é", null, []]})";
  home.put(McpClient::cursor, original);
  ::chmod(home.path(McpClient::cursor).c_str(), 0644);
  EXPECT_EQ(status(McpClient::cursor, home.dir.path(), program).connection, ConnectionState::outdated);
  EXPECT_EQ(preview(McpClient::cursor, home.dir.path(), program)->other_servers_kept, 2u);

  const mode_t old_mask = ::umask(022);  // a default-mode copy would be 0644
  auto made = connect(McpClient::cursor, home.dir.path(), program);
  ::umask(old_mask);
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(home.text(McpClient::cursor), fmt::format(R"({{
  "a": 1,
  "mcpServers": {{
    "x": {{
      "command": "x",
      "env": {{
        "API_KEY": "secret"
      }}
    }},
    "pellum": {{
      "command": "{}",
      "args": [
        "mcp"
      ]
    }},
    "y": {{}}
  }},
  "z": [
    1,
    2.5,
    "é",
    null,
    []
  ]
}}
)",
                                                      program.string()));
  const fs::path backup = home.path(McpClient::cursor).parent_path() / backup_name(McpClient::cursor);
  EXPECT_EQ(made->backup_path, backup.string());
  EXPECT_EQ(read_text(backup), original);
  EXPECT_EQ(mode_of(backup), 0600u);
  EXPECT_EQ(mode_of(home.path(McpClient::cursor)), 0644u);
  EXPECT_EQ(status(McpClient::cursor, home.dir.path(), program).connection, ConnectionState::connected);
}

TEST(McpClients, ARepeatedContainerKeepsItsFirstPlaceAndLastValue) {
  Home home;
  home.put(McpClient::claude_desktop, R"({"mcpServers": {"a": {}}, "theme": "dark", "mcpServers": {"b": {}}})");
  ASSERT_TRUE(connect(McpClient::claude_desktop, home.dir.path(), program));
  const auto tree = nlohmann::ordered_json::parse(home.text(McpClient::claude_desktop));
  EXPECT_EQ(tree.dump(), fmt::format(R"({{"mcpServers":{{"b":{{}},"pellum":{{"command":"{}","args":["mcp"]}}}},"theme":"dark"}})",
                                     program.string()));
}

TEST(McpClients, BackupNamesTakenForTheSecondGetANumber) {
  Home home;
  const fs::path folder = home.path(McpClient::cursor).parent_path();
  home.put(McpClient::cursor, "{}");
  write_text(folder / backup_name(McpClient::cursor), "earlier");
  write_text(folder / backup_name(McpClient::cursor, "-2"), "earlier 2");
  auto made = connect(McpClient::cursor, home.dir.path(), program);
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(made->backup_path, (folder / backup_name(McpClient::cursor, "-3")).string());
  EXPECT_EQ(read_text(*made->backup_path), "{}");
  EXPECT_EQ(read_text(folder / backup_name(McpClient::cursor)), "earlier");
  EXPECT_EQ(read_text(folder / backup_name(McpClient::cursor, "-2")), "earlier 2");

  // With all 99 names taken nothing changes.
  for (int n = 4; n <= 99; ++n) write_text(folder / backup_name(McpClient::cursor, fmt::format("-{}", n)), "x");
  const std::string connected = home.text(McpClient::cursor);
  auto refused = disconnect(McpClient::cursor, home.dir.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Pellum could not save a backup, so it changed nothing.");
  EXPECT_EQ(home.text(McpClient::cursor), connected);
  EXPECT_EQ(home.names(McpClient::cursor).size(), 100u);
}

TEST(McpClients, CodexKeepsCommentsAndOtherTablesByteForByte) {
  const std::string original = R"(# Codex settings
model = "o3"  # default

[mcp_servers.other]
command = "other"   # keep this
args = ["x"]

[profiles.fast]
model = "mini"
)";
  Home home;
  home.put(McpClient::codex, original);
  EXPECT_EQ(preview(McpClient::codex, home.dir.path(), program)->other_servers_kept, 1u);
  auto made = connect(McpClient::codex, home.dir.path(), program);
  ASSERT_TRUE(made) << made.error().text();
  const std::string connected = home.text(McpClient::codex);
  const std::string entry = fmt::format("[mcp_servers.pellum]\ncommand = \"{}\"\nargs = [\"mcp\"]\n", program.string());
  // The new table follows the other servers; nothing else moves.
  const auto profiles = original.find("[profiles.fast]");
  EXPECT_EQ(connected, original.substr(0, profiles) + entry + "\n" + original.substr(profiles));
  EXPECT_EQ(status(McpClient::codex, home.dir.path(), program).connection, ConnectionState::connected);

  // Pointing at another program replaces the table where it stands.
  const std::string moved = connected.substr(0, connected.find("[mcp_servers.pellum]")) +
                            "# ours\n[mcp_servers.pellum]\ncommand = \"/old\"\nargs = [\"mcp\"]\nenv = { A = \"b\" }\n" +
                            connected.substr(connected.find(entry) + entry.size());
  write_text(home.path(McpClient::codex), moved);
  EXPECT_EQ(status(McpClient::codex, home.dir.path(), program).connection, ConnectionState::outdated);
  ASSERT_TRUE(connect(McpClient::codex, home.dir.path(), program));
  EXPECT_EQ(home.text(McpClient::codex), connected.substr(0, connected.find("[mcp_servers.pellum]")) + "# ours\n" +
                                             connected.substr(connected.find("[mcp_servers.pellum]")));

  write_text(home.path(McpClient::codex), connected);
  auto removed = disconnect(McpClient::codex, home.dir.path());
  ASSERT_TRUE(removed) << removed.error().text();
  EXPECT_TRUE(removed->backup_path);
  EXPECT_EQ(home.text(McpClient::codex), original);
}

TEST(McpClients, CodexInlineTableFormTakesAnInlineEntry) {
  const std::string original = "model = \"o3\"\nmcp_servers = { other = { command = \"o\" } }  # inline\n";
  Home home;
  home.put(McpClient::codex, original);
  ASSERT_TRUE(connect(McpClient::codex, home.dir.path(), program));
  EXPECT_EQ(home.text(McpClient::codex),
            fmt::format("model = \"o3\"\nmcp_servers = {{ other = {{ command = \"o\" }}, pellum = {{ command = \"{}\", "
                        "args = [\"mcp\"] }} }}  # inline\n",
                        program.string()));
  EXPECT_EQ(status(McpClient::codex, home.dir.path(), program).connection, ConnectionState::connected);
  ASSERT_TRUE(disconnect(McpClient::codex, home.dir.path()));
  EXPECT_EQ(home.text(McpClient::codex), original);
}

TEST(McpClients, ContainersOfTheWrongKindAreReportedAndNeverWritten) {
  struct Case {
    McpClient client;
    std::string text;
    ConnectionState state;
  };
  const Case cases[] = {
      {McpClient::codex, "mcp_servers = \"pellum\"\n", ConnectionState::not_connected},
      {McpClient::codex, "[[mcp_servers]]\ncommand = \"x\"\n", ConnectionState::not_connected},
      {McpClient::codex, "mcp_servers = [\n", ConnectionState::unreadable},
      {McpClient::cursor, R"({"mcpServers": "pellum"})", ConnectionState::not_connected},
      {McpClient::cursor, R"(["mcpServers"])", ConnectionState::not_connected},
      {McpClient::cursor, R"({"mcpServers": {},})", ConnectionState::unreadable},  // a trailing comma
      {McpClient::cursor, "{} // comment", ConnectionState::unreadable},
      {McpClient::claude_desktop, "mcpServers = {}", ConnectionState::unreadable},  // TOML is not JSON
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Home home;
    home.put(c.client, c.text);
    EXPECT_EQ(status(c.client, home.dir.path(), program).connection, c.state);
    const std::string sentence = fmt::format(
        "{} settings could not be read, so Pellum left them unchanged. Add Pellum by hand or fix the file first.",
        info(c.client).name);
    if (c.client == McpClient::codex) {
      EXPECT_EQ(sentence, unreadable_codex);
    }
    EXPECT_EQ(preview(c.client, home.dir.path(), program).error().text(), sentence);
    EXPECT_EQ(connect(c.client, home.dir.path(), program).error().text(), sentence);
    EXPECT_EQ(disconnect(c.client, home.dir.path()).error().text(), sentence);
    EXPECT_EQ(home.text(c.client), c.text);
    EXPECT_EQ(home.names(c.client).size(), 1u);
  }
}

TEST(McpClients, StatusComparesOnlyTheCommandAsAPath) {
  const std::string p = program.string();
  const std::string dir = program.parent_path().string();
  const std::string name = program.filename().string();
  const std::pair<std::string, ConnectionState> cases[] = {
      {fmt::format(R"({{"command": "{}"}})", p), ConnectionState::connected},
      {fmt::format(R"({{"command": "{}/"}})", p), ConnectionState::connected},
      {fmt::format(R"({{"command": "{}//./{}", "args": []}})", dir, name), ConnectionState::connected},
      {R"({"command": "/usr/bin/pellum", "args": ["mcp"]})", ConnectionState::outdated},
      {R"({"args": ["mcp"]})", ConnectionState::outdated},
      {R"({"command": 7})", ConnectionState::outdated},
      {R"({"command": ""})", ConnectionState::outdated},
      {R"("pellum")", ConnectionState::outdated},
  };
  for (const auto& [entry, state] : cases) {
    Home home;
    home.put(McpClient::cursor, fmt::format(R"({{"mcpServers": {{"pellum": {}}}}})", entry));
    EXPECT_EQ(status(McpClient::cursor, home.dir.path(), program).connection, state) << entry;
  }
  const std::pair<std::string, ConnectionState> files[] = {
      {"", ConnectionState::not_connected},
      {" \n\t", ConnectionState::not_connected},
      {R"({"other": 1})", ConnectionState::not_connected},
      {"{\"mcpServers\": {\"x\": \"\xff\"}}", ConnectionState::unreadable},  // not UTF-8
  };
  for (const auto& [text, state] : files) {
    Home home;
    home.put(McpClient::claude_code, text);
    const auto found = status(McpClient::claude_code, home.dir.path(), program);
    EXPECT_EQ(found.connection, state) << text;
    EXPECT_TRUE(found.config_exists);
  }
  Home home;
  home.put(McpClient::codex, fmt::format("[mcp_servers.pellum]\nargs = [\"mcp\"]\n"));
  EXPECT_EQ(status(McpClient::codex, home.dir.path(), program).connection, ConnectionState::outdated);
  home.put(McpClient::codex, fmt::format("mcp_servers.pellum.command = \"{}/\"\n", p));
  EXPECT_EQ(status(McpClient::codex, home.dir.path(), program).connection, ConnectionState::connected);
}

TEST(McpClients, DisconnectRemovesOnlyTheEntryAndWritesNothingWhenThereIsNone) {
  Home home;
  EXPECT_EQ(disconnect(McpClient::cursor, home.dir.path())->backup_path, std::nullopt);
  EXPECT_FALSE(fs::exists(home.path(McpClient::cursor).parent_path()));  // nothing created

  const std::string others = R"({"mcpServers":{"x":{"command":"x"}}})";
  home.put(McpClient::cursor, others);
  auto none = disconnect(McpClient::cursor, home.dir.path());
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_EQ(none->backup_path, std::nullopt);
  EXPECT_EQ(home.text(McpClient::cursor), others);  // not even re-rendered
  EXPECT_EQ(home.names(McpClient::cursor).size(), 1u);

  home.put(McpClient::cursor, R"({"mcpServers":{"pellum":{"command":"/x"}},"b":true})");
  auto removed = disconnect(McpClient::cursor, home.dir.path());
  ASSERT_TRUE(removed) << removed.error().text();
  EXPECT_TRUE(removed->backup_path);
  EXPECT_EQ(home.text(McpClient::cursor), "{\n  \"mcpServers\": {},\n  \"b\": true\n}\n");
}

TEST(McpClients, ClaudeCodeIsReadButNeverEdited) {
  Home home;
  const std::string text = fmt::format(R"({{"projects": {{}}, "mcpServers": {{"pellum": {{"command": "{}"}}}}}})",
                                       program.string());
  home.put(McpClient::claude_code, text);
  const auto found = status(McpClient::claude_code, home.dir.path(), program);
  EXPECT_EQ(found.connection, ConnectionState::connected);
  EXPECT_FALSE(found.writable);
  EXPECT_EQ(found.disconnect_command, "claude mcp remove --scope user pellum");
  const std::string refused = "Pellum does not edit Claude Code\u2019s settings. Copy the command instead.";
  EXPECT_EQ(preview(McpClient::claude_code, home.dir.path(), program).error().text(), refused);
  EXPECT_EQ(connect(McpClient::claude_code, home.dir.path(), program).error().text(), refused);
  EXPECT_EQ(disconnect(McpClient::claude_code, home.dir.path()).error().text(), refused);
  EXPECT_EQ(home.text(McpClient::claude_code), text);

  // The desktop's form: members in order, commands null where there are none.
  const auto cursor = status(McpClient::cursor, home.dir.path(), program);
  EXPECT_EQ(json::dump(json::write(cursor)),
            fmt::format(R"({{"id":"cursor","name":"Cursor","config_path":"{}","config_exists":false,)"
                        R"("connection":"not_connected","writable":true,"connect_command":null,)"
                        R"("disconnect_command":null,)"
                        R"("restart_hint":"Reopen Cursor or reload its MCP servers to load the change."}})",
                        home.path(McpClient::cursor).string()));
}

TEST(McpClients, CopyableTextsQuoteTheProgram) {
  const fs::path odd = "/opt/it's \"here\"/pellum";
  EXPECT_EQ(connect_command(McpClient::claude_code, odd),
            R"(claude mcp add --scope user pellum -- '/opt/it'\''s "here"/pellum' mcp)");
  EXPECT_EQ(connect_command(McpClient::codex, odd), R"(codex mcp add pellum -- '/opt/it'\''s "here"/pellum' mcp)");
  EXPECT_EQ(connect_command(McpClient::cursor, odd), std::nullopt);
  EXPECT_EQ(disconnect_command(McpClient::codex), "codex mcp remove pellum");
  EXPECT_EQ(disconnect_command(McpClient::claude_desktop), std::nullopt);
  EXPECT_EQ(json_snippet(odd), R"({
  "mcpServers": {
    "pellum": {
      "args": [
        "mcp"
      ],
      "command": "/opt/it's \"here\"/pellum"
    }
  }
})");

  // The same program written into the files, escaped for each format.
  Home home;
  const fs::path linked = home.dir / "it's \"here\"";
  fs::create_directories(linked);
  fs::create_symlink(program, linked / "pellum");
  EXPECT_EQ(preview(McpClient::codex, home.dir.path(), linked / "pellum")->entry,
            fmt::format("[mcp_servers.pellum]\ncommand = \"{}/it's \\\"here\\\"/pellum\"\nargs = [\"mcp\"]",
                        home.dir.path().string()));
  EXPECT_EQ(preview(McpClient::cursor, home.dir.path(), linked / "pellum")->entry,
            fmt::format("{{\n  \"pellum\": {{\n    \"args\": [\n      \"mcp\"\n    ],\n    \"command\": "
                        "\"{}/it's \\\"here\\\"/pellum\"\n  }}\n}}",
                        home.dir.path().string()));
  for (McpClient client : {McpClient::cursor, McpClient::codex}) {
    ASSERT_TRUE(connect(client, home.dir.path(), linked / "pellum"));
    EXPECT_EQ(status(client, home.dir.path(), linked / "pellum").connection, ConnectionState::connected);
  }
}

TEST(McpClients, AProgramThatIsNotAnAbsoluteFileIsRefused) {
  Home home;
  const fs::path cases[] = {"", "pellum", "relative/pellum", home.dir / "missing", home.dir.path()};
  for (const auto& bad : cases) {
    auto made = connect(McpClient::claude_desktop, home.dir.path(), bad);
    ASSERT_FALSE(made) << bad;
    EXPECT_EQ(made.error().text(), "Pellum\u2019s connector is missing from this copy of Pellum.");
  }
  EXPECT_FALSE(fs::exists(home.dir / ".config"));
}

TEST(McpClients, AFileThatIsNotTextIsLeftAsItIs) {
  Home home;
  home.put(McpClient::cursor, "{\"a\": \"\xc3\x28\"}");
  EXPECT_EQ(connect(McpClient::cursor, home.dir.path(), program).error().text(),
            "Pellum could not read that file, so it left it unchanged.");
  fs::remove(home.path(McpClient::cursor));
  fs::create_directory(home.path(McpClient::cursor));  // a folder where the file belongs
  EXPECT_EQ(status(McpClient::cursor, home.dir.path(), program).connection, ConnectionState::unreadable);
  EXPECT_EQ(disconnect(McpClient::cursor, home.dir.path()).error().text(),
            "Pellum could not read that file, so it left it unchanged.");
}

// The application rewrites its file between our read and our rename.
TEST(McpClients, AFileChangedWhileEditingIsLeftWithTheApplicationsChange) {
  for (const std::optional<std::string>& before : {std::optional<std::string>(R"({"mcpServers": {}})"),
                                                  std::optional<std::string>()}) {
    Home home;
    if (before) home.put(McpClient::cursor, *before);
    const std::string theirs = R"({"mcpServers": {"new": {"command": "n"}}})";
    seam::ScopedHook hook([&](std::string_view point) {
      if (point != "before_rename") return;
      fs::create_directories(home.path(McpClient::cursor).parent_path());
      write_text(home.path(McpClient::cursor), theirs);
    });
    auto made = connect(McpClient::cursor, home.dir.path(), program);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().text(), "That settings file changed while Pellum was editing it, so it left it unchanged.");
    EXPECT_EQ(home.text(McpClient::cursor), theirs);
    // The backup of what was read stays; no temporary file does.
    std::set<std::string> want = {"mcp.json"};
    if (before) want.insert(backup_name(McpClient::cursor));
    EXPECT_EQ(home.names(McpClient::cursor), want);
  }
}

}  // namespace clients_test
}  // namespace orvane::agents::pellum_mcp_clients
