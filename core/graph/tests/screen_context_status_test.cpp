#include <gtest/gtest.h>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/graph/screen_context.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::graph::context_store {
namespace {

using json::Json;
using test_support::ScopedTz;

std::string failure(std::string_view member) {
  auto r = read_screen_context_status(Json::parse(member));
  return r ? "read" : r.error().text();
}

TEST(ScreenContextStatus, ReaderCases) {
  const std::string states =
      "one of `off`, `configured`, `permission-unavailable`, `waiting-for-first-capture`, `capturing`, "
      "`capture-degraded`, `stopped`, `cleaned`";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"state":"capturing","retention":"retained"})", "read"},
      {R"({"state":"cleaned","retention":"cleaned"})", "read"},
      {R"({"state":{"stopped":null},"retention":"ephemeral","other":[1]})", "read"},
      {R"({"retention":"retained"})", "missing field `state`"},
      {R"({})", "missing field `state`"},
      {R"({"state":"capturing"})", "missing field `retention`"},
      {R"({"state":"Capturing","retention":"retained"})", "unknown variant `Capturing`, expected " + states},
      {R"({"state":"waiting_for_first_capture","retention":"retained"})",
       "unknown variant `waiting_for_first_capture`, expected " + states},
      {R"({"state":"off","retention":"kept"})",
       "unknown variant `kept`, expected one of `ephemeral`, `retained`, `cleaned`"},
      {R"({"state":"off","retention":3})", "expected value"},
      {R"({"state":"off","retention":"ephemeral","most_recent_error":null,"worker_stopped_at":null})", "read"},
      {R"({"state":"off","retention":"ephemeral","successful_capture_count":null})",
       "invalid type: null, expected u64"},
      {R"({"state":"off","retention":"ephemeral","configured_interval_secs":30.0})",
       "invalid type: floating point `30.0`, expected u64"},
      {R"({"state":"off","retention":"ephemeral","configured_interval_secs":30})", "read"},
      {R"({"state":"off","retention":"ephemeral","last_attempt_at":"2025-03-04"})", "premature end of input"},
      {R"(["s","off",null,null,null,null,null,0,null,"ephemeral"])", "read"},
      {R"(["s","off",null,null,null,null,null,0,null])",
       "invalid length 9, expected struct ScreenContextStatus with 10 elements"},
      {R"("off")", "invalid type: string \"off\", expected struct ScreenContextStatus"},
  };
  for (const auto& [member, want] : cases) EXPECT_EQ(failure(member), want) << member;
}

TEST(ScreenContextStatus, LookupFallsBackToTheDefault) {
  ScreenContextStatus fallback = default_screen_context_status("ctx-1");
  EXPECT_EQ(fallback.context_session_id, "ctx-1");
  EXPECT_EQ(fallback.state, ScreenContextState::Off);
  EXPECT_EQ(fallback.retention, ScreenContextRetention::Ephemeral);
  const std::string unreadable[] = {
      "null", "[]", R"({"title":"no member"})", R"({"screen_context":{"state":"capturing"}})",
      R"({"screen_context":{"state":"Capturing","retention":"retained"}})",
      R"({"screen_context":{"state":"off","retention":"ephemeral","successful_capture_count":null}})",
  };
  for (const auto& metadata : unreadable)
    EXPECT_EQ(screen_context_status_for_session("ctx-1", Json::parse(metadata)), fallback) << metadata;
  const auto found = screen_context_status_for_session(
      "ctx-1", Json::parse(R"({"screen_context":{"state":"capturing","retention":"retained"}})"));
  ScreenContextStatus want;
  want.state = ScreenContextState::Capturing;
  want.retention = ScreenContextRetention::Retained;
  EXPECT_EQ(found, want);  // the session id stays none when the member has none
}

TEST(ScreenContextStatus, TimesAreLocalAndTheStatusRoundTrips) {
  ScopedTz tz{"CET-1"};
  const auto read = read_screen_context_status(
      Json::parse(R"({"state":"capture-degraded","retention":"ephemeral","last_attempt_at":"2025-03-04T09:15:27Z"})"));
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->last_attempt_at, (base::timefmt::DateTime{2025, 3, 4, 10, 15, 27, 0, 3600}));

  ScreenContextStatus status = default_screen_context_status("ctx-2");
  status.state = ScreenContextState::WaitingForFirstCapture;
  status.configured_interval_secs = 30;
  status.worker_started_at = read->last_attempt_at;
  status.successful_capture_count = 4;
  status.most_recent_error = "display asleep";
  Json metadata = Json::parse(R"({"title":"Standup"})");
  ASSERT_TRUE(set_screen_context_status(metadata, status));
  EXPECT_EQ(metadata["title"], "Standup");
  EXPECT_EQ(json::dump(metadata["screen_context"]),
            R"({"context_session_id":"ctx-2","state":"waiting-for-first-capture","configured_interval_secs":30,)"
            R"("worker_started_at":"2025-03-04T10:15:27+01:00","successful_capture_count":4,)"
            R"("most_recent_error":"display asleep","retention":"ephemeral"})");
  EXPECT_EQ(screen_context_status_for_session("ctx-2", metadata), status);
  Json odd = Json::array();
  EXPECT_FALSE(set_screen_context_status(odd, status));
  EXPECT_EQ(odd, Json::array());
}

}  // namespace
}  // namespace orvane::graph::context_store
