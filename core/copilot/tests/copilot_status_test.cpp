#include <gtest/gtest.h>

#include "orvane/copilot/status.hpp"

#include "orvane/base/json/nlohmann.hpp"

namespace orvane::copilot {
namespace {

template <class R>
std::string outcome(std::string_view text) {
  auto r = json::read<R>(text);
  return r ? "read" : r.error().message;
}

const std::string health =
    R"({"state":"Listening","provider":"local","model":"m","updated_ts":"2026-03-01T10:00:00Z"})";

// A status object with `extra` spliced in after the required keys; `drop` removes one.
std::string status_with(std::string_view extra, std::string_view drop = "") {
  std::string out = "{";
  const std::pair<std::string, std::string> keys[] = {
      {"active", "true"},          {"goal", R"("close the deal")"}, {"surface", R"("overlay")"},
      {"cursor", "12"},            {"capture_attachment", R"("attached")"},
      {"provider_selection", R"("configured")"}, {"health", health},
      {"updated_ts", R"("2026-03-01T10:00:01+01:00")"},
  };
  for (const auto& [k, v] : keys)
    if (k != drop) out += "\"" + k + "\":" + v + ",";
  out += std::string(extra);
  if (out.back() == ',') out.pop_back();
  return out + "}";
}

TEST(CopilotSessionStatusRecord, AbsentOptionalsAndModesTakeDefaults) {
  auto s = parse_session_status(status_with(""));
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_FALSE(s->pid);
  EXPECT_FALSE(s->relay_cursor);
  EXPECT_FALSE(s->setup_needed);
  EXPECT_EQ(s->evidence_mode, EvidenceMode::FinalOnly);
  EXPECT_EQ(s->input_mode, CopilotInputMode::FinalOnly);
  EXPECT_EQ(s->health.state, CopilotState::Listening);
  EXPECT_EQ(s->health.session_epoch, 0u);
  EXPECT_EQ(s->health.policy, PolicySnapshot{});
  EXPECT_EQ(s->health.policy.mode, MeetingMode::Generic);
  // Held in UTC whatever offset the file wrote.
  EXPECT_EQ(s->updated_ts.offset_seconds, 0);
  EXPECT_EQ(s->updated_ts.hour, 9);
}

TEST(CopilotSessionStatusRecord, ReaderCases) {
  const std::pair<std::string, std::string> cases[] = {
      {status_with(R"("relay_cursor":null,"setup_needed":null,"pid":null)"), "read"},
      {status_with(R"("pid":4294967295)"), "read"},
      {status_with(R"("pid":4294967296)"), "invalid value: integer `4294967296`, expected u32"},
      {status_with(R"("evidence_mode":null)"), "expected value"},
      {status_with(R"("input_mode":null)"), "expected value"},
      {status_with(R"("input_mode":"final-only")"),
       "unknown variant `final-only`, expected `realtime` or `final_only`"},
      {status_with(R"("input_mode":{"realtime":null})"), "read"},
      {status_with(R"("evidence_mode":"capture_relay_partials")"), "read"},
      {status_with(R"("unheard_of":[1,{"x":2}])"), "read"},
      {status_with("", "health"), "missing field `health`"},
      {status_with("", "cursor"), "missing field `cursor`"},
      {status_with(R"("cursor":-1)", "cursor"), "invalid value: integer `-1`, expected u64"},
      {status_with(R"("cursor":1.5)", "cursor"), "invalid type: floating point `1.5`, expected u64"},
      {status_with(R"("updated_ts":5)", "updated_ts"),
       "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
      {status_with(R"("active":1)", "active"), "invalid type: integer `1`, expected a boolean"},
      {R"([true,null,"g","s",3])", "invalid length 7, expected struct CopilotSessionStatus with 14 elements"},
      {R"([true,null,"g","s",3,null,"final_only","a","p",null,"realtime"])",
       "invalid length 11, expected struct CopilotSessionStatus with 14 elements"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(outcome<CopilotSessionStatus>(text), want) << text;
}

TEST(CopilotSessionStatusRecord, ArrayShapeReadsLikeTheObject) {
  const std::string array = R"([true,4242,"g","s",3,{"session_id":"cap-1","nudge_seq":2},"in_process_partials",)"
                            R"("a","p",null,"realtime",)" +
                            health + R"(,"2026-03-01T10:00:01Z"])";
  const std::string object = R"({"active":true,"pid":4242,"goal":"g","surface":"s","cursor":3,)"
                             R"("relay_cursor":{"session_id":"cap-1","nudge_seq":2},)"
                             R"("evidence_mode":"in_process_partials","capture_attachment":"a",)"
                             R"("provider_selection":"p","input_mode":"realtime","health":)" +
                             health + R"(,"updated_ts":"2026-03-01T10:00:01Z"})";
  auto a = parse_session_status(array);
  auto o = parse_session_status(object);
  ASSERT_TRUE(a) << a.error().text();
  ASSERT_TRUE(o) << o.error().text();
  EXPECT_EQ(*a, *o);
  EXPECT_EQ(a->relay_cursor, (RelayCursor{"cap-1", 0, 2}));
  EXPECT_EQ(a->pid, 4242u);
}

TEST(CopilotHealthRecord, ReaderCases) {
  const std::pair<std::string, std::string> cases[] = {
      {health, "read"},
      {R"({"state":{"Paused":null},"provider":"p","model":"m","updated_ts":"2026-03-01T10:00:00Z"})", "read"},
      {R"({"state":{"Paused":1},"provider":"p","model":"m","updated_ts":"2026-03-01T10:00:00Z"})",
       "invalid type: integer `1`, expected unit"},
      {R"({"state":"paused","provider":"p","model":"m","updated_ts":"2026-03-01T10:00:00Z"})",
       "unknown variant `paused`, expected one of `Off`, `Arming`, `Listening`, `Thinking`, `Nudge`, "
       "`Paused`, `Degraded`"},
      {R"({"state":7,"provider":"p","model":"m","updated_ts":"2026-03-01T10:00:00Z"})", "expected value"},
      {R"({"state":"Off","provider":"p","updated_ts":"2026-03-01T10:00:00Z"})", "missing field `model`"},
      {R"({"state":"Off","provider":"p","model":"m","session_epoch":null,"updated_ts":"2026-03-01T10:00:00Z"})",
       "invalid type: null, expected u64"},
      {R"({"state":"Off","provider":"p","model":"m","session_epoch":-2,"updated_ts":"2026-03-01T10:00:00Z"})",
       "invalid value: integer `-2`, expected u64"},
      {R"({"state":"Off","provider":"p","model":"m","in_flight_revision":null,"last_error":"timeout",)"
       R"("updated_ts":"2026-03-01T10:00:00Z"})",
       "read"},
      {R"(["Off","p","m"])", "invalid length 4, expected struct CopilotHealth with 9 elements"},
      {R"(["Off","p","m",1,null,null,null,)" + json::dump(json::write(PolicySnapshot{})) +
           R"(,"2026-03-01T10:00:00Z"])",
       "read"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(outcome<CopilotHealth>(text), want) << text;
}

TEST(RelayCursorRecord, ReaderCases) {
  const std::pair<std::string, std::optional<RelayCursor>> cases[] = {
      {"{}", RelayCursor{}},
      {"[]", RelayCursor{}},
      {R"(["cap-9"])", RelayCursor{"cap-9", 0, 0}},
      {R"({"transcript_seq":4,"session_id":null})", RelayCursor{std::nullopt, 4, 0}},
      {R"({"transcript_seq":-1})", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    auto c = json::read<RelayCursor>(text);
    EXPECT_EQ(c ? std::optional(*c) : std::nullopt, want) << text;
  }
  EXPECT_EQ(outcome<RelayCursor>(R"({"transcript_seq":-1})"), "invalid value: integer `-1`, expected u64");
}

}  // namespace
}  // namespace orvane::copilot
