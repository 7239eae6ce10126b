// The reminder window's seven actions over the pending reminder: what each does, which
// failures put the reminder back for another button, and the links it will not open.
#include "orvane/desktop_call_prompts/meeting_reminders.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/calendar/calendar.hpp"
#include "orvane/desktop_state/links.hpp"
#include "orvane/platform_test_support/opener_fake.hpp"

namespace orvane::desktop_call_prompts::commands {
namespace {

calendar::CalendarEvent meeting(std::optional<std::string> url = "https://acme.zoom.us/j/123456789?pwd=x") {
  calendar::CalendarEvent event;
  event.id = "evt-1";
  event.title = "Weekly sync";
  event.start = "2026-12-28 10:00";
  event.end = "2026-12-28 10:30";
  event.minutes_until = 5;
  event.url = std::move(url);
  return event;
}

// A reminder window with its services recorded.
struct Rig {
  call_prompt::Reminders reminders;
  call_detect::HandledRooms rooms;
  platform::FakeOpener opener;
  int main_shown = 0;
  int closed = 0;
  std::vector<std::pair<std::string, std::string>> emitted;
  std::vector<std::string> recorded;
  std::vector<std::string> reopened;
  std::optional<std::string> record_fails;
  bool consent_first = false;
  std::optional<std::string> close_fails;
  std::function<void()> during_recording_start;
  // Whether the reminder window opens for this showing (none while a recording runs);
  // unset: always.
  std::function<bool(const calendar::CalendarEvent&)> opens;

  ReminderActionServices services() {
    ReminderActionServices s;
    s.reminders = &reminders;
    s.handled_rooms = &rooms;
    s.open_link = [this](std::string_view link) -> std::expected<void, call_prompt::CallPromptError> {
      auto opened = desktop_state::open_link(&opener, link);
      if (!opened) return std::unexpected(call_prompt::CallPromptError::LinkNotOpened{opened.error().text()});
      return {};
    };
    s.show_main_window = [this] { ++main_shown; };
    s.emit = [this](std::string_view event, const std::string& payload) { emitted.emplace_back(event, payload); };
    s.start_recording_from_reminder =
        [this](const calendar::CalendarEvent& e) -> std::expected<void, call_prompt::CallPromptError> {
      if (during_recording_start) during_recording_start();
      if (record_fails) return std::unexpected(call_prompt::CallPromptError::Refused{*record_fails});
      if (consent_first) return std::unexpected(call_prompt::CallPromptError::ConsentFirst{});
      recorded.push_back(e.title);
      return {};
    };
    s.show_meeting_prompt = [this](const calendar::CalendarEvent& e) {
      reopened.push_back(e.title);
      return !opens || opens(e);
    };
    s.close_meeting_prompt_window = [this]() -> std::expected<void, desktop_state::DesktopError> {
      if (close_fails) return desktop_state::desktop_error(*close_fails);
      ++closed;
      return {};
    };
    s.spawn = [](std::function<void()> body) { body(); };
    s.snooze_delay = std::chrono::milliseconds(0);
    return s;
  }
};

ReminderActionResult result(bool link, bool recording) { return {link, recording, std::nullopt}; }

TEST(MeetingReminder, EachActionDoesWhatItsButtonSays) {
  struct Case {
    std::string_view action;
    ReminderActionResult answer;
    bool room_marked;
    int main_shown;
    std::optional<std::pair<bool, bool>> notes;  // focus_draft, recording
    bool muted;
    std::size_t reopened;
  };
  const Case cases[] = {
      {"join", result(true, false), true, 0, std::nullopt, false, 0},
      {"join-notes", result(true, false), true, 1, std::pair{true, false}, false, 0},
      {"join-record", result(true, true), true, 0, std::pair{false, true}, false, 0},
      {"record", result(false, true), true, 0, std::pair{false, true}, false, 0},
      {"notes", result(false, false), false, 1, std::pair{true, false}, false, 0},
      {"snooze", result(false, false), false, 0, std::nullopt, false, 1},
      {"mute", result(false, false), true, 0, std::nullopt, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.action));
    Rig rig;
    const auto token = rig.reminders.make_pending(meeting());
    const auto answer = cmd_meeting_prompt_action(token, c.action, rig.services());
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(*answer, c.answer);
    EXPECT_EQ(rig.rooms.contains("zoom:123456789"), c.room_marked);
    EXPECT_EQ(rig.main_shown, c.main_shown);
    EXPECT_EQ(rig.opener.opened().size(), c.answer.linkOpened ? 1u : 0u);
    EXPECT_EQ(rig.recorded.size(), c.answer.recordingStarted ? 1u : 0u);
    EXPECT_EQ(rig.reminders.is_muted(calendar::event_identity(meeting())), c.muted);
    EXPECT_EQ(rig.reopened.size(), c.reopened);
    EXPECT_EQ(rig.closed, 1);
    EXPECT_FALSE(rig.reminders.pending_token());
    if (c.notes) {
      ASSERT_EQ(rig.emitted.size(), 1u);
      EXPECT_EQ(rig.emitted[0].first, "calendar:open-notes");
      const auto payload = nlohmann::json::parse(rig.emitted[0].second);
      EXPECT_EQ(payload["title"], "Weekly sync");
      EXPECT_EQ(payload["focus_draft"], c.notes->first);
      EXPECT_EQ(payload["recording"], c.notes->second);
    } else {
      EXPECT_TRUE(rig.emitted.empty());
    }
  }
}

TEST(MeetingReminder, AnswersInThePagesShape) {
  EXPECT_EQ(json::dump(json::write(ReminderActionResult{true, false, std::nullopt})),
            R"({"linkOpened":true,"recordingStarted":false,"recordingError":null})");
  EXPECT_EQ(json::dump(json::write(ReminderActionResult{true, false, "no microphone"})),
            R"({"linkOpened":true,"recordingStarted":false,"recordingError":"no microphone"})");
}

TEST(MeetingReminder, ATokenIsGoodForOneActionOnly) {
  Rig rig;
  const auto token = rig.reminders.make_pending(meeting());
  ASSERT_TRUE(cmd_meeting_prompt_action(token, "join", rig.services()));
  const auto again = cmd_meeting_prompt_action(token, "join", rig.services());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "This reminder is no longer current.");

  const auto next = rig.reminders.make_pending(meeting());
  EXPECT_GT(next, token);
  const auto other = cmd_meeting_prompt_action(next + 1, "notes", rig.services());
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().text(), "This reminder is no longer current.");
  EXPECT_EQ(rig.reminders.pending_token(), next);
}

TEST(MeetingReminder, AnUnknownWordLeavesTheReminderForTheNextButton) {
  Rig rig;
  const auto token = rig.reminders.make_pending(meeting());
  for (std::string_view word : {"Join", "dismiss", ""}) {
    const auto refused = cmd_meeting_prompt_action(token, word, rig.services());
    ASSERT_FALSE(refused) << word;
    EXPECT_EQ(refused.error().text(), "Unknown reminder action.");
  }
  EXPECT_EQ(rig.reminders.pending_token(), token);
  EXPECT_EQ(cmd_meeting_prompt_action(token, "join", rig.services()), result(true, false));
}

// A link that is missing, refused or cannot be opened leaves the reminder pending, so
// another button still works with the same token.
TEST(MeetingReminder, ALinkThatCannotBeOpenedPutsTheReminderBack) {
  struct Case {
    std::optional<std::string> url;
    bool opener_fails;
    std::string error;
  };
  const Case cases[] = {
      {std::nullopt, false, "This meeting has no link."},
      {"", false, "This meeting has no link."},
      {"javascript:alert(1)", false, std::string(desktop_state::link_refused)},
      {"file:///etc/passwd", false, std::string(desktop_state::link_refused)},
      {"zoommtg://zoom.us/join?confno=123456789", false, std::string(desktop_state::link_refused)},
      {"https://acme.zoom.us/j/123456789", true, "the opener could not be started"},
  };
  for (const auto& c : cases) {
    for (std::string_view action : {"join", "join-notes", "join-record"}) {
      SCOPED_TRACE(fmt::format("{} {}", action, c.url.value_or("(none)")));
      Rig rig;
      rig.opener.fail = c.opener_fails;
      const auto token = rig.reminders.make_pending(meeting(c.url));
      const auto refused = cmd_meeting_prompt_action(token, action, rig.services());
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().text(), c.error);
      EXPECT_TRUE(rig.opener.opened().empty());
      EXPECT_TRUE(rig.emitted.empty());
      EXPECT_TRUE(rig.recorded.empty());
      EXPECT_EQ(rig.closed, 0);
      EXPECT_EQ(rig.reminders.pending_token(), token);
      // Recording needs no link.
      EXPECT_EQ(cmd_meeting_prompt_action(token, "record", rig.services()), result(false, true));
    }
  }
}

TEST(MeetingReminder, ARecordingThatCannotStartKeepsTheWindowAndTheReminder) {
  Rig rig;
  rig.record_fails = "No microphone is available.";
  const auto token = rig.reminders.make_pending(meeting());
  const auto answer = cmd_meeting_prompt_action(token, "join-record", rig.services());
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, (ReminderActionResult{true, false, "No microphone is available."}));
  EXPECT_EQ(rig.opener.opened().size(), 1u);
  EXPECT_EQ(rig.closed, 0);
  EXPECT_EQ(rig.reminders.pending_token(), token);
}

// With consent required, the start is handed to the disclosure in the main window, which
// starts the recording once the user confirms: the reminder closes instead of staying
// with "recording didn't start" over a recording that is about to start.
TEST(MeetingReminder, AStartHandedToTheConsentDisclosureClosesTheReminder) {
  for (const char* word : {"join-record", "record"}) {
    SCOPED_TRACE(word);
    Rig rig;
    rig.consent_first = true;
    const auto token = rig.reminders.make_pending(meeting());
    const auto answer = cmd_meeting_prompt_action(token, word, rig.services());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->recordingError, std::nullopt);
    EXPECT_FALSE(answer->recordingStarted);
    EXPECT_EQ(rig.closed, 1);
    EXPECT_FALSE(rig.reminders.pending_token());
  }
}

// The put-back gives way to a reminder that became pending meanwhile.
TEST(MeetingReminder, APutBackDropsTheOldReminderWhenANewOneIsPending) {
  Rig rig;
  rig.record_fails = "busy";
  const auto token = rig.reminders.make_pending(meeting());
  std::uint64_t newer = 0;
  rig.during_recording_start = [&] { newer = rig.reminders.make_pending(meeting()); };
  ASSERT_TRUE(cmd_meeting_prompt_action(token, "record", rig.services()));
  EXPECT_EQ(rig.reminders.pending_token(), newer);
  const auto stale = cmd_meeting_prompt_action(token, "notes", rig.services());
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().text(), "This reminder is no longer current.");
}

TEST(MeetingReminder, AWindowThatWillNotCloseFailsAfterTheActionsEffects) {
  Rig rig;
  rig.close_fails = "no window labelled meeting-prompt";
  const auto token = rig.reminders.make_pending(meeting());
  const auto answer = cmd_meeting_prompt_action(token, "mute", rig.services());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text(), "no window labelled meeting-prompt");
  EXPECT_TRUE(rig.reminders.is_muted(calendar::event_identity(meeting())));
  EXPECT_FALSE(rig.reminders.pending_token());
}

TEST(MeetingReminder, ASnoozedReminderStaysAwayOnceMutedOrNoLongerShown) {
  Rig rig;
  auto services = rig.services();
  snooze_reminder(meeting(), services);
  EXPECT_EQ(rig.reopened.size(), 1u);
  services.reminder_still_shown = [](const calendar::CalendarEvent&) { return false; };
  snooze_reminder(meeting(), services);
  EXPECT_EQ(rig.reopened.size(), 1u);
  services.reminder_still_shown = nullptr;
  rig.reminders.mute(calendar::event_identity(meeting()));
  snooze_reminder(meeting(), services);
  EXPECT_EQ(rig.reopened.size(), 1u);
}

// A snoozed reminder that falls due while a recording runs does not open, and stays due:
// it comes back after the next wait, and again, until it opens, while a reminder still
// opens for its meeting; past ten minutes into the meeting, or its end, it gives up.
TEST(MeetingReminder, ASnoozedReminderThatCouldNotOpenComesBackUntilItDoes) {
  const auto now = base::timefmt::Clock::now();
  const auto at = [](base::timefmt::Clock::time_point t) { return base::timefmt::rfc3339_local(t); };
  struct Case {
    const char* name;
    base::timefmt::Clock::time_point start, end;
    int refused;             // showings that find a recording running
    std::size_t showings;    // showings asked for in all
  };
  using namespace std::chrono_literals;
  const Case cases[] = {
      {"soon", now + 5min, now + 35min, 3, 4},
      {"just begun", now - 2min, now + 28min, 2, 3},
      {"well under way", now - 20min, now + 10min, 3, 1},
      {"over", now - 40min, now - 10min, 3, 1},
  };
  for (const Case& c : cases) {
    Rig rig;
    int refused = c.refused;
    rig.opens = [&](const calendar::CalendarEvent&) { return refused-- <= 0; };
    calendar::CalendarEvent event = meeting();
    event.start = at(c.start);
    event.end = at(c.end);
    snooze_reminder(event, rig.services());
    EXPECT_EQ(rig.reopened.size(), c.showings) << c.name;
  }
}

// The snooze answers at once; the reminder comes back later, from a thread of its own.
TEST(MeetingReminder, SnoozeAnswersBeforeTheReminderComesBack) {
  Rig rig;
  auto services = rig.services();
  services.spawn = nullptr;
  std::promise<void> gate;
  std::shared_future<void> opened_gate = gate.get_future().share();
  std::promise<std::string> back;
  services.reminder_still_shown = [opened_gate](const calendar::CalendarEvent&) {
    opened_gate.wait();
    return true;
  };
  services.show_meeting_prompt = [&back](const calendar::CalendarEvent& e) {
    back.set_value(e.title);
    return true;
  };
  auto reopened = back.get_future();
  const auto token = rig.reminders.make_pending(meeting());
  EXPECT_EQ(cmd_meeting_prompt_action(token, "snooze", services), result(false, false));
  EXPECT_EQ(rig.closed, 1);
  EXPECT_EQ(reopened.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  gate.set_value();
  ASSERT_EQ(reopened.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(reopened.get(), "Weekly sync");
}

TEST(MeetingReminder, NotesOfAnEventThatDoesNotWriteAsJsonStillOpen) {
  calendar::CalendarEvent event = meeting();
  event.title = "bad \xff title";
  EXPECT_EQ(open_notes_payload(event, true, false), R"({"focus_draft":true,"recording":false})");
}

}  // namespace
}  // namespace orvane::desktop_call_prompts::commands
