#include <gtest/gtest.h>

#include "orvane/calendar/calendar_merge.hpp"

namespace orvane::calendar::calendar_merge {
namespace merge_test {

using namespace std::chrono_literals;

CalendarEvent event(std::string source, std::string title, std::string start, std::string end) {
  CalendarEvent e;
  e.id = source + ":" + title;
  e.calendar_id = source + "-cal";
  e.calendar_name = source + " calendar";
  e.account = "me@example.com";
  e.source = std::move(source);
  e.title = std::move(title);
  e.start = std::move(start);
  e.end = std::move(end);
  return e;
}

Instant at(std::chrono::sys_days day, std::chrono::minutes time) { return Instant{day + time}; }

std::vector<CalendarEvent> merge(std::vector<CalendarEvent> google, std::vector<CalendarEvent> macos) {
  std::vector<SourceEvents> lists;
  lists.emplace_back("macos", std::move(macos));
  lists.emplace_back("google", std::move(google));
  return merge_sources(std::move(lists));
}

constexpr auto day = std::chrono::sys_days{std::chrono::year{2025} / 3 / 4};

TEST(CalendarMerge, EventInstantReadsRfc3339CutToTheMinute) {
  const std::pair<std::string, std::optional<Instant>> cases[] = {
      {"2025-03-04T09:15:27.118+01:00", at(day, 8h + 15min)},
      {"  2025-03-04 09:15:59+01:00\n", at(day, 8h + 15min)},
      {"2025-03-04t08:15:00z", at(day, 8h + 15min)},
      {"2025-03-04T23:59:59.999999999-05:00", at(day, 28h + 59min)},
      {"1969-12-31T23:59:30Z", Instant{-60s}},
      {"", std::nullopt},
      {"tomorrow", std::nullopt},
      {"2025-03-04", std::nullopt},
      {"2025-03-04T09:15", std::nullopt},
      {"2025-03-04 9:15 pm", std::nullopt},
      {"2025-02-30 09:00", std::nullopt},
      {"2025-03-04 09:15 extra", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(event_instant(text), want) << text;
}

TEST(CalendarMerge, NormalizeTitle) {
  const std::pair<std::string, std::string> cases[] = {
      {"Q3 Planning: Kick-off...", "q3 planning kick off"},
      {"  Weekly Product Sync.  ", "weekly product sync"},
      {"Sync.\u2026.\u2026", "sync"},
      {"ÉTÉ 2025 — Résumé", "été 2025 résumé"},
      {"Ⅻ review ½", "ⅻ review ½"},  // numeric letters and fractions are kept
      {"...", ""},
      {"", ""},
  };
  for (const auto& [title, want] : cases) EXPECT_EQ(normalize_title(title), want) << title;
}

TEST(CalendarMerge, TitlesMatch) {
  struct Case {
    std::string a, b;
    bool want;
  };
  const Case cases[] = {
      {"Design review", "Design review with the agency", true},
      {"Design review with the agency", "Design review", true},
      {"Sync", "Sync with legal", false},
      {"Weekly Product Sync", "weekly product sync.", true},
      {"Design revie", "Design review", true},  // a plain prefix, not bound to word ends
      {"Design revi", "Design review", false},  // 11 characters
      {"...", "...", false},
      {"", "Design review", false},
  };
  for (const auto& c : cases) EXPECT_EQ(titles_match(c.a, c.b), c.want) << c.a << " / " << c.b;
}

TEST(CalendarMerge, EqualUidMergesWhateverElseDiffers) {
  auto google = event("google", "Roadmap", "2025-03-04T09:00:00+01:00", "2025-03-04T10:00:00+01:00");
  google.uid = "abc@google.com";
  auto mac = event("macos", "Something else", "2025-03-04T08:00:30Z", "2025-03-04T12:00:00Z");
  mac.uid = "  abc@google.com ";
  mac.attendees = {"Zed"};
  mac.url = "https://meet.example/other";

  const auto merged = merge({google}, {mac});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].title, "Roadmap");
  EXPECT_EQ(merged[0].source, "google");
  EXPECT_EQ(merged[0].end, "2025-03-04T10:00:00+01:00");
  EXPECT_EQ(merged[0].attendees, std::vector<std::string>{"Zed"});
  EXPECT_EQ(merged[0].url, "https://meet.example/other");
  EXPECT_EQ(merged[0].also_in,
            (std::vector<EventOrigin>{{"macos", "macos-cal", "macos calendar", "me@example.com"}}));

  // Different identifiers never merge, even when everything else agrees.
  auto twin = google;
  twin.source = "macos";
  twin.uid = "abc@icloud.com";
  EXPECT_FALSE(same_meeting(google, twin));
  EXPECT_EQ(merge({google}, {twin}).size(), 2u);
  // Nor does the same meeting starting at another minute.
  twin.uid = google.uid;
  twin.start = "2025-03-04T09:01:00+01:00";
  EXPECT_FALSE(same_meeting(google, twin));
}

TEST(CalendarMerge, WithoutUidsTimesTitleAndAttendeesMustAgree) {
  auto google = event("google", "Weekly Product Sync", "2025-03-04T09:00:00Z", "2025-03-04T09:30:00Z");
  google.attendee_identities = {{"Ana Lima", "ana@example.com", false}, {"Ben Ode.", std::nullopt, true}};
  auto mac = event("macos", "weekly product sync.", "2025-03-04 09:00:00+00:00", "2025-03-04T09:30:59Z");
  mac.attendees = {"ben ode", "ANA LIMA"};
  EXPECT_TRUE(same_meeting(google, mac));
  EXPECT_EQ(merge({google}, {mac}).size(), 1u);

  struct Case {
    std::string what;
    void (*change)(CalendarEvent&);
  };
  const Case cases[] = {
      {"end 09:45", [](CalendarEvent& e) { e.end = "2025-03-04T09:45:00Z"; }},
      {"unreadable end", [](CalendarEvent& e) { e.end = "half past nine"; }},
      {"other title", [](CalendarEvent& e) { e.title = "Weekly Sales Sync"; }},
      {"a third attendee", [](CalendarEvent& e) { e.attendees.push_back("Cy"); }},
      {"another attendee", [](CalendarEvent& e) { e.attendees[0] = "Cy"; }},
      {"no attendees", [](CalendarEvent& e) { e.attendees.clear(); }},
      {"same source", [](CalendarEvent& e) { e.source = "google"; }},
      {"unreadable start", [](CalendarEvent& e) { e.start = "soon"; }},
  };
  for (const auto& c : cases) {
    auto copy = mac;
    c.change(copy);
    EXPECT_FALSE(same_meeting(google, copy)) << c.what;
    EXPECT_EQ(merge({google}, {copy}).size(), 2u) << c.what;
  }

  // Links only stop a merge when both are there and differ past a trailing "/".
  google.url = "https://meet.example/abc";
  EXPECT_TRUE(same_meeting(google, mac));
  mac.url = " https://meet.example/abc// ";
  EXPECT_TRUE(same_meeting(google, mac));
  mac.url = "https://meet.example/ABC";
  EXPECT_FALSE(same_meeting(google, mac));
}

TEST(CalendarMerge, AttendeeKeys) {
  CalendarEvent e;
  e.attendee_identities = {{" Ana Lima ", " Ana@Example.COM ", false}, {"...", std::nullopt, false}};
  e.attendees = {"ignored while identities give keys"};
  EXPECT_EQ(attendee_keys(e), (AttendeeKeys{{"ana lima", "ana@example.com"}}));

  e.attendee_identities = {{"", std::nullopt, false}};
  e.attendees = {" Ben@Example.com ", "Ben Ode", "--"};
  EXPECT_EQ(attendee_keys(e), (AttendeeKeys{{"ben@example.com"}, {"ben ode"}}));
}

TEST(CalendarMerge, AttendeesPairOneToOne) {
  struct Case {
    std::vector<std::string> a, b;
    bool want;
  };
  const Case cases[] = {
      {{"Ana", "Ben", "Cy"}, {"cy", "ana", "ben"}, true},
      {{"Ana", "Ana"}, {"Ana", "Ben"}, false},  // one partner cannot stand for two
      {{"Ana", "Ben"}, {"Ben", "Ben"}, false},
      {{}, {}, false},
  };
  for (const auto& c : cases) {
    CalendarEvent a, b;
    a.attendees = c.a;
    b.attendees = c.b;
    EXPECT_EQ(attendees_match(a, b), c.want) << ::testing::PrintToString(c.a);
  }
  // An identity matches by e-mail when the names differ.
  CalendarEvent a, b;
  a.attendee_identities = {{"Ana L.", "ana@example.com", false}, {"Ben", std::nullopt, false}};
  b.attendees = {"Ben", "ANA@example.com"};
  EXPECT_TRUE(attendees_match(a, b));
}

TEST(CalendarMerge, TwoPlatformCopiesMergeIntoOneGoogleEvent) {
  auto google = event("google", "Design review", "2025-03-04T09:00:00Z", "");
  google.uid = "u1";
  google.url = "https://meet.example/kept";

  auto first = event("macos", "Design review", "2025-03-04T09:00:00Z", "2025-03-04T10:00:00Z");
  first.uid = "u1";
  first.url = "https://meet.example/other";
  first.attendees = {"Ana"};
  first.also_in = {{"google", "g2", "Team", "team@example.com"}};
  auto second = first;  // the same calendar again: its origin is already listed
  second.attendees = {"Ben"};
  second.also_in = {{"google", "g2", "Team", "team@example.com"}, {"macos", "m3", "Work", ""}};
  auto third = first;
  third.source = "";  // takes the pair's source name
  third.calendar_id = "m4";

  const auto merged = merge({google}, {first, second, third});
  ASSERT_EQ(merged.size(), 1u);
  const auto& kept = merged[0];
  EXPECT_EQ(kept.url, "https://meet.example/kept");
  EXPECT_EQ(kept.attendees, std::vector<std::string>{"Ana"});
  EXPECT_EQ(kept.end, "2025-03-04T10:00:00Z");
  EXPECT_EQ(kept.id, "google:Design review");
  EXPECT_EQ(kept.also_in, (std::vector<EventOrigin>{
                              {"macos", "macos-cal", "macos calendar", "me@example.com"},
                              {"google", "g2", "Team", "team@example.com"},
                              {"macos", "m3", "Work", ""},
                              {"macos", "m4", "macos calendar", "me@example.com"},
                          }));
}

TEST(CalendarMerge, OneSourceNeverMergesWithItself) {
  auto a = event("macos", "Standup", "2025-03-04T09:00:00Z", "2025-03-04T09:15:00Z");
  a.uid = "same";
  a.attendees = {"Ana"};
  const auto merged = merge({}, {a, a});
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_TRUE(merged[0].also_in.empty());

  // Events without a source on both sides of one list stay apart too.
  auto bare = a;
  bare.source.clear();
  EXPECT_FALSE(same_meeting(bare, bare));
}

TEST(CalendarMerge, CombineFiltersEachSourceThenOrdersByNearness) {
  auto google = event("google", "Planning", "2025-03-04T09:00:00Z", "2025-03-04T10:00:00Z");
  google.uid = "u1";
  google.minutes_until = 30;
  auto ignored = event("google", "Lunch", "2025-03-04T12:00:00Z", "2025-03-04T13:00:00Z");
  ignored.minutes_until = 1;
  auto mac = event("macos", "Planning", "2025-03-04T09:00:00Z", "2025-03-04T10:00:00Z");
  mac.uid = "u1";
  mac.minutes_until = 30;
  auto soon = event("", "Standup", "2025-03-04T08:25:00Z", "2025-03-04T08:40:00Z");
  soon.minutes_until = -5;

  config::CalendarConfig section;
  section.ignore_title_contains = {"lunch"};
  std::vector<SourceEvents> lists;
  lists.emplace_back("macos", std::vector{mac, soon});
  lists.emplace_back("google", std::vector{google, ignored});
  const auto combined = combine_sources(section, std::move(lists));

  ASSERT_EQ(combined.size(), 2u);
  EXPECT_EQ(combined[0].title, "Standup");
  EXPECT_EQ(combined[0].source, "macos");
  EXPECT_EQ(combined[1].source, "google");
  EXPECT_EQ(combined[1].also_in.size(), 1u);
}

}  // namespace merge_test
}  // namespace orvane::calendar::calendar_merge
