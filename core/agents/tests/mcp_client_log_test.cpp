#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include <fmt/format.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/agents/mcp_client_log.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::agents::pellum_mcp {
namespace {

using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

constexpr std::string_view claude = R"({"version":"1.2","first_seen":"2025-03-04T09:00:00+01:00","last_seen":"2025-03-05T10:00:00+01:00"})";

TEST(McpClientLog, ReaderCases) {
  const std::pair<std::string, std::string> cases[] = {
      {"{}", "read"},
      {"[]", "read"},
      {fmt::format(R"({{"clients":{{"Claude":{}}}}})", claude), "read"},
      {R"({"clients":{"Claude":{"version":"1","first_seen":"soon","last_seen":"later","extra":1}}})", "read"},
      {R"({"clients":{"Claude":{"first_seen":"a","last_seen":"b"}}})", "missing field `version`"},
      {R"({"clients":{"Claude":{"version":"1","first_seen":"a"}}})", "missing field `last_seen`"},
      {R"({"clients":{"Claude":{"version":1,"first_seen":"a","last_seen":"b"}}})",
       "invalid type: integer `1`, expected a string"},
      {R"({"clients":{"Claude":["1","a"]}})", "invalid length 2, expected struct ClientRecord with 3 elements"},
      {R"({"clients":[]})", "invalid type: sequence, expected a map"},
      {R"({"clients":null})", "invalid type: null, expected a map"},
      {R"({"clients":{},"clients":{}})", "duplicate field `clients`"},
      {"{\"clients\":{\"C\xff\":{\"version\":\"1\",\"first_seen\":\"a\",\"last_seen\":\"b\"}}}",
       "invalid unicode code point"},
  };
  for (const auto& [text, want] : cases) {
    auto r = read_client_log_bytes(text);
    EXPECT_EQ(r ? "read" : r.error().message, want) << text;
  }
}

TEST(McpClientLog, ReadingNeverFails) {
  TempDir dir;
  const auto path = client_log_path(dir / "mcp-selection.json");
  EXPECT_EQ(path, dir / "mcp-clients.json");
  EXPECT_TRUE(read_client_log(path).empty());
  write_text(path, R"({"clients":{"A":["1","x","y"],"B":["2","a","b"],"A":["3","first","last"]}})");
  const auto clients = read_client_log(path);
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_EQ(clients.at("A"), (ClientRecord{"3", "first", "last"}));  // the later entry wins
  write_text(path, R"({"clients":{"A":["1","x","y"],"B":{"version":"2"}}})");
  EXPECT_TRUE(read_client_log(path).empty());  // one bad entry empties the whole log
}

TEST(McpClientLog, RecordingAddsUpdatesAndRoundTrips) {
  TempDir dir;
  const auto path = dir / "mcp-clients.json";
  ASSERT_TRUE(record_client(path, "Claude", "1.0", "2025-03-04T09:00:00+01:00"));
  ASSERT_TRUE(record_client(path, "", "0.1", "2025-03-04T09:30:00+01:00"));
  ASSERT_TRUE(record_client(path, "Claude", "1.1", "2025-03-05T08:00:00+01:00"));
  const auto clients = read_client_log(path);
  EXPECT_EQ(clients.at("Claude"), (ClientRecord{"1.1", "2025-03-04T09:00:00+01:00", "2025-03-05T08:00:00+01:00"}));
  EXPECT_EQ(clients.at("Unknown app").version, "0.1");
  EXPECT_EQ(read_client_log_bytes(read_text(path))->clients, clients);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(McpClientLog, KeepsTheTwentySeenMostRecently) {
  TempDir dir;
  const auto path = dir / "mcp-clients.json";
  for (int i = 0; i < 21; ++i)
    ASSERT_TRUE(record_client(path, fmt::format("c{:02}", i), "1", fmt::format("2025-03-04T09:{:02}:00+01:00", 30 - i)));
  const auto clients = read_client_log(path);
  EXPECT_EQ(clients.size(), 20u);
  EXPECT_FALSE(clients.contains("c19"));  // seen longest ago
  EXPECT_TRUE(clients.contains("c20"));   // just recorded, though older by its clock
}

TEST(McpClientLog, AMalformedLogIsKeptAsideNotOverwritten) {
  TempDir dir;
  const auto path = dir / "mcp-clients.json";
  const std::string broken = R"({"clients":{"Claude":{"version":"1"}}, "note":"hand edited"})";
  write_text(path, broken);
  ASSERT_TRUE(record_client(path, "Cursor", "2", "2025-03-04T09:00:00+01:00"));
  EXPECT_EQ(read_client_log(path).size(), 1u);
  std::vector<std::filesystem::path> aside;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename().string().starts_with("mcp-clients.json.broken-")) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_text(aside[0]), broken);
}

}  // namespace
}  // namespace orvane::agents::pellum_mcp
