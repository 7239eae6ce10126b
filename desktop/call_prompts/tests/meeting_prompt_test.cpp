// The meeting prompt: the kind of a meeting's link, the minutes it shows, the window it
// opens in a fake shell with its data for the page (16 kept, tokens never repeated),
// its withdrawal when the meeting changed, the snooze's return, the recording it starts
// and the calendar notes of the main window.
#include "orvane/desktop_call_prompts/meeting_prompt.hpp"

#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "orvane/base/timefmt.hpp"
#include "orvane/calendar/calendar.hpp"
#include "orvane/calendar/meeting_room.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_calendar/calendar_rows.hpp"
#include "orvane/desktop_main/main_window.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"
#include "recording_start_fixture.hpp"

namespace orvane::desktop_call_prompts::call_prompt {
namespace {

namespace timefmt = base::timefmt;
using calendar::CalendarEvent;
using desktop_test_support::FakeShell;
using namespace std::chrono_literals;

CalendarEvent meeting(std::string title, std::string id = "evt-1") {
  CalendarEvent event;
  event.id = std::move(id);
  event.title = std::move(title);
  event.start = "2026-12-28T10:00:00+00:00";
  event.end = "2026-12-28T10:30:00+00:00";
  event.minutes_until = 3;
  event.url = "https://meet.google.com/abc-defg-hij";
  return event;
}

TEST(MeetingPromptLink, KindOfTheMeetingLink) {
  struct Case {
    std::string_view url;
    std::optional<std::string_view> kind;
  };
  const Case cases[] = {
      {"https://meet.google.com/abc-defg-hij", "meet"},
      {"HTTPS://meet.google.com/abc-defg-hij", std::nullopt},  // the scheme is matched as written
      {"http://meet.google.com/abc-defg-hij", std::nullopt},
      {"https://x.meet.google.com/abc-defg-hij", std::nullopt},  // Meet has no subdomains
      {"https://Meet.Google.com?authuser=1", "meet"},
      {"https://acme.teams.microsoft.com/l/meetup-join/19%3ameeting_x", "teams"},
      {"https://teams.live.com/meet/9381", "teams"},
      {"https://user:pw@acme.zoom.us:443/j/123456789", "zoom"},
      {"https://zoom.com#frag", "zoom"},
      {"https://notzoom.us/j/1", std::nullopt},
      {"https://zoom.us.example.com/j/1", std::nullopt},
      {"https://acme.webex.com/meet/1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(link_kind(c.url), c.kind) << c.url;
}

TEST(MeetingPromptTimes, MinutesUntilTheStartRoundUpForThePromptAndTowardZeroForTheRecording) {
  const auto now = timefmt::Clock::time_point(std::chrono::seconds(1'800'000'000));
  struct Case {
    std::chrono::milliseconds ahead;
    std::int64_t prompt;
    std::int64_t refreshed;
  };
  const Case cases[] = {{30s, 1, 0}, {90s, 2, 1}, {-90s, 0, -1}, {500ms, 0, 0}, {120s, 2, 2}, {0s, 0, 0}};
  for (const Case& c : cases) {
    CalendarEvent event = meeting("Sync");
    event.start = timefmt::rfc3339_local(now + c.ahead);
    EXPECT_EQ(time_until_start(event.start, now), c.prompt) << c.ahead.count();
    EXPECT_EQ(refreshed_event(event, now).minutes_until, c.refreshed) << c.ahead.count();
  }
  EXPECT_EQ(time_until_start("soon", now), std::nullopt);
}

TEST(MeetingPromptTimes, TheRefreshedEventCarriesItsTimesInRfc3339) {
  const auto now = timefmt::Clock::now();
  CalendarEvent event = meeting("Sync");
  event.start = "2026-12-28 10:00";  // the calendar helper's local form
  event.end = "later";
  event.minutes_until = 99;
  const CalendarEvent refreshed = refreshed_event(event, now);
  const auto start = timefmt::parse_rfc3339(refreshed.start);
  ASSERT_TRUE(start) << refreshed.start;
  EXPECT_EQ(timefmt::to_time_point(*start), calendar::meeting_room::parse_event_time("2026-12-28 10:00"));
  EXPECT_NE(refreshed.minutes_until, 99);
  EXPECT_EQ(refreshed.end, "later");  // an unreadable end stays as it was
}

class MeetingPromptTest : public ::testing::Test {
 protected:
  MeetingPromptTest() : state_(std::make_shared<desktop_state::AppState>(desktop_state::make_app_state({}, {}, {}))) {
    services_.shell = [this] { return &shell_; };
    services_.state = state_;
    services_.reminders = &reminders_;
    services_.listed = &listed_;
  }

  void show(const CalendarEvent& event) {
    show_meeting_prompt(services_, event);
    shell_.run_posted();
  }
  std::vector<std::uint64_t> waiting_tokens() {
    return state_->pending_meeting_prompts->with([](auto& prompts) {
      std::vector<std::uint64_t> tokens;
      for (const auto& entry : prompts) tokens.push_back(entry.first);
      return tokens;
    });
  }
  std::optional<desktop_state::WindowSpec> prompt_window() {
    const auto window = shell_.window(std::string(meeting_prompt_label));
    if (!window) return std::nullopt;
    return window->spec;
  }

  FakeShell shell_;
  std::shared_ptr<desktop_state::AppState> state_;
  Reminders reminders_;
  ListedMeetings listed_;
  MeetingPromptServices services_;
};

TEST_F(MeetingPromptTest, AShownPromptOpensItsFloatingWindowWithItsDataWaitingForThePage) {
  show(meeting("Design review"));
  const auto spec = prompt_window();
  ASSERT_TRUE(spec);
  const auto token = reminders_.pending_token();
  ASSERT_TRUE(token);
  EXPECT_EQ(spec->page, fmt::format("meeting-prompt.html?t={}", *token));
  EXPECT_EQ(spec->title, "Upcoming Meeting");
  EXPECT_EQ(std::pair(spec->width, spec->height), std::pair(388, 232));
  EXPECT_FALSE(spec->accept_focus);
  EXPECT_FALSE(spec->focused);
  EXPECT_TRUE(spec->always_on_top);
  EXPECT_EQ(desktop_calendar::commands::take_meeting_prompt(*state_, *token),
            (desktop_calendar::commands::UpcomingMeeting{"Design review", 3, "https://meet.google.com/abc-defg-hij",
                                                         "meet"}));
  EXPECT_TRUE(listed_.still_listed(meeting("Design review")));
}

// A prompt says it was shown once its window is there, and only then: not while a
// recording runs, nor when its window cannot be made, nor before the main thread made it.
TEST_F(MeetingPromptTest, APromptSaysItWasShownOnlyOnceItsWindowIsThere) {
  int shown = 0;
  const auto said = [&shown] { ++shown; };
  state_->recording_active->store(true);
  EXPECT_FALSE(show_meeting_prompt(services_, meeting("Design review"), said));
  shell_.run_posted();
  EXPECT_EQ(shown, 0);
  EXPECT_FALSE(prompt_window());

  state_->recording_active->store(false);
  shell_.fail_label(std::string(meeting_prompt_label));
  EXPECT_TRUE(show_meeting_prompt(services_, meeting("Design review"), said));
  shell_.run_posted();
  EXPECT_EQ(shown, 0);

  FakeShell working;
  services_.shell = [&working] { return &working; };
  EXPECT_TRUE(show_meeting_prompt(services_, meeting("Design review"), said));
  EXPECT_EQ(shown, 0);
  working.run_posted();
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(working.window(std::string(meeting_prompt_label)));
}

TEST_F(MeetingPromptTest, TheWindowSitsAtTheTopRightOfTheWorkArea) {
  EXPECT_EQ(std::pair(meeting_prompt_window_spec(1, std::nullopt).x, meeting_prompt_window_spec(1, std::nullopt).y),
            std::pair(std::optional(1060), std::optional(17)));
  const desktop_state::WindowSpec spec =
      meeting_prompt_window_spec(1, desktop_state::MonitorArea{0, 64, 3840, 2096, 2.0});
  EXPECT_EQ(spec.x, 1920 - 380);
  EXPECT_EQ(spec.y, 32 - 8);
  // An area narrower than the window keeps it at the area's left edge.
  EXPECT_EQ(meeting_prompt_window_spec(1, desktop_state::MonitorArea{100, 0, 300, 600, 1.0}).x, 100);
}

TEST_F(MeetingPromptTest, TheCardStepsAsideFromALibretaAtTheSameCorner) {
  // A 1440-point work area below a 25-point bar; the card is the window less its margins
  // (24 left, 16 top), 340 x 184.
  const desktop_state::MonitorArea area{0, 25, 1440, 875, 1.0};
  struct Case {
    const char* name;
    desktop_libreta::commands::LibretaFrame libreta;
    int x, y;
  };
  const Case cases[] = {
      // The libreta's own default frame: the card goes to its left, at the same height.
      {"default corner", {1064, 33, 360, 440}, 1064 - 12 - 340 - 24, 17},
      // Clear of the card: nothing moves.
      {"elsewhere", {40, 400, 360, 440}, 1060, 17},
      // No room to its left: the card goes below it.
      {"wide libreta", {100, 33, 1324, 300}, 1060, 33 + 300 + 12 - 16},
  };
  for (const auto& c : cases) {
    const auto spec = meeting_prompt_window_spec(1, area, c.libreta);
    EXPECT_EQ(std::pair(spec.x, spec.y), std::pair(std::optional(c.x), std::optional(c.y))) << c.name;
  }
}

TEST_F(MeetingPromptTest, TheSeventeenthPromptEvictsTheOldestAndNoTokenComesTwice) {
  std::set<std::uint64_t> pages;
  for (int i = 0; i < 17; ++i) {
    show(meeting(fmt::format("Meeting {}", i), fmt::format("evt-{}", i)));
    pages.insert(*reminders_.pending_token());
  }
  EXPECT_EQ(pages.size(), 17u);
  const auto tokens = waiting_tokens();
  ASSERT_EQ(tokens.size(), 16u);
  EXPECT_EQ(tokens.front(), *pages.begin() + 1);
  EXPECT_EQ(tokens.back(), *pages.rbegin());
  // The page takes its data once.
  EXPECT_TRUE(desktop_calendar::commands::take_meeting_prompt(*state_, tokens.back()));
  EXPECT_FALSE(desktop_calendar::commands::take_meeting_prompt(*state_, tokens.back()));
}

TEST_F(MeetingPromptTest, TheEvictionCountsTokensAsNumbersNotText) {
  for (int i = 0; i < 9; ++i) (void)reminders_.next_token();  // the next token is 10
  for (int i = 0; i < 17; ++i) show(meeting(fmt::format("Meeting {}", i), fmt::format("evt-{}", i)));
  const auto tokens = waiting_tokens();
  ASSERT_EQ(tokens.size(), 16u);
  EXPECT_EQ(tokens.front(), 11u);  // "10" is gone, though "9" sorts after it as text
}

TEST_F(MeetingPromptTest, ANewPromptReplacesTheOneOnScreen) {
  show(meeting("First", "a"));
  const auto first = reminders_.pending_token();
  show(meeting("Second", "b"));
  EXPECT_NE(reminders_.pending_token(), first);
  EXPECT_EQ(reminders_.pending_event()->title, "Second");
  const auto calls = shell_.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "close meeting-prompt"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "create meeting-prompt"), 2);
  ASSERT_TRUE(prompt_window());
  EXPECT_EQ(prompt_window()->page, fmt::format("meeting-prompt.html?t={}", *reminders_.pending_token()));
}

TEST_F(MeetingPromptTest, NothingIsShownWhileRecordingAndAFailedWindowLeavesNothingBehind) {
  state_->recording_active->store(true);
  show(meeting("Standup"));
  EXPECT_FALSE(prompt_window());
  EXPECT_TRUE(waiting_tokens().empty());
  EXPECT_FALSE(reminders_.pending_token());

  state_->recording_active->store(false);
  shell_.fail_label(std::string(meeting_prompt_label));
  ::testing::internal::CaptureStderr();
  show(meeting("Standup"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[calendar] failed to show meeting prompt: cannot build meeting-prompt"), std::string::npos)
      << err;
  EXPECT_TRUE(waiting_tokens().empty());
  EXPECT_FALSE(reminders_.pending_token());
}

TEST_F(MeetingPromptTest, ARefreshWithoutTheMeetingWithdrawsItsPromptOnce) {
  // Before the first refresh every meeting counts as listed.
  EXPECT_TRUE(listed_.still_listed(meeting("Anything", "x")));
  show(meeting("Design review"));
  const std::vector<CalendarEvent> others{meeting("Other", "evt-2")};
  ::testing::internal::CaptureStderr();
  withdraw_changed_reminder(services_, {meeting("Design review")});
  shell_.run_posted();
  EXPECT_TRUE(prompt_window());
  withdraw_changed_reminder(services_, others);
  shell_.run_posted();
  withdraw_changed_reminder(services_, others);
  shell_.run_posted();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(prompt_window());
  EXPECT_FALSE(reminders_.pending_token());
  const std::string line = "[calendar] meeting reminder withdrawn: the meeting changed";
  ASSERT_NE(err.find(line), std::string::npos) << err;
  EXPECT_EQ(err.find(line, err.find(line) + 1), std::string::npos) << err;
  EXPECT_FALSE(listed_.still_listed(meeting("Design review")));
  EXPECT_TRUE(listed_.still_listed(meeting("Other", "evt-2")));
}

// A reminder goes once its meeting records, whichever road started the recording: a
// recording of another meeting, or of the same title at another time, leaves it up.
TEST_F(MeetingPromptTest, AReminderGoesOnceItsMeetingRecords) {
  show(meeting("Design review"));
  CalendarEvent later = meeting("Design review");
  later.start = "2026-12-29T10:00:00+00:00";
  ::testing::internal::CaptureStderr();
  for (const CalendarEvent& other : {meeting("Other", "evt-2"), later}) {
    withdraw_recorded_reminder(services_, other);
    shell_.run_posted();
    EXPECT_TRUE(prompt_window()) << other.title << " " << other.start;
    EXPECT_TRUE(reminders_.pending_token());
  }
  // As the Today card sends it: the event's own fields, its times written afresh.
  CalendarEvent recorded = meeting("Design review");
  recorded.minutes_until = 0;
  recorded.url.reset();
  withdraw_recorded_reminder(services_, recorded);
  shell_.run_posted();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(prompt_window());
  EXPECT_FALSE(reminders_.pending_token());
  EXPECT_NE(err.find("[calendar] meeting reminder withdrawn: the meeting is recording"), std::string::npos) << err;
}

TEST_F(MeetingPromptTest, ASnoozedPromptComesBackWithTheMinutesLeftNow) {
  commands::ReminderActionServices actions;
  actions.reminders = &reminders_;
  actions.snooze_delay = 0ms;
  std::vector<CalendarEvent> back;
  actions.show_meeting_prompt = [&](const CalendarEvent& event) {
    back.push_back(event);
    return true;
  };
  actions.reminder_still_shown = [this](const CalendarEvent& event) { return listed_.still_listed(event); };
  CalendarEvent event = meeting("Design review");
  event.start = timefmt::rfc3339_local(timefmt::Clock::now() + 150s);
  event.minutes_until = 5;
  commands::snooze_reminder(event, actions);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].minutes_until, 3);
  // Gone from the calendar meanwhile: it stays away.
  listed_.replace({});
  commands::snooze_reminder(event, actions);
  EXPECT_EQ(back.size(), 1u);
}

class ReminderRecording : public desktop_recording::testing_start::RecordingStartTest {};

TEST_F(ReminderRecording, AReminderRecordsTheCallWithTheEventInFreshTimes) {
  CalendarEvent event = meeting("Design review");
  event.start = "2026-12-28 10:00";  // the calendar helper's form, which the start alone refuses
  event.end = "2026-12-28 10:30";
  ASSERT_TRUE(commands::start_recording_from_reminder(*state_, event, services_));
  const auto started = sessions();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].style, desktop_recording::commands::CaptureStyle::Call);
  EXPECT_EQ(started[0].title, "Design review");
  ASSERT_TRUE(started[0].calendar_event);
  EXPECT_TRUE(timefmt::parse_rfc3339(started[0].calendar_event->start));
  EXPECT_FALSE(started[0].started_from_call_origin);
}

TEST_F(ReminderRecording, ConsentFirstShowsTheDisclosureAndStartsNothing) {
  write_config("[consent]\nmode = \"require\"\n");
  const auto refused = commands::start_recording_from_reminder(*state_, meeting("Design review"), services_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Confirm recording consent in Pellum to start this call.");
  EXPECT_TRUE(sessions().empty());
  EXPECT_EQ(shown_, 1);
  ASSERT_EQ(emitted_.size(), 1u);
  EXPECT_EQ(emitted_[0].first, "orvane://recording-consent-required");
  // Confirmed there, the meeting's own recording starts: its arguments come with the ask.
  const auto asked = nlohmann::json::parse(emitted_[0].second);
  EXPECT_EQ(asked.value("disclosure", ""),
            "Heads up: I'm recording this call with Pellum for my notes. Let me know if you'd rather I didn't.");
  EXPECT_EQ(asked.value("intent", ""), "call");
  EXPECT_EQ(asked.value("title", ""), "Design review");
  EXPECT_EQ(asked.value("origin", ""), "meeting_reminder");
  ASSERT_TRUE(asked.contains("calendarEvent"));
  EXPECT_EQ(asked["calendarEvent"].value("title", ""), "Design review");
  EXPECT_TRUE(timefmt::parse_rfc3339(asked["calendarEvent"].value("start", ""))) << asked.dump();
}

TEST_F(ReminderRecording, ARefusedStartAnswersWhy) {
  const auto other = record_elsewhere();
  const auto refused = commands::start_recording_from_reminder(*state_, meeting("Design review"), services_);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().text().empty());
  EXPECT_TRUE(sessions().empty());
}

TEST(CalendarNotes, TheMainWindowOpensTheNotesOfTheMeeting) {
  FakeShell shell;
  ASSERT_TRUE(desktop_main::commands::open_calendar_notes(shell, {}, std::nullopt));
  ASSERT_TRUE(desktop_main::commands::open_calendar_notes(shell, {}, "Design review"));
  EXPECT_TRUE(shell.window("main"));
  const auto sent = shell.emitted();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].event, "calendar:open-notes");
  EXPECT_EQ(sent[0].payload, R"({"title":null})");
  EXPECT_EQ(sent[1].payload, R"({"title":"Design review"})");
  shell.refuse_event("calendar:open-notes");
  EXPECT_EQ(desktop_main::commands::open_calendar_notes(shell, {}, std::nullopt),
            desktop_state::desktop_error("event calendar:open-notes refused"));
}

}  // namespace
}  // namespace orvane::desktop_call_prompts::call_prompt
