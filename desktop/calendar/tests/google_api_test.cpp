// The Google Calendar reads: one event mapped by each rule it can meet, the back-off's
// delays, and the requests against a stub on loopback: statuses and their texts, pages,
// the read window, and the change check with a refused sync token.
#include "orvane/desktop_calendar/google_api.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/encoding.hpp"
#include "orvane/desktop_calendar/google_backoff.hpp"
#include "orvane/test_support/loopback_server.hpp"

namespace orvane::desktop_calendar::google_calendar {
namespace {

using json::Json;
using namespace std::chrono_literals;

const config::GoogleCalendarAccount me{"me@example.com", "me@example.com"};
const Json work_calendar = Json::parse(R"({"id":"work@group","summary":"Work"})");
// 2026-03-02T10:00:00Z
const TimePoint read_at = base::timefmt::to_time_point(*base::timefmt::parse_rfc3339("2026-03-02T10:00:00Z"));

Json google_event(std::string_view extra = "") {
  return Json::parse(fmt::format(R"({{"id":"ev1","iCalUID":"uid-1@google.com","summary":"Standup",)"
                                 R"("start":{{"dateTime":"2026-03-02T11:30:00+01:00"}},)"
                                 R"("end":{{"dateTime":"2026-03-02T12:00:00+01:00"}}{}}})",
                                 extra));
}

TEST(EventFromGoogle, WhatIsSkipped) {
  const struct {
    const char* name;
    Json event;
    Json calendar;
  } cases[] = {
      {"cancelled", google_event(R"(,"status":"cancelled")"), work_calendar},
      {"declined by the user",
       google_event(R"(,"attendees":[{"email":"me@example.com","self":true,)"
                    R"("responseStatus":"declined"}])"),
       work_calendar},
      {"all-day", Json::parse(R"({"summary":"Off","start":{"date":"2026-03-02"},"end":{"date":"2026-03-03"}})"),
       work_calendar},
      {"an unreadable start",
       Json::parse(R"({"start":{"dateTime":"10:00"},"end":{"dateTime":"2026-03-02T12:00:00Z"}})"), work_calendar},
      {"ended",
       Json::parse(R"({"start":{"dateTime":"2026-03-02T08:00:00Z"},"end":{"dateTime":"2026-03-02T09:00:00Z"}})"),
       work_calendar},
      {"ends at the read time",
       Json::parse(R"({"start":{"dateTime":"2026-03-02T09:00:00Z"},)"
                   R"("end":{"dateTime":"2026-03-02T10:00:00Z"}})"),
       work_calendar},
      {"a calendar without an id", google_event(), Json::parse(R"({"summary":"Work"})")},
  };
  for (const auto& c : cases) EXPECT_EQ(event_from_google(me, c.calendar, read_at, c.event), std::nullopt) << c.name;
}

TEST(EventFromGoogle, TheFieldsOfAKeptEvent) {
  const auto kept = event_from_google(
      me, work_calendar, read_at,
      google_event(R"(,"attendees":[{"email":"other@example.com",)"
                   R"("responseStatus":"declined"}],"hangoutLink":"https://meet.google.com/abc-defg-hij")"));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->id, "uid-1@google.com");
  EXPECT_EQ(kept->calendar_id, "me@example.com::work@group");
  EXPECT_EQ(kept->calendar_name, "Work");
  EXPECT_EQ(kept->account, "me@example.com");
  EXPECT_EQ(kept->title, "Standup");
  EXPECT_EQ(kept->start, "2026-03-02T11:30:00+01:00");
  EXPECT_EQ(kept->end, "2026-03-02T12:00:00+01:00");
  EXPECT_EQ(kept->minutes_until, 30);
  EXPECT_EQ(kept->url, "https://meet.google.com/abc-defg-hij");
  EXPECT_EQ(kept->uid, "uid-1@google.com");
  EXPECT_EQ(kept->source, "google");
  EXPECT_EQ(kept->attendees, std::vector<std::string>{"other@example.com"});

  struct Case {
    const char* name;
    Json event;
    Json calendar;
    std::function<void(const calendar::CalendarEvent&)> check;
  };
  const Case cases[] = {
      {"an empty summary stays empty", google_event(R"(,"summary":"")"), work_calendar,
       [](const auto& e) { EXPECT_EQ(e.title, ""); }},
      {"no summary",
       Json::parse(R"({"start":{"dateTime":"2026-03-02T10:30:00Z"},"end":{"dateTime":"2026-03-02T11:00:00Z"}})"),
       work_calendar,
       [](const auto& e) {
         EXPECT_EQ(e.title, "Untitled");
         EXPECT_EQ(e.id, "");
         EXPECT_EQ(e.uid, "");
       }},
      {"no iCalUID, a padded one",
       Json::parse(
           R"({"id":"ev9","start":{"dateTime":"2026-03-02T10:30:00Z"},"end":{"dateTime":"2026-03-02T11:00:00Z"}})"),
       Json::parse(R"({"id":"c","summary":"Cal","summaryOverride":"Mine"})"),
       [](const auto& e) {
         EXPECT_EQ(e.id, "ev9");
         EXPECT_EQ(e.uid, "");
         EXPECT_EQ(e.calendar_name, "Mine");
       }},
      {"a padded iCalUID", google_event(R"(,"iCalUID":" u-2 ")"), Json::parse(R"({"id":"c"})"),
       [](const auto& e) {
         EXPECT_EQ(e.id, " u-2 ");
         EXPECT_EQ(e.uid, "u-2");
         EXPECT_EQ(e.calendar_name, "c");
       }},
      {"running: negative minutes, a space before the time",
       Json::parse(R"({"start":{"dateTime":"2026-03-02 09:58:59Z"},"end":{"dateTime":"2026-03-02T11:00:00Z"}})"),
       work_calendar, [](const auto& e) { EXPECT_EQ(e.minutes_until, -1); }},
      {"the link in the entry points before the others",
       google_event(
           R"(,"conferenceData":{"entryPoints":[{"uri":"tel:+1-555"},{"uri":"https://zoom.us/j/123"}]},)"
           R"("hangoutLink":"https://meet.google.com/abc-defg-hij","location":"https://teams.microsoft.com/l/x")"),
       work_calendar, [](const auto& e) { EXPECT_EQ(e.url, "https://zoom.us/j/123"); }},
      {"a link only in the description",
       google_event(R"(,"location":"Room 4","description":"Join: https://meet.google.com/abc-defg-hij")"),
       work_calendar, [](const auto& e) { EXPECT_EQ(e.url, "https://meet.google.com/abc-defg-hij"); }},
      {"no link", google_event(R"(,"location":"Room 4")"), work_calendar,
       [](const auto& e) { EXPECT_EQ(e.url, std::nullopt); }},
      {"attendee identities",
       google_event(R"(,"attendees":[{"email":"Ann@Example.COM"},{"email":"no-at","displayName":" Bo "},)"
                    R"({"email":"no-at"},{"email":"room@resource","displayName":"Room","resource":true},)"
                    R"({"displayName":"Me","email":"me@example.com","self":true}])"),
       work_calendar,
       [](const auto& e) {
         EXPECT_EQ(e.attendees, (std::vector<std::string>{"Ann@Example.COM", " Bo ", "no-at", "Room", "Me"}));
         EXPECT_EQ(e.attendee_identities,
                   (std::vector<calendar::AttendeeIdentity>{{"ann@example.com", "ann@example.com", false},
                                                            {"Bo", std::nullopt, false},
                                                            {"Me", "me@example.com", true}}));
       }},
  };
  for (const Case& c : cases) {
    const auto e = event_from_google(me, c.calendar, read_at, c.event);
    ASSERT_TRUE(e) << c.name;
    SCOPED_TRACE(c.name);
    c.check(*e);
  }
}

TEST(EventFromGoogle, AtMost128IdentitiesButEveryAttendeeListed) {
  Json event = google_event();
  event["attendees"] = Json::array();
  for (int i = 0; i < 130; ++i) event["attendees"].push_back({{"displayName", fmt::format("P{}", i)}});
  const auto e = event_from_google(me, work_calendar, read_at, event);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->attendees.size(), 130u);
  ASSERT_EQ(e->attendee_identities.size(), 128u);
  EXPECT_EQ(e->attendee_identities.back().name, "P127");
}

TEST(ApiBackoff, DelaysDoubleToSixtyFourSecondsAndOnlyALateSuccessEndsThem) {
  for (const auto& [count, seconds] : std::vector<std::pair<std::uint32_t, int>>{
           {1, 2}, {2, 4}, {3, 8}, {4, 16}, {5, 32}, {6, 64}, {7, 64}, {4'000'000'000u, 64}}) {
    EXPECT_EQ(backoff_delay(count, 0ms), std::chrono::seconds(seconds)) << count;
    EXPECT_LE(backoff_delay(count, 999ms), std::chrono::seconds(seconds) + 999ms) << count;
  }
  EXPECT_EQ(backoff_delay(6, 999ms), 64s);
  EXPECT_EQ(backoff_delay(1, 999ms), 2999ms);

  const Monotonic::time_point t0{};
  ApiBackoff backoff;
  EXPECT_FALSE(backoff.active(t0));
  backoff.record(true, t0, 250ms);
  EXPECT_TRUE(backoff.active(t0 + 2249ms));
  EXPECT_FALSE(backoff.active(t0 + 2250ms));
  backoff.record(false, t0 + 1s, 0ms);  // inside the pause: nothing changes
  EXPECT_EQ(backoff.slowdowns, 1u);
  EXPECT_TRUE(backoff.active(t0 + 2s));
  backoff.record(true, t0 + 1s, 0ms);
  EXPECT_EQ(backoff.not_before, t0 + 5s);
  backoff.record(false, t0 + 5s, 0ms);
  EXPECT_EQ(backoff.slowdowns, 0u);
  EXPECT_FALSE(backoff.not_before);
  backoff.slowdowns = std::numeric_limits<std::uint32_t>::max();
  backoff.record(true, t0, 0ms);
  EXPECT_EQ(backoff.slowdowns, std::numeric_limits<std::uint32_t>::max());
}

TEST(RateLimitElement, TheDomainOrAReason) {
  for (const auto& [text, limited] :
       std::vector<std::pair<const char*, bool>>{{R"({"domain":"usageLimits"})", true},
                                                 {R"({"reason":"rateLimitExceeded"})", true},
                                                 {R"({"reason":"userRateLimitExceeded"})", true},
                                                 {R"({"reason":"quotaExceeded"})", true},
                                                 {R"({"reason":"forbidden","domain":"global"})", false},
                                                 {R"("rateLimitExceeded")", false}})
    EXPECT_EQ(rate_limit_element(Json::parse(text)), limited) << text;
}

// A Google stand-in: answers by path, records each request's target and header.
class GoogleStub : public ::testing::Test {
 protected:
  struct Seen {
    std::string path;
    std::map<std::string, std::string> query;
    std::string authorization;
  };

  void SetUp() override {
    server_.server().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      // The path as sent, before the server decodes it.
      Seen seen{request.target.substr(0, request.target.find('?')), {}, request.get_header_value("Authorization")};
      for (const auto& [key, value] : request.params) seen.query[key] = value;
      seen_.push_back(seen);
      const auto [status, body] = answer_(seen);
      response.status = status;
      response.set_content(body, "application/json");
    });
    server_.start();
    endpoints_.emplace(GoogleEndpoints{server_.url(), server_.url(), server_.url()});
  }

  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  test_support::LoopbackServer server_;
  std::optional<ScopedGoogleEndpoints> endpoints_;  // once the server has its port
  std::mutex mutex_;
  std::vector<Seen> seen_;
  std::function<std::pair<int, std::string>(const Seen&)> answer_ = [](const Seen&) {
    return std::pair{200, std::string("{}")};
  };
};

TEST_F(GoogleStub, StatusesAndTheirTexts) {
  struct Case {
    int status;
    std::string body;
    std::expected<Json, GoogleApiError> result;
  };
  const std::string limited = R"({"error":{"errors":[{"domain":"global","reason":"rateLimitExceeded"}]}})";
  const Case cases[] = {
      {200, R"({"ok":true})", Json::parse(R"({"ok":true})")},
      {200, "<html>", std::unexpected(GoogleApiError{std::string(invalid_answer_text), 200})},
      {429, "", std::unexpected(GoogleApiError{std::string(slow_down_text), 429})},
      {403, limited, std::unexpected(GoogleApiError{std::string(slow_down_text), 403})},
      {403, R"({"error":{"errors":[{"reason":"forbidden"}]}})", std::unexpected(GoogleApiError{status_text(403), 403})},
      {401, "<html>Unauthorized</html>", std::unexpected(GoogleApiError{status_text(401), 401})},
      {404, "{}", std::unexpected(GoogleApiError{status_text(404), 404})},
  };
  for (const Case& c : cases) {
    answer_ = [&](const Seen&) { return std::pair{c.status, c.body}; };
    EXPECT_EQ(api_get(server_.url() + "/x", "tok-1"), c.result) << c.status << " " << c.body;
  }
  EXPECT_EQ(status_text(500), "Could not update Google Calendar (500). Reconnect the account if this continues.");
  EXPECT_EQ(seen().front().authorization, "Bearer tok-1");
  server_.stop();
  EXPECT_EQ(api_get(server_.url() + "/x", "tok-1"), std::unexpected(GoogleApiError{std::string(offline_text), {}}));
}

TEST_F(GoogleStub, CalendarListPagesWithoutDeletedEntries) {
  answer_ = [](const Seen& s) {
    if (!s.query.contains("pageToken"))
      return std::pair{200, std::string(R"({"items":[{"id":"a"},{"id":"b","deleted":true}],"nextPageToken":"p 2"})")};
    return std::pair{200, std::string(R"({"items":[{"id":"c","deleted":false}]})")};
  };
  const auto list = list_calendars("tok");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0]["id"], "a");
  EXPECT_EQ((*list)[1]["id"], "c");
  const auto requests = seen();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/calendar/v3/users/me/calendarList");
  EXPECT_EQ(requests[0].query.at("maxResults"), "250");
  EXPECT_EQ(requests[1].query.at("pageToken"), "p 2");
}

TEST_F(GoogleStub, EventsInTheWindowOverPagesAndAFailedPageFailsTheRead) {
  answer_ = [](const Seen& s) {
    if (!s.query.contains("pageToken"))
      return std::pair{200, google_event().dump().insert(0, R"({"items":[)").append(R"(],"nextPageToken":"n"})")};
    return std::pair{200, std::string(R"({"items":[{"status":"cancelled"}]})")};
  };
  const Json calendar = Json::parse(R"({"id":"team/room@group","summary":"Team"})");
  const auto events = list_events(me, calendar, "tok", read_at);
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ((*events)[0].calendar_id, "me@example.com::team/room@group");
  const auto first = seen().front();
  EXPECT_EQ(first.path, "/calendar/v3/calendars/team%2Froom%40group/events");
  const std::map<std::string, std::string> window{{"timeMin", "2026-03-01T10:00:00Z"},
                                                  {"timeMax", "2026-03-05T10:00:00Z"},
                                                  {"singleEvents", "true"},
                                                  {"orderBy", "startTime"},
                                                  {"showDeleted", "false"},
                                                  {"maxResults", "2500"}};
  EXPECT_EQ(first.query, window);

  answer_ = [](const Seen& s) {
    if (!s.query.contains("pageToken")) return std::pair{200, std::string(R"({"items":[],"nextPageToken":"n"})")};
    return std::pair{500, std::string("{}")};
  };
  EXPECT_EQ(list_events(me, calendar, "tok", read_at).error(), (GoogleApiError{status_text(500), 500}));
  EXPECT_EQ(list_events(me, Json::parse(R"({"summary":"no id"})"), "tok", read_at).error(),
            (GoogleApiError{std::string(unreadable_calendar_text), {}}));
}

TEST_F(GoogleStub, ChangeChecks) {
  using calendar_changes::ChangeCheckInput;
  using calendar_changes::ChangeCheckResult;
  using calendar_changes::ChangeOutcome;
  // Token "old" is refused; a baseline answers "fresh"; token "fresh" finds nothing new;
  // token "busy" finds a change on its second page.
  answer_ = [](const Seen& s) -> std::pair<int, std::string> {
    const auto token = s.query.find("syncToken");
    if (token == s.query.end()) return {200, R"({"items":[{"id":"x"}],"nextSyncToken":"fresh"})"};
    if (token->second == "old") return {410, R"({"error":{"code":410}})"};
    if (token->second == "busy" && !s.query.contains("pageToken")) return {200, R"({"items":[],"nextPageToken":"2"})"};
    if (token->second == "busy") return {200, R"({"items":[{"id":"y"}],"nextSyncToken":"after"})"};
    if (token->second == "none") return {200, R"({"items":[]})"};
    return {200, R"({"items":[],"nextSyncToken":"fresh"})"};
  };
  const auto input = [](std::optional<std::string> sync) {
    return ChangeCheckInput{"tok", "cal@group", "me::cal@group", std::move(sync), read_at};
  };
  const struct {
    std::optional<std::string> sync;
    ChangeCheckResult result;
  } cases[] = {
      {"old", {"me::cal@group", ChangeOutcome::Changed, "fresh"}},
      {std::nullopt, {"me::cal@group", ChangeOutcome::Changed, "fresh"}},
      {"fresh", {"me::cal@group", ChangeOutcome::Unchanged, "fresh"}},
      {"busy", {"me::cal@group", ChangeOutcome::Changed, "after"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(calendar_changes::check_calendar(input(c.sync)), c.result) << c.sync.value_or("-");

  seen_.clear();
  ASSERT_TRUE(calendar_changes::check_calendar(input("old")));
  const auto requests = seen();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].query.at("fields"), "nextPageToken,nextSyncToken,items(id)");
  EXPECT_EQ(requests[0].query.at("singleEvents"), "false");
  EXPECT_FALSE(requests[1].query.contains("syncToken"));
  EXPECT_EQ(requests[1].query.at("timeMin"), "2026-03-01T10:00:00Z");

  answer_ = [](const Seen&) { return std::pair{500, std::string("{}")}; };
  EXPECT_EQ(calendar_changes::check_calendar(input("old")).error().http_status, 500);
}

TEST(ChangeCheckInputs, SkippedKeysAndStoredSyncTokens) {
  const std::vector<calendar_changes::WatchedCalendar> watched{
      {"a", "c1", "a::c1"}, {"a", "c2", "a::c2"}, {"b", "c3", "b::c3"}};
  const auto inputs = calendar_changes::change_check_inputs(watched, std::set<std::string>{"a::c2"},
                                                            {{"a", "ta"}, {"b", "tb"}}, {{"b::c3", "s3"}}, read_at);
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[0].calendar_key, "a::c1");
  EXPECT_EQ(inputs[0].access_token, "ta");
  EXPECT_EQ(inputs[0].sync_token, std::nullopt);
  EXPECT_EQ(inputs[1].google_calendar_id, "c3");
  EXPECT_EQ(inputs[1].sync_token, "s3");
  EXPECT_EQ(
      calendar_changes::change_check_inputs(watched, std::nullopt, {{"a", "ta"}, {"b", "tb"}}, {}, read_at).size(), 3u);
}

}  // namespace
}  // namespace orvane::desktop_calendar::google_calendar
