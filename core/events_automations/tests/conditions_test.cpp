#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "orvane/events_automations/conditions.hpp"
#include <fmt/format.h>

#include "orvane/test_support/env.hpp"

namespace orvane::events_automations {
namespace {

using test_support::TempDir;
using test_support::write_text;
namespace fs = std::filesystem;

std::string note(std::string_view extra, std::string_view date = "2026-10-20T15:00:00-03:00") {
  const std::string_view type = extra.find("type:") == std::string_view::npos ? "type: meeting\n" : "";
  const std::string_view duration = extra.find("duration:") == std::string_view::npos ? "duration: 0s\n" : "";
  return fmt::format("---\ntitle: Pricing sync\ndate: {}\n{}{}{}---\n\n## Summary\n\nDone.\n", date, type,
                     duration, extra);
}

ReadyMeeting meeting(std::string_view extra) {
  auto m = ReadyMeeting::from_text("/m/a.md", note(extra));
  EXPECT_TRUE(m) << m.error().text();
  return m ? *m : ReadyMeeting{};
}

std::string outcome(std::string_view extra, const config::AutomationsConfig& a) {
  auto skip = check_conditions(meeting(extra), a);
  return skip ? skip->text() : "pass";
}

TEST(Conditions, InOrderWithTheirTexts) {
  config::AutomationsConfig defaults;
  auto with = [](auto change) {
    config::AutomationsConfig a;
    change(a);
    return a;
  };
  const auto no_min = with([](auto& a) { a.min_duration_secs = 0; });
  const auto all_kinds = with([](auto& a) { a.only_meetings = false; a.min_duration_secs = 0; });
  const auto calendar = with([](auto& a) { a.calendar_only = true; a.min_duration_secs = 0; });
  const auto sales = with([](auto& a) { a.match_any = {"sales"}; a.min_duration_secs = 0; });
  const auto pricing = with([](auto& a) { a.match_any = {" Pricing "}; a.min_duration_secs = 0; });
  const auto blanks = with([](auto& a) { a.match_any = {"  ", ""}; a.min_duration_secs = 0; });
  const auto restricted_ok = with([](auto& a) { a.send_restricted = true; });
  struct Case {
    std::string front;
    config::AutomationsConfig automations;
    std::string expected;
  };
  const Case cases[] = {
      // The restricted test comes before the kind of note.
      {"type: memo\nsensitivity: restricted\nduration: 5m\n", defaults, "it is marked restricted or private"},
      {"visibility: private\nduration: 5m\n", defaults, "it is marked restricted or private"},
      {"visibility: team\nsensitivity: normal\nduration: 5m\n", defaults, "pass"},
      {"visibility: private\nduration: 5m\n", restricted_ok, "pass"},
      {"type: memo\nsensitivity: restricted\nduration: 5m\n", restricted_ok, "it is a memo, and only meetings are sent"},
      {"type: dictation\n", no_min, "it is a dictation, and only meetings are sent"},
      {"type: note\n", all_kinds, "pass"},
      {"duration: ''\n", defaults, "its length is unknown and the minimum is 120s"},
      {"duration: 1m 59s\n", defaults, "it lasted 119s, under the 120s minimum"},
      {"duration: 2m\n", defaults, "pass"},
      {"duration: unknown\n", no_min, "pass"},
      {"calendar_event: '   '\n", calendar, "it is not linked to a calendar event"},
      {"", calendar, "it is not linked to a calendar event"},
      {"calendar_event: Weekly\n", calendar, "pass"},
      {"people: [Head of Sales]\n", sales, "pass"},
      {"title2: sales\n", sales, "none of its people or tags match the filter"},
      {"attendees_raw: 'Kim (SALES)'\n", sales, "pass"},
      {"tags: [q3-pricing-review]\n", pricing, "pass"},
      {"", blanks, "pass"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.front, c.automations), c.expected) << c.front;
}

TEST(Conditions, TitleIsNotAPersonOrTag) {
  config::AutomationsConfig a;
  a.min_duration_secs = 0;
  a.match_any = {"pricing"};
  EXPECT_EQ(outcome("", a), "none of its people or tags match the filter");
}

class LatestMeeting : public ::testing::Test {
 protected:
  TempDir home;
  config::Config config;
  void SetUp() override {
    config.output_dir = home.path() / "meetings";
    fs::create_directories(config.output_dir / "memos");
  }
  void put(const fs::path& rel, std::string_view extra, std::string_view date) {
    write_text(config.output_dir / rel, note(extra, date));
  }
  std::string pick(LatestMeetingFilter filter = {}) {
    auto r = latest_meeting(config, filter);
    EXPECT_TRUE(r) << r.error().text();
    return r && *r ? (*r)->lexically_relative(config.output_dir).string() : "none";
  }
};

TEST_F(LatestMeeting, LatestDateFirstListedOnTies) {
  EXPECT_EQ(pick(), "none");
  put("b.md", "", "2026-10-20T15:00:00-03:00");
  put("a.md", "", "2026-10-20T18:00:00Z");  // the same instant, first by name
  put("c.MD", "", "2027-01-01T00:00:00Z");  // not a note: capital extension
  write_text(config.output_dir / "d.md", "---\ntitle: [unclosed\n---\n");
  EXPECT_EQ(pick(), "a.md");
  put("memos/m.md", "type: memo\n", "2026-10-21T00:00:00Z");
  EXPECT_EQ(pick(), "memos/m.md");
  EXPECT_EQ(pick({.meetings_only = true}), "a.md");
}

TEST_F(LatestMeeting, AutomaticChoicePassesOverRestrictedWhenNotAllowed) {
  put("a.md", "", "2026-10-20T10:00:00Z");
  put("b.md", "sensitivity: restricted\n", "2026-10-21T10:00:00Z");
  put("c.md", "visibility: private\n", "2026-10-22T10:00:00Z");
  EXPECT_EQ(pick(), "c.md");
  EXPECT_EQ(pick({.allow_restricted = false}), "a.md");
}

TEST_F(LatestMeeting, SubfoldersAndMissingFolders) {
  put("deep/x.md", "", "2030-01-01T00:00:00Z");
  put("a.md", "", "2026-10-20T10:00:00Z");
  EXPECT_EQ(pick(), "a.md");
  config.output_dir = home.path() / "missing";
  EXPECT_EQ(pick(), "none");
}

}  // namespace
}  // namespace orvane::events_automations
