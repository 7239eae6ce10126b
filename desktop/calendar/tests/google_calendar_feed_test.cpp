// The saved Google Calendar feed: its compact file, the conditions under which it is
// used again and the 48-hour window.
#include "orvane/desktop_calendar/google_calendar_feed.hpp"

#include <gtest/gtest.h>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/calendar/calendar.hpp"
#include "orvane/test_support/env.hpp"
#include "state_file_kept.hpp"

namespace orvane::desktop_calendar::google_calendar {
namespace feed_tests {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using calendar::CalendarEvent;
using test_support::read_text;
using test_support::write_text;

const TimePoint noon = std::chrono::sys_days{std::chrono::year{2025} / 3 / 4} + 12h;

CalendarEvent event(std::string id, std::string start, std::string end) {
  CalendarEvent e;
  e.id = std::move(id);
  e.title = "Sync";
  e.start = std::move(start);
  e.end = std::move(end);
  e.source = "google";
  return e;
}

config::CalendarConfig google_settings(std::vector<std::string> ids,
                                       std::optional<std::vector<std::string>> selection = std::nullopt) {
  config::CalendarConfig c;
  c.set_sources({config::CalendarSource::Google});
  for (auto& id : ids) c.google_accounts.push_back({id, id + "@example.com"});
  c.selected_calendar_ids = std::move(selection);
  return c;
}

std::vector<std::string> ids(const std::vector<CalendarEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.id);
  return out;
}

class GoogleCalendarFeedTest : public ::testing::Test {
 protected:
  test_support::TempDir dir_;
  fs::path file_ = dir_ / "calendar-cache.json";
};

TEST_F(GoogleCalendarFeedTest, TheFileIsCompactUtcAndReadsBack) {
  json::Json calendar = json::Json::object();
  calendar["account"] = "a";
  calendar["color"] = "#112233";
  calendar["id"] = "a::primary";
  calendar["title"] = "Work";
  save_feed(file_, {"a"}, std::nullopt, {calendar}, {event("e1", "2025-03-04T13:00:00Z", "2025-03-04T14:00:00Z")},
            noon);
  const std::string text = read_text(file_);
  EXPECT_TRUE(text.starts_with(R"({"version":1,"saved_at":"2025-03-04T12:00:00Z","accounts":["a"],)"
                               R"("selected_calendar_ids":null,"calendars":[{"account":"a","color":"#112233",)"
                               R"("id":"a::primary","title":"Work"}],"events":[{"id":"e1",)"))
      << text;
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(test_support::mode_of(file_), 0600u);
  const auto back = calendar::read_saved_feed(file_);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->events.size(), 1u);
  EXPECT_EQ(nlohmann::json(back->calendars.at(0)), nlohmann::json(calendar));
}

TEST_F(GoogleCalendarFeedTest, AFeedIsUsedOnlyWhenItMatchesTheSettings) {
  calendar::SavedFeed feed{1, "2025-03-04T12:00:00Z", {"a", "b"}, std::nullopt, {}, {}};
  struct Case {
    const char* what;
    std::function<void(calendar::SavedFeed&)> change;
    config::CalendarConfig settings;
    bool used;
  };
  for (const Case& c : std::vector<Case>{
           {"as saved", [](auto&) {}, google_settings({"a", "b"}), true},
           {"version 2", [](auto& f) { f.version = 2; }, google_settings({"a", "b"}), false},
           {"saved_at not a time", [](auto& f) { f.saved_at = "yesterday"; }, google_settings({"a", "b"}), false},
           {"accounts reordered", [](auto&) {}, google_settings({"b", "a"}), false},
           {"selection made since", [](auto&) {}, google_settings({"a", "b"}, std::vector<std::string>{"a::x"}), false},
           {"an empty selection made since", [](auto&) {}, google_settings({"a", "b"}, std::vector<std::string>{}),
            false},
           {"selection dropped since", [](auto& f) { f.selected_calendar_ids = std::vector<std::string>{"a::x"}; },
            google_settings({"a", "b"}), false},
           {"same selection", [](auto& f) { f.selected_calendar_ids = std::vector<std::string>{"a::x"}; },
            google_settings({"a", "b"}, std::vector<std::string>{"a::x"}), true},
       }) {
    calendar::SavedFeed changed = feed;
    c.change(changed);
    EXPECT_EQ(usable_feed(changed, c.settings, noon).has_value(), c.used) << c.what;
  }
}

TEST_F(GoogleCalendarFeedTest, ThreeDaysLaterOnlyTheComingTwoDaysAreRestored) {
  const TimePoint later = noon + 72h;  // 2025-03-07T12:00:00Z
  save_feed(file_, {"a"}, std::nullopt, {},
            {event("past", "2025-03-04T13:00:00Z", "2025-03-04T14:00:00Z"),
             event("under-way", "2025-03-07T11:00:00Z", "2025-03-07T13:00:00Z"),
             event("ends-now", "2025-03-07T11:00:00Z", "2025-03-07T12:00:00Z"),
             event("at-48h", "2025-03-09T12:00:00Z", "2025-03-09T13:00:00Z"),
             event("past-48h", "2025-03-09T12:00:01Z", "2025-03-09T13:00:00Z"),
             event("local-minute", "2025-03-07 13:00", "2025-03-07 14:00")},
            noon);
  const auto restored = restore_feed(file_, google_settings({"a"}), later);
  ASSERT_TRUE(restored);
  EXPECT_EQ(ids(restored->events), (std::vector<std::string>{"under-way", "at-48h"}));
  EXPECT_EQ(restored->saved_at, "2025-03-04T12:00:00Z");
}

TEST_F(GoogleCalendarFeedTest, WhatIsNotRestored) {
  // An absent selection key reads as null.
  write_text(file_, R"({"version":1,"saved_at":"2025-03-04T12:00:00Z","accounts":["a"],"calendars":[],"events":[]})");
  EXPECT_TRUE(restore_feed(file_, google_settings({"a"}), noon));

  auto settings = google_settings({"a"});
  settings.set_sources({config::CalendarSource::Macos});
  EXPECT_FALSE(restore_feed(file_, settings, noon));
  EXPECT_FALSE(restore_feed(file_, google_settings({}), noon));
  EXPECT_FALSE(restore_feed(dir_ / "missing.json", google_settings({"a"}), noon));

  // A damaged file is kept aside before the next save replaces it.
  write_text(file_, R"({"version":1,"version":1})");
  EXPECT_FALSE(restore_feed(file_, google_settings({"a"}), noon));
  EXPECT_FALSE(fs::exists(file_));
  EXPECT_EQ(desktop_state::kept_aside(file_), 1);
}

}  // namespace feed_tests
}  // namespace orvane::desktop_calendar::google_calendar
