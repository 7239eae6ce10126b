#include <gtest/gtest.h>

#include "mcp_fixture.hpp"
#include "orvane/agents/mcp_client_log.hpp"

namespace orvane::agents::pellum_mcp {
namespace {

using namespace std::chrono_literals;
using mcp_fixture::Library;

Message initialize_message(const std::string& name, const std::string& version = "1.0") {
  return Message::parse(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
                        R"("clientInfo":{"name":")" +
                        name + R"(","version":")" + version + R"("}}})");
}

TEST(McpInitialize, NegotiatesAndCleansTheClient) {
  Library lib;
  auto server = lib.server();
  const std::pair<std::string, std::string> versions[] = {
      {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"}, {R"({"protocolVersion":"2025-11-25"})", "2025-11-25"},
      {R"({"protocolVersion":"2099-01-01"})", "2025-06-18"}, {R"({"protocolVersion":20241105})", "2025-06-18"},
      {"null", "2025-06-18"},                                {"{}", "2025-06-18"},
  };
  for (const auto& [params, want] : versions)
    EXPECT_EQ(server.initialize(Message::parse(params))["protocolVersion"], want) << params;

  const auto result = server.initialize(Message::parse(R"({"clientInfo":{"name":"\u0001 \t\u007f","version":5}})"));
  EXPECT_EQ(server.client->name, "Unknown app");
  EXPECT_EQ(server.client->version, "");
  EXPECT_EQ(result["serverInfo"], Answer::parse(R"({"name":"pellum","title":"Pellum","version":"1.2.3"})"));
  EXPECT_EQ(result["capabilities"], Answer::parse(R"({"tools":{"listChanged":false}})"));
  EXPECT_TRUE(result["instructions"].get<std::string>().starts_with("Pellum shares only the meetings"));
  const std::string hundred(100, 'n');
  server.initialize(Message::parse(R"({"clientInfo":{"name":"  \u0007)" + hundred + R"("}})"));
  EXPECT_EQ(server.client->name, std::string(62, 'n'));  // two spaces count, then trimmed
  server.initialize(Message::parse(R"({"clientInfo":{"name":"Zed\u0000 App ","version":" 2 "}})"));
  EXPECT_EQ(server.client->name, "Zed App");
  EXPECT_EQ(server.client->version, "2");
}

TEST(McpClientLogWrites, ThrottledOnToolCallsAndForcedOnInitialize) {
  Library lib;
  const fs::path log = lib.dir / "pellum/mcp-clients.json";
  auto server = lib.server();
  EXPECT_EQ(server.client_log_path, log);
  auto monotonic = std::chrono::steady_clock::time_point{} + 1000s;
  auto wall = std::chrono::system_clock::from_time_t(1'780'000'000);
  server.monotonic_now = [&] { return monotonic; };
  server.wall_now = [&] { return wall; };
  const auto last_seen = [&] { return read_client_log(log).at("Claude").last_seen; };

  // No client yet: a tool call writes nothing.
  mcp_fixture::call(server, "list_meetings");
  EXPECT_FALSE(fs::exists(log));

  server.handle(initialize_message("Claude", "1.0"));
  const std::string first = last_seen();
  EXPECT_EQ(read_client_log(log).at("Claude").first_seen, first);
  EXPECT_EQ(first.size(), std::string("2026-05-28T20:26:40+00:00").size());  // whole seconds, numeric offset

  monotonic += 10s, wall += 10s;
  mcp_fixture::call(server, "list_meetings");
  EXPECT_EQ(last_seen(), first);
  monotonic += 21s, wall += 21s;
  mcp_fixture::call(server, "list_meetings");
  const std::string later = last_seen();
  EXPECT_NE(later, first);
  monotonic -= 100s, wall += 40s;  // a clock that went back writes nothing
  mcp_fixture::call(server, "list_meetings");
  EXPECT_EQ(last_seen(), later);

  wall += 5s;
  server.handle(initialize_message("Claude", "2.0"));  // forced, whatever the clock says
  const auto record = read_client_log(log).at("Claude");
  EXPECT_EQ(record.first_seen, first);
  EXPECT_EQ(record.version, "2.0");
  EXPECT_NE(record.last_seen, later);
}

TEST(McpClientLogWrites, KeepsTwentyAndReplacesAnUnreadableLog) {
  Library lib;
  const fs::path log = lib.dir / "pellum/mcp-clients.json";
  ClientLog full;
  for (int i = 0; i < 20; ++i) {
    const std::string stamp = "2026-01-01T00:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "+00:00";
    full.clients["client " + std::to_string(i)] = {"1", stamp, i < 2 ? std::string("2026-01-01T00:00:00+00:00") : stamp};
  }
  orvane::test_support::write_text(log, json::dump(json::write(full)));
  auto server = lib.server();
  server.handle(initialize_message("Newcomer"));
  const auto clients = read_client_log(log);
  EXPECT_EQ(clients.size(), 20u);
  EXPECT_TRUE(clients.contains("Newcomer"));
  EXPECT_FALSE(clients.contains("client 0"));  // equal oldest times: the first name goes
  EXPECT_TRUE(clients.contains("client 1"));

  orvane::test_support::write_text(log, "{not json");
  server.handle(initialize_message("Claude"));
  const auto fresh = read_client_log(log);
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_TRUE(fresh.contains("Claude"));
}

TEST(McpCatalogue, ThreeReadOnlyTools) {
  const Answer tools = tool_definitions();
  ASSERT_EQ(tools.size(), 3u);
  const char* names[] = {"list_meetings", "search_meetings", "get_meeting"};
  const Answer annotations =
      Answer::parse(R"({"destructiveHint":false,"idempotentHint":true,"openWorldHint":false,"readOnlyHint":true})");
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(tools[i]["name"], names[i]);
    EXPECT_EQ(tools[i]["annotations"], annotations);
    EXPECT_EQ(tools[i]["inputSchema"]["additionalProperties"], false);
    EXPECT_EQ(tools[i]["inputSchema"]["type"], "object");
  }
  EXPECT_FALSE(tools[0]["inputSchema"].contains("required"));
  EXPECT_EQ(tools[1]["inputSchema"]["required"], Answer::parse(R"(["query"])"));
  EXPECT_EQ(tools[2]["inputSchema"]["required"], Answer::parse(R"(["meeting_id"])"));
  EXPECT_EQ(tools[2]["inputSchema"]["properties"]["sections"]["items"]["enum"],
            Answer::parse(R"(["summary","decisions","action_items","notes","transcript"])"));
  EXPECT_EQ(tools[0]["inputSchema"]["properties"]["limit"],
            Answer::parse(R"({"default":20,"maximum":100,"minimum":1,"type":"integer"})"));
  // Members in byte order, compact.
  EXPECT_TRUE(tools[1].dump().starts_with(R"({"annotations":{"destructiveHint":false,)"));
}

}  // namespace
}  // namespace orvane::agents::pellum_mcp
