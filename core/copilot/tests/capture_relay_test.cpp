#include <unistd.h>

#include <gtest/gtest.h>

#include "orvane/copilot/relay.hpp"
#include "orvane/copilot/relay_server.hpp"
#include "orvane/test_support/processes.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::copilot {
namespace {

using namespace std::chrono_literals;
using test_support::TempDir;

std::string discovery_with(std::string_view transport, std::string_view heartbeat = "2025-03-04T09:15:30+01:00",
                           std::uint32_t pid = 4242) {
  return R"({"v":1,"session_id":"cap-1","transport":)" + std::string(transport) +
         R"(,"endpoint":"/run/user/1000/pellum/relay.sock","owner_pid":)" + std::to_string(pid) +
         R"(,"evidence_mode":"capture_relay_partials","auth_token":"s3cret","started_at":"2025-03-04T09:00:00+01:00",)"
         R"("heartbeat_at":")" + std::string(heartbeat) + R"("})";
}

template <class Parse>
std::string outcome(Parse parse, std::string_view text) {
  auto r = parse(text);
  return r ? "read" : r.error().message;
}

TEST(CaptureRelayDiscoveryRecord, ReaderCases) {
  const std::pair<std::string, std::string> cases[] = {
      {discovery_with(R"("unix_socket")"), "read"},
      {discovery_with(R"({"unix_socket":null})"), "read"},
      {discovery_with(R"("Unix_Socket")"), "unknown variant `Unix_Socket`, expected `unix_socket` or `windows_named_pipe`"},
      {discovery_with(R"("unix_socket","extra":[1,{"a":2}])"), "read"},
      {R"({"v":1,"session_id":"cap-1","transport":"unix_socket","endpoint":"/s","owner_pid":1,)"
       R"("evidence_mode":"final_only","auth_token":"t","started_at":"2025-03-04T09:00:00Z"})",
       "missing field `heartbeat_at`"},
      {discovery_with(R"("unix_socket")", "yesterday"), "input contains invalid characters"},
      {R"({"v":1,"owner_pid":-3})", "invalid value: integer `-3`, expected u32"},
      {R"({"evidence_mode":"partials"})",
       "unknown variant `partials`, expected one of `final_only`, `in_process_partials`, `capture_relay_partials`"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(outcome(parse_discovery, text), want) << text;

  auto d = parse_discovery(discovery_with(R"("unix_socket")"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->heartbeat_at.hour, 8);  // held in UTC
  EXPECT_EQ(d->heartbeat_at.offset_seconds, 0);
  EXPECT_EQ(parse_discovery(discovery_text(*d)), d);
}

TEST(CaptureRelayDiscoveryRecord, HeartbeatAgeAndOwner) {
  TempDir dir;
  const auto path = dir / "capture-relay.json";
  auto d = *parse_discovery(discovery_with(R"("unix_socket")", "2025-03-04T08:15:30Z"));
  const auto beat = base::timefmt::to_time_point(d.heartbeat_at);
  EXPECT_TRUE(relay::heartbeat_fresh(d, beat + 5s));
  EXPECT_FALSE(relay::heartbeat_fresh(d, beat + 5s + 1ns));
  EXPECT_TRUE(relay::heartbeat_fresh(d, beat - 1h));

  EXPECT_FALSE(relay::read_discovery(path));
  d.owner_pid = static_cast<std::uint32_t>(::getpid());
  ASSERT_TRUE(relay::write_discovery(path, d));
  // Without its owner's lock held, the discovery names no owner.
  EXPECT_EQ(relay::current_capture_owner_pid(path, beat), std::nullopt);
  auto owner = std::make_optional<test_support::LockHolder>(relay::lock_for(path), "");
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(relay::own_session_id(path, beat + 2s), "cap-1");
  EXPECT_EQ(relay::own_session_id(path, beat + 6s), std::nullopt);
  EXPECT_EQ(relay::current_capture_owner_pid(path, beat), d.owner_pid);

  // The lock's holder owns it whatever pid the discovery shows; nobody does once it goes.
  for (std::uint32_t pid : {0u, 1u, 4294967295u}) {
    d.owner_pid = pid;
    test_support::write_text(path, discovery_text(d));
    EXPECT_EQ(relay::current_capture_owner_pid(path, beat), pid) << pid;
  }
  owner.reset();
  EXPECT_EQ(relay::current_capture_owner_pid(path, beat), std::nullopt);
  EXPECT_FALSE(relay::remove_discovery_if_session(path, "cap-0"));
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(relay::remove_discovery_if_session(path, "cap-1"));
  EXPECT_FALSE(std::filesystem::exists(path));

  test_support::write_text(path, "{\"v\":1}");
  EXPECT_FALSE(relay::read_discovery(path));
}

constexpr std::string_view nudge =
    R"({"v":1,"id":"nudge-3-1","kind":"Say","text":"Summarise","source_chip":"recap","evidence_revision":3,)"
    R"("update_kind":"final","created_ts":"2025-03-04T09:15:30Z","ttl_ms":8000})";

TEST(ClientHelloRecord, ReaderCases) {
  const std::string n(nudge);
  const std::pair<std::string, std::string> cases[] = {
      {R"({"v":1,"auth_token":"t","action":{"type":"observe","cursor":{}}})", "read"},
      {R"({"v":1,"auth_token":"t","action":{"cursor":{"nudge_seq":4},"type":"observe"},"x":0})", "read"},
      {R"([1,"t",{"type":"publish_nudge","nudge":)" + n + "}]", "read"},
      {R"({"v":1,"auth_token":"t","action":["observe",[]]})", "read"},
      {R"({"v":1,"auth_token":"t","action":{"type":"subscribe"}})",
       "unknown variant `subscribe`, expected `observe` or `publish_nudge`"},
      {R"({"v":1,"auth_token":"t","action":{"type":7}})", "invalid type: integer `7`, expected variant identifier"},
      {R"({"v":1,"auth_token":"t","action":{"cursor":{}}})", "missing field `type`"},
      {R"({"v":1,"auth_token":"t","action":"observe"})",
       "invalid type: string \"observe\", expected internally tagged enum ClientAction"},
      {R"({"v":1,"auth_token":"t","action":{"type":"observe"}})", "missing field `cursor`"},
      {R"({"v":1,"auth_token":"t","action":{"type":"publish_nudge","nudge":{"kind":"Say"}}})",
       "missing field `v`"},
      {R"({"v":1,"auth_token":"t"})", "missing field `action`"},
      {R"({"v":1,"auth_token":"t","action":{"type":"observe","cursor":{"transcript_seq":-1}}})",
       "invalid value: integer `-1`, expected u64"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(outcome(parse_hello, text), want) << text;

  auto placed = parse_hello(R"({"v":1,"auth_token":"t","action":{"type":"observe"}})");
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error().text(), "missing field `cursor` at line 1 column 51");
}

TEST(ClientHelloRecord, RoundTripAndAdmission) {
  const ClientHello observe{1, "s3cret", ObserveAction{{"cap-1", 10, 2}}};
  auto published = json::read<Nudge>(nudge);
  ASSERT_TRUE(published) << published.error().text();
  const ClientHello publish{1, "s3cret", PublishNudgeAction{*published}};
  for (const auto& hello : {observe, publish}) {
    const std::string line = hello_line(hello);
    ASSERT_TRUE(line.ends_with("\n"));
    EXPECT_EQ(parse_hello(line), hello) << line;
  }
  EXPECT_EQ(hello_line(observe),
            R"({"v":1,"auth_token":"s3cret","action":{"type":"observe","cursor":{"session_id":"cap-1",)"
            R"("transcript_seq":10,"nudge_seq":2}}})"
            "\n");

  const auto discovery = *parse_discovery(discovery_with(R"("unix_socket")"));
  EXPECT_TRUE(admit_hello(observe, discovery));
  ClientHello wrong = observe;
  wrong.auth_token = "s3cres";
  EXPECT_EQ(admit_hello(wrong, discovery).error().text(), "capture relay authentication failed");
  wrong.auth_token = "";
  EXPECT_EQ(admit_hello(wrong, discovery).error().text(), "capture relay authentication failed");
  wrong.v = 2;
  EXPECT_EQ(admit_hello(wrong, discovery).error().text(), "unsupported protocol 2; expected 1");
}

}  // namespace
}  // namespace orvane::copilot
