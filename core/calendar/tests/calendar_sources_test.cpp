// The calendar's one view: the Google cache read at a given moment, the configured
// filter, identities and the join-link search.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "orvane/base/timefmt.hpp"
#include "orvane/calendar/calendar.hpp"
#include "orvane/config/config.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::calendar {
namespace calendar_sources_test {

namespace timefmt = base::timefmt;

timefmt::Clock::time_point at(const char* rfc) { return timefmt::to_time_point(*timefmt::parse_rfc3339(rfc)); }

CalendarEvent event(std::string title, std::string start, std::string end = {}) {
  CalendarEvent e;
  e.title = std::move(title);
  e.start = std::move(start);
  e.end = std::move(end);
  return e;
}

void use_sources(std::vector<std::string> sources) {
  config::Config cfg;
  cfg.calendar.enabled = true;
  cfg.calendar.sources = std::move(sources);
  cfg.calendar.provider = cfg.calendar.sources.front();
  ASSERT_TRUE(cfg.save_to(config::Config::config_path()));
}

class GoogleCache : public ::testing::Test {
 protected:
  void SetUp() override {
    CalendarEvent standup = event("Standup", "2025-03-04T09:00:00+00:00", "2025-03-04T10:00:00+00:00");
    standup.id = "g1";
    set_google_events({standup});
  }
  void TearDown() override { set_google_events({}); }
};

TEST_F(GoogleCache, AnEventIsUpcomingUntilItsEndAndOverlapsFromJustBeforeItsStart) {
  const auto during = google_upcoming(0, at("2025-03-04T09:30:00Z"));
  ASSERT_EQ(during.size(), 1u);
  EXPECT_EQ(during[0].minutes_until, -30);
  EXPECT_EQ(during[0].source, "google");  // filled in by the cache
  EXPECT_TRUE(google_upcoming(0, at("2025-03-04T10:00:00Z")).empty());
  // Not yet started but within the look-ahead; 90 s ahead counts as 1 minute.
  const auto before = google_upcoming(5, at("2025-03-04T08:58:30Z"));
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].minutes_until, 1);
  EXPECT_TRUE(google_upcoming(1, at("2025-03-04T08:58:00Z")).empty());

  use_sources({"google"});
  const auto now = at("2025-03-04T12:00:00Z");
  const auto overlap = [&](const char* ref) { return events_overlapping(*timefmt::parse_rfc3339(ref), now); };
  const auto start = overlap("2025-03-04T09:00:00Z");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0].minutes_until, -180);  // counted from now, not from the reference
  EXPECT_TRUE(overlap("2025-03-04T10:00:00Z").empty());
  // As the system calendar's: a recording begun up to five minutes early is of it.
  EXPECT_EQ(overlap("2025-03-04T08:55:00Z").size(), 1u);
  EXPECT_TRUE(overlap("2025-03-04T08:54:00Z").empty());
}

TEST_F(GoogleCache, UnreadableTimesLeaveAnEventOutOrSortItLast) {
  CalendarEvent open_end = event("No end", "2025-03-04T09:10:00Z");
  CalendarEvent local = event("Local form", "2025-03-04 09:10", "2025-03-04 09:50");
  CalendarEvent odd_start = event("Odd start", "soon", "2025-03-04T11:00:00Z");
  odd_start.minutes_until = 42;
  CalendarEvent later = event("Later", "2025-03-04T09:20:00Z", "2025-03-04T11:00:00Z");
  CalendarEvent earlier = event("Earlier", "2025-03-04T09:05:00Z", "2025-03-04T11:00:00Z");
  set_google_events({open_end, local, odd_start, later, earlier});
  const auto now = at("2025-03-04T09:00:00Z");
  const auto snapshot = google_snapshot(now, now);
  std::vector<std::string> titles;
  for (const auto& e : snapshot) titles.push_back(e.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Earlier", "Later", "Odd start"}));
  EXPECT_EQ(snapshot.back().minutes_until, 42);
  EXPECT_EQ(google_upcoming(600, now).size(), 2u);  // the unreadable start is not upcoming
}

TEST(CalendarRead, GoogleOnlyWithAnEmptyCacheGivesNothingAndReadable) {
  set_google_events({});
  use_sources({"google"});
  const UpcomingRead read = upcoming_events_read(60);
  EXPECT_TRUE(read.events.empty());
  EXPECT_TRUE(read.macos_readable);
}

TEST(CalendarRead, AnUnreadableSystemCalendarClearsTheFlagButKeepsGoogle) {
  const auto soon = timefmt::format_rfc3339(timefmt::to_utc(timefmt::Clock::now() + std::chrono::minutes(10)));
  const auto end = timefmt::format_rfc3339(timefmt::to_utc(timefmt::Clock::now() + std::chrono::minutes(40)));
  set_google_events({event("Review", soon, end)});
  use_sources({"google", "macos"});
  const UpcomingRead read = upcoming_events_read(60);
  EXPECT_FALSE(read.macos_readable);  // no helper here
  ASSERT_EQ(read.events.size(), 1u);
  EXPECT_EQ(read.events[0].title, "Review");
  set_google_events({});
}

TEST(CalendarRead, NoEnabledSourceGivesNothing) {
  ASSERT_TRUE(config::Config{}.save_to(config::Config::config_path()));
  const UpcomingRead read = upcoming_events_read(60);
  EXPECT_TRUE(read.events.empty());
  EXPECT_TRUE(read.macos_readable);
}

TEST(EventIdentity, StartSecondsThenIdElseTitle) {
  test_support::ScopedTz tz{"UTC"};
  CalendarEvent e = event("Planning", "2025-03-04 09:30");
  e.id = "abc";
  EXPECT_EQ(event_identity(e), "1741080600|abc");
  e.id.clear();
  EXPECT_EQ(event_identity(e), "1741080600|Planning");
  e.start = "next Tuesday";
  EXPECT_EQ(event_identity(e), "next Tuesday|Planning");
  e.start = "2025-03-04T10:30:45+01:00";  // cut to the minute
  EXPECT_EQ(event_identity(e), "1741080600|Planning");
}

std::vector<std::string> kept_titles(std::vector<CalendarEvent> events, const config::CalendarConfig& section) {
  std::vector<std::string> titles;
  for (const auto& e : filter_events(std::move(events), section)) titles.push_back(e.title);
  return titles;
}

CalendarEvent in_calendar(std::string title, std::string source, std::string calendar, std::int64_t minutes) {
  CalendarEvent e = event(std::move(title), "2025-03-04T09:00:00Z");
  e.source = std::move(source);
  e.calendar_id = std::move(calendar);
  e.minutes_until = minutes;
  return e;
}

TEST(FilterEvents, SelectionCoversOnlyItsSources) {
  const std::vector<CalendarEvent> events = {in_calendar("mac c2", "macos", "c2", 1),
                                             in_calendar("google c2", "google", "c2", 2),
                                             in_calendar("google c1", "google", "c1", 3),
                                             in_calendar("unsourced c2", "", "c2", 4)};
  config::CalendarConfig section;
  EXPECT_EQ(kept_titles(events, section).size(), 4u);  // no selection: all
  section.selected_calendar_ids = std::vector<std::string>{"c1"};
  section.selection_sources = {"google"};
  EXPECT_EQ(kept_titles(events, section), (std::vector<std::string>{"mac c2", "google c1"}));
  section.selection_sources.clear();
  EXPECT_EQ(kept_titles(events, section), (std::vector<std::string>{"google c1"}));
  section.selected_calendar_ids = std::vector<std::string>{};
  EXPECT_TRUE(kept_titles(events, section).empty());
}

TEST(FilterEvents, IgnoreTermsAndTheAttendeesOrLinkRule) {
  std::vector<CalendarEvent> events = {in_calendar("focus time", "google", "c", 1),
                                       in_calendar("Deep FOCUS", "google", "c", 2),
                                       in_calendar("Fête", "google", "c", 3),
                                       in_calendar("1:1 with Bo", "google", "c", 4)};
  config::CalendarConfig section;
  section.ignore_title_contains = {"", "Focus"};
  EXPECT_EQ(kept_titles(events, section), (std::vector<std::string>{"Fête", "1:1 with Bo"}));
  section.ignore_title_contains = {"FÊTE"};  // full Unicode lowercase
  EXPECT_EQ(kept_titles(events, section).size(), 3u);
  section.ignore_title_contains = {""};
  EXPECT_EQ(kept_titles(events, section).size(), 4u);

  section.ignore_title_contains.clear();
  section.require_attendees_or_url = true;
  events[1].url = "https://meet.google.com/abc";
  events[2].url = "";  // any present link counts
  events[3].attendees = {"Bo"};
  EXPECT_EQ(kept_titles(events, section), (std::vector<std::string>{"Deep FOCUS", "Fête", "1:1 with Bo"}));
}

TEST(FilterEvents, RepeatedIdentitiesKeepTheFirstThenNearestFirst) {
  CalendarEvent first = in_calendar("Sync", "google", "c1", 30);
  first.id = "x";
  CalendarEvent copy = in_calendar("Sync again", "macos", "c2", 30);
  copy.id = "x";
  CalendarEvent past = in_calendar("Retro", "google", "c1", -5);
  std::vector<CalendarEvent> events = {first, copy, past};
  sort_and_dedup(events);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].title, "Retro");  // |-5| before |30|
  EXPECT_EQ(events[1].title, "Sync");
}

TEST(FillMissingSource, OnlyEmptySourcesChange) {
  std::vector<CalendarEvent> events = {in_calendar("a", "", "c", 0), in_calendar("b", "macos", "c", 0)};
  fill_missing_source(events, "google");
  EXPECT_EQ(events[0].source, "google");
  EXPECT_EQ(events[1].source, "macos");
}

TEST(MeetingUrl, HostAndPathTable) {
  struct Case {
    const char* url;
    bool meeting;
  };
  const Case cases[] = {
      {"https://zoom.us/j/123", true},
      {"https://acme.zoom.us/j/123456789?pwd=x", true},
      {"https://zoom.com/s/123", true},
      {"https://zoom.us/wc/join/123", true},
      {"https://zoom.us/account", false},
      {"https://notzoom.us/j/1", false},
      {"https://zoom.us:443/j/1", false},  // the port stays part of the host
      {"https://teams.live.com/meet/9", true},
      {"https://teams.live.com/l/meetup-join/x", false},  // not tried on the other rows
      {"https://teams.microsoft.com/l/meetup-join/19%3ameeting_x", true},
      {"https://teams.microsoft.com/l/channel/x", false},
      {"https://meet.google.com/", false},
      {"https://meet.google.com", false},
      {"https://meet.google.com/x", true},
      {"https://eu.meet.google.com/x", false},  // equal only
      {"https://acme.webex.com/meet/bo", true},
      {"https://webex.com/join/bo", false},
      {"https://FaceTime.Apple.com/join#v=1", true},
      {"https://facetime.apple.com/", false},
      {"http://zoom.us/j/1", false},
      {"HTTPS://zoom.us/j/1", false},
      {" https://zoom.us/j/1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_meeting_url(c.url), c.meeting);
  }
}

TEST(MeetingUrl, FoundInFreeText) {
  struct Case {
    const char* text;
    std::optional<std::string> link;
  };
  const Case cases[] = {
      {"Join: https://acme.zoom.us/j/123456789?pwd=x).", "https://acme.zoom.us/j/123456789?pwd=x"},
      {"https://www.google.com/url?q=https%3A%2F%2Fmeet.google.com%2Fabc-defg-hij&sa=D",
       "https://meet.google.com/abc-defg-hij"},
      {"https://google.com/url?sa=D&url=https://meet.google.com/a+b", "https://meet.google.com/a b"},
      // Only the first q or url piece is tried.
      {"https://google.com/url?q=https://example.com&url=https://meet.google.com/x", std::nullopt},
      {"see https://example.com/x, then https://Meet.google.com/Abc;", "https://Meet.google.com/Abc"},
      {"<https://zoom.us/j/1>", "https://zoom.us/j/1"},
      {"[https://zoom.us/j/1]", "https://zoom.us/j/1"},
      {"\"https://zoom.us/j/1\"", "https://zoom.us/j/1"},
      {"https://zoom.us/j/1\u00a0tomorrow", "https://zoom.us/j/1"},  // Unicode white space ends it
      {"https://zoom.us/j/1\u00e9", "https://zoom.us/j/1\u00e9"},
      {"http://zoom.us/j/1 or HTTPS://zoom.us/j/2", std::nullopt},
      {"no link here", std::nullopt},
      {"https://", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(extract_meeting_url(c.text), c.link);
  }
}

}  // namespace calendar_sources_test
}  // namespace orvane::calendar
