// The recording starts: the pages' command with its calendar and argument checks, the
// consent round trip, the guarded start and the worker, and the refusal of a second
// start from every entry point while a recording runs here or in another process.
#include "orvane/desktop_recording/recording_start.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "orvane/desktop_recording/recording_consent.hpp"
#include "orvane/desktop_recording/recording_start_errors.hpp"
#include "recording_start_fixture.hpp"

namespace orvane::desktop_recording::commands {

using desktop_state::QuickThoughtHold;

namespace {

using storage::RecordingMode;
using testing_start::RecordingStartTest;

calendar::CalendarEvent meeting_event() {
  calendar::CalendarEvent e;
  e.id = "evt-1";
  e.calendar_id = "work";
  e.calendar_name = "Work";
  e.account = "me@example.com";
  e.title = "Design review";
  e.start = "2026-03-04T09:00:00+01:00";
  e.end = "2026-03-04T10:00:00+01:00";
  e.attendees = {"Ana", "Bo"};
  return e;
}

TEST(CalendarEventBounds, FieldsAndTimes) {
  const std::string invalid =
      "The selected calendar event has invalid or oversized fields. Refresh the calendar and select it again.";
  struct Case {
    const char* name;
    void (*change)(calendar::CalendarEvent&);
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"as the calendar gave it", [](calendar::CalendarEvent&) {}, std::nullopt},
      {"a title of spaces", [](calendar::CalendarEvent& e) { e.title = " \t\u3000 "; }, invalid},
      {"128 attendees", [](calendar::CalendarEvent& e) { e.attendees.assign(128, "x"); }, std::nullopt},
      {"129 attendees", [](calendar::CalendarEvent& e) { e.attendees.assign(129, "x"); }, invalid},
      {"an attendee of 320 bytes", [](calendar::CalendarEvent& e) { e.attendees = {std::string(320, 'a')}; },
       std::nullopt},
      {"an attendee of 321 bytes", [](calendar::CalendarEvent& e) { e.attendees = {std::string(321, 'a')}; },
       invalid},
      {"a bell in the title", [](calendar::CalendarEvent& e) { e.title = "Design\a review"; }, invalid},
      {"DEL in the account", [](calendar::CalendarEvent& e) { e.account = "me\x7f"; }, invalid},
      {"a C1 control in the calendar name", [](calendar::CalendarEvent& e) { e.calendar_name = "Work\u0085"; },
       invalid},
      {"a line feed in the link", [](calendar::CalendarEvent& e) { e.url = "https://meet.example/\n"; }, invalid},
      {"a link of 2049 bytes", [](calendar::CalendarEvent& e) { e.url = std::string(2049, 'u'); }, invalid},
      {"an id of 1025 bytes", [](calendar::CalendarEvent& e) { e.id = std::string(1025, 'i'); }, invalid},
      {"a start of 65 bytes", [](calendar::CalendarEvent& e) { e.start = std::string(65, '1'); }, invalid},
      {"start equal to end", [](calendar::CalendarEvent& e) { e.end = e.start; }, std::nullopt},
      {"equal instants in two offsets", [](calendar::CalendarEvent& e) { e.end = "2026-03-04T08:00:00Z"; },
       std::nullopt},
      {"end a second before start", [](calendar::CalendarEvent& e) { e.end = "2026-03-04T08:59:59+01:00"; },
       "The selected calendar event ends before it starts."},
      {"a start that is no time", [](calendar::CalendarEvent& e) { e.start = "tomorrow"; },
       "The selected calendar event needs a valid start time. Refresh the calendar and select it again."},
      {"an empty end", [](calendar::CalendarEvent& e) { e.end = ""; },
       "The selected calendar event needs a valid end time."},
  };
  for (const Case& c : cases) {
    calendar::CalendarEvent e = meeting_event();
    c.change(e);
    EXPECT_EQ(check_calendar_event(e), c.expected) << c.name;
  }
}

class Start : public RecordingStartTest {
 protected:
  std::expected<StartOutcome, UserError> start(StartArguments args = {}) {
    return start_recording(*state_, args, services_);
  }
  std::optional<desktop_state::LatestOutput> latest() { return state_->latest_output->get(); }

  // Every road a recording starts from, each answering its refusal's text (none when it
  // started); the pages' road keeps its error's code in `code_`.
  using Road = std::function<std::optional<std::string>()>;
  std::vector<std::pair<const char*, Road>> roads() {
    return {
        {"the pages' command",
         [this]() -> std::optional<std::string> {
           auto r = start({.source = "call_detect", .origin = "call"});
           if (r) return std::nullopt;
           code_ = r.error().code;
           return r.error().detail;
         }},
        {"the tray's and the command line's guarded start",
         [this]() -> std::optional<std::string> {
           auto r = guarded_recording_start(*state_, {}, services_);
           return r ? std::nullopt : std::optional(r.error().text());
         }},
        {"the quick-thought key",
         [this]() -> std::optional<std::string> {
           auto r = start_quick_thought_from_hotkey(*state_, QuickThoughtHold::PressKind::Toggle,
                                                    std::chrono::steady_clock::now(), services_);
           return r ? std::nullopt : std::optional(r.error().text());
         }},
    };
  }
  std::string code_;
};

TEST_F(Start, ArgumentFailuresAreUserErrorsAndStartNothing) {
  StartArguments bad_event;
  bad_event.calendar_event = meeting_event();
  bad_event.calendar_event->attendees.assign(129, "x");
  struct Case {
    StartArguments args;
    std::string code;
    std::string detail;
  };
  const Case cases[] = {
      {bad_event, "calendar.event_invalid",
       "The selected calendar event has invalid or oversized fields. Refresh the calendar and select it again."},
      {{.mode = "Meeting"}, "recording.start_failed",
       "Unsupported recording mode: Meeting. Use 'meeting' or 'quick-thought'."},
      {{.intent = "phone"}, "recording.start_failed",
       "Unsupported recording intent: phone. Use auto, memo, room, or call."},
  };
  for (const Case& c : cases) {
    auto started = start(c.args);
    ASSERT_FALSE(started) << c.detail;
    EXPECT_EQ(started.error().code, c.code);
    EXPECT_EQ(started.error().detail, c.detail);
  }
  EXPECT_TRUE(sessions().empty());
  // Argument failures are not refusals of a start: no "Recording not started".
  EXPECT_FALSE(latest());
}

TEST_F(Start, StartsTheWorkerWithTheCheckedRequest) {
  StartArguments args{.mode = "meeting", .allow_degraded = true, .title = "Standup", .language = "de",
                      .calendar_event = meeting_event(), .origin = "call"};
  state_->call_end_dismissed->store(true);
  state_->call_end_countdown_running->store(true);
  int notes_prepared = 0;
  services_.prepare_recording_note = [&](bool call_origin, bool pending, const std::optional<std::string>& title,
                                         const std::optional<calendar::CalendarEvent>& event) {
    ++notes_prepared;
    EXPECT_TRUE(call_origin);
    EXPECT_FALSE(pending);
    EXPECT_EQ(title, "Standup");
    EXPECT_TRUE(event);
  };
  int refreshed = 0;
  services_.refresh_capture_indicators = [&] { ++refreshed; };
  auto started = start(args);
  ASSERT_TRUE(started) << started.error().detail;
  EXPECT_EQ(start_outcome_json(*started).dump(), R"({"status":"started"})");
  ASSERT_EQ(sessions().size(), 1u);
  const RecordingRequest r = sessions()[0];
  EXPECT_EQ(r.mode, RecordingMode::Meeting);
  EXPECT_EQ(r.style, CaptureStyle::Auto);
  EXPECT_TRUE(r.allow_degraded);
  EXPECT_EQ(r.language, "de");
  EXPECT_TRUE(r.started_from_call_origin);
  EXPECT_TRUE(started_from_call_origin());
  EXPECT_EQ(r.discard, state_->discard_capture);  // a meeting gets the application's discard flag
  EXPECT_EQ(notes_prepared, 1);
  EXPECT_EQ(refreshed, 1);
  EXPECT_FALSE(state_->call_end_dismissed->load());
  EXPECT_TRUE(state_->call_end_watch->load());
  EXPECT_FALSE(state_->call_end_countdown_running->load());
  EXPECT_TRUE(state_->activation->get().first_recording_started_at);
  EXPECT_TRUE(std::filesystem::exists(data_ / "activation-state.json"));
  // The start never claims the recording itself: the session does.
  EXPECT_FALSE(state_->recording_active->load());
  EXPECT_FALSE(state_->recording_starting->load());
}

TEST_F(Start, CallDetectionMakesAnAutoStartACall) {
  ASSERT_TRUE(start({.source = "call_detect"}));
  ASSERT_TRUE(start({.intent = "memo", .source = "call_detect"}));
  EXPECT_TRUE(state_->started_from_call->load());
  ASSERT_TRUE(start({.mode = "quick-thought"}));
  EXPECT_FALSE(state_->started_from_call->load());
  const auto all = sessions();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].style, CaptureStyle::Call);
  EXPECT_EQ(all[1].style, CaptureStyle::Memo);
  EXPECT_EQ(all[2].mode, RecordingMode::QuickThought);
  EXPECT_FALSE(all[2].discard);  // a quick thought started without a discard flag has none
  // Each capture has a number of its own, the one a discard must name.
  EXPECT_NE(all[0].capture, 0u);
  EXPECT_NE(all[0].capture, all[1].capture);
  EXPECT_NE(all[1].capture, all[2].capture);
}

TEST_F(Start, ConsentRoundTrip) {
  write_config("[consent]\nmode = \"require\"\ndisclosure_script = \"  Recording for my notes.  \"\n");
  auto asked = start();
  ASSERT_TRUE(asked);
  EXPECT_EQ(start_outcome_json(*asked).dump(), R"({"status":"consentRequired","disclosure":"Recording for my notes."})");
  EXPECT_TRUE(sessions().empty());
  EXPECT_FALSE(state_->call_end_watch->load());  // the application is exactly as it was
  EXPECT_FALSE(latest());

  ASSERT_TRUE(start({.consent_confirmed = true}));
  EXPECT_EQ(sessions().size(), 1u);
  // A quick thought is never asked.
  ASSERT_TRUE(start({.mode = "quick-thought"}));
  EXPECT_EQ(sessions().size(), 2u);

  // The guarded start asks through the main window and the event, which carries what
  // to start again once the user has confirmed there.
  GuardedStart room;
  room.style = CaptureStyle::Room;
  room.allow_degraded = true;
  room.title = "Standup";
  room.language = "pt";
  auto guarded = guarded_recording_start(*state_, room, services_);
  ASSERT_TRUE(guarded);
  EXPECT_TRUE(*guarded);
  EXPECT_EQ(shown_, 1);
  ASSERT_EQ(emitted_.size(), 1u);
  EXPECT_EQ(emitted_[0].first, "orvane://recording-consent-required");
  EXPECT_EQ(emitted_[0].second,
            R"({"disclosure":"Recording for my notes.","mode":"meeting","intent":"room","allowDegraded":true,)"
            R"("title":"Standup","language":"pt"})");
  EXPECT_EQ(sessions().size(), 2u);

  // A blank script asks with the built-in disclosure.
  write_config("[consent]\nmode = \"require\"\ndisclosure_script = \"   \"\n");
  EXPECT_EQ(start()->disclosure,
            "Heads up: I'm recording this call with Pellum for my notes. Let me know if you'd rather I didn't.");
}

// A start refused because something else holds the capture is told by the road that
// asked, never kept as the status's output, which would go on showing it once that has
// ended: every road's blocker and gate refusal. A start that failed is published.
TEST_F(Start, ARefusalIsNotTheStatussOutputAndAFailureIs) {
  struct Refusal {
    const char* name;
    std::function<void()> stand;  // what stands in the way
    std::string text;
  };
  const Refusal refusals[] = {
      {"a live transcript (the blocker)", [this] { state_->live_transcript_active->store(true); },
       "Live transcript in progress \u2014 stop it first"},
      {"a shortcut being chosen (the gate)",
       [this] {
         services_.capture_gate = [] {
           return std::optional<std::string>("Finish choosing a shortcut before starting a capture.");
         };
       },
       "Finish choosing a shortcut before starting a capture."},
  };
  for (const auto& [road, attempt] : roads()) {
    for (const Refusal& refusal : refusals) {
      SCOPED_TRACE(std::string(road) + ", refused for " + refusal.name);
      refusal.stand();
      EXPECT_EQ(attempt(), refusal.text);
      EXPECT_FALSE(latest());
      state_->live_transcript_active->store(false);
      services_.capture_gate = nullptr;
    }
  }
  EXPECT_TRUE(sessions().empty());

  services_.spawn = [](std::function<void()>) { return false; };
  state_->started_from_call->store(true);
  auto no_thread = start({.source = "manual"});
  ASSERT_FALSE(no_thread);
  EXPECT_EQ(no_thread.error().detail, "failed to spawn thread");
  EXPECT_EQ(latest(), (desktop_state::LatestOutput{"error", "Recording not started", "", "failed to spawn thread",
                                                   std::nullopt}));
  EXPECT_TRUE(state_->started_from_call->load());  // put back as it was
  EXPECT_FALSE(state_->call_end_watch->load());

  services_.run_session = nullptr;
  EXPECT_EQ(start().error().detail, "The recording session service is not set.");
  EXPECT_TRUE(sessions().empty());
}

// A second start, from any entry point, while a recording runs in this application or
// in another process: refused with "Already recording" and the running recording's
// state left exactly as it was.
TEST_F(Start, ASecondStartFromEveryEntryPointLeavesTheRunningRecordingAlone) {
  for (const bool elsewhere : {false, true}) {
    for (const auto& [name, entry] : roads()) {
      SCOPED_TRACE(std::string(name) + (elsewhere ? ", another process records" : ", this application records"));
      // What the running recording's session and its start set.
      ASSERT_TRUE(start({.origin = "call"}));
      std::unique_ptr<test_support::LockHolder> other;
      if (elsewhere) {
        other = record_elsewhere();
      } else {
        state_->recording_active->store(true);
      }
      state_->started_from_call->store(false);
      state_->call_end_watch->store(false);
      state_->call_end_countdown_running->store(true);
      state_->call_end_dismissed->store(true);
      // The running capture's discard, asked for it.
      state_->discard_capture->ask(41);
      const auto start_instant = std::chrono::steady_clock::now() - std::chrono::seconds(5);
      state_->quick_thought_hold->with([&](QuickThoughtHold& h) {
        h.press_kind = QuickThoughtHold::PressKind::Hold;
        h.start_instant = start_instant;
      });
      const std::size_t before = sessions().size();

      code_.clear();
      EXPECT_EQ(entry(), "Already recording");
      if (!code_.empty()) EXPECT_EQ(code_, "recording.already_recording");

      EXPECT_EQ(sessions().size(), before);
      EXPECT_EQ(state_->recording_active->load(), !elsewhere);
      EXPECT_FALSE(state_->started_from_call->load());
      EXPECT_FALSE(state_->call_end_watch->load());
      EXPECT_TRUE(state_->call_end_countdown_running->load());
      EXPECT_TRUE(state_->call_end_dismissed->load());
      EXPECT_TRUE(state_->discard_capture->asked(41));
      EXPECT_TRUE(started_from_call_origin());
      const QuickThoughtHold hold = state_->quick_thought_hold->get();
      EXPECT_EQ(hold.press_kind, QuickThoughtHold::PressKind::Hold);
      EXPECT_EQ(hold.start_instant, start_instant);
      EXPECT_FALSE(latest()) << "a refusal is not the status's output";

      state_->recording_active->store(false);
      other.reset();
      std::filesystem::remove(file("recording.pid"));
    }
  }
}

TEST_F(Start, AStartUnderWayCountsAsRecording) {
  state_->recording_starting->store(true);
  GuardedStart quick;
  quick.mode = RecordingMode::QuickThought;
  EXPECT_EQ(guarded_recording_start(*state_, quick, services_).error().text(), "Already recording");
  EXPECT_TRUE(sessions().empty());
}

TEST_F(Start, QuickThoughtFromTheKeyRecordsItsPressAndPutsItBackWhenRefusedLater) {
  const auto now = std::chrono::steady_clock::now();
  // A discard left for an earlier capture.
  state_->discard_capture->ask(41);
  auto started =
      start_quick_thought_from_hotkey(*state_, QuickThoughtHold::PressKind::Hold, now, services_);
  ASSERT_TRUE(started);
  EXPECT_FALSE(*started);
  EXPECT_EQ(state_->quick_thought_hold->get().press_kind, QuickThoughtHold::PressKind::Hold);
  EXPECT_EQ(state_->quick_thought_hold->get().start_instant, now);
  ASSERT_EQ(sessions().size(), 1u);
  // The capture carries the number the key's state names, and no discard is asked for it.
  EXPECT_NE(sessions()[0].capture, 0u);
  EXPECT_EQ(state_->quick_thought_hold->get().capture, sessions()[0].capture);
  EXPECT_FALSE(state_->discard_capture->asked(sessions()[0].capture));
  EXPECT_EQ(sessions()[0].mode, RecordingMode::QuickThought);
  EXPECT_EQ(sessions()[0].style, CaptureStyle::Memo);
  EXPECT_EQ(sessions()[0].quick_thought_hold, state_->quick_thought_hold);
  EXPECT_EQ(sessions()[0].discard, state_->discard_capture);

  // Refused past the blocker (the capture gate): what the key set goes back.
  state_->quick_thought_hold->set({});
  services_.capture_gate = [] { return std::optional<std::string>("The shortcut was replaced before this action could run."); };
  EXPECT_FALSE(
      start_quick_thought_from_hotkey(*state_, QuickThoughtHold::PressKind::Toggle, now, services_));
  EXPECT_EQ(state_->quick_thought_hold->get().press_kind, QuickThoughtHold::PressKind::Unstarted);
  EXPECT_FALSE(state_->quick_thought_hold->get().start_instant);
  EXPECT_EQ(state_->quick_thought_hold->get().capture, 0u);
  EXPECT_TRUE(state_->discard_capture->asked(41)) << "what another capture was asked stays its own";

  // A hold names its press: one let go (or overtaken) by the time its start would be
  // recorded starts nothing, whatever the blocker said before.
  services_.capture_gate = nullptr;
  struct Late {
    const char* name;
    bool held;
    std::uint64_t press;  // the key's state is at press 7
  };
  for (const Late l : {Late{"let go", false, 7}, Late{"overtaken by a later press", true, 6}}) {
    SCOPED_TRACE(l.name);
    state_->quick_thought_hold->set({.held = l.held, .generation = 7});
    auto late = start_quick_thought_from_hotkey(*state_, QuickThoughtHold::PressKind::Hold, now, services_, l.press);
    ASSERT_FALSE(late);
    EXPECT_TRUE(std::holds_alternative<RecordingError::KeyLetGo>(late.error().value));
    EXPECT_EQ(state_->quick_thought_hold->get().press_kind, QuickThoughtHold::PressKind::Unstarted);
    EXPECT_EQ(state_->quick_thought_hold->get().capture, 0u);
  }
  EXPECT_EQ(sessions().size(), 1u);
}

TEST(RecordNoteOutcome, Forms) {
  using S = RecordNoteOutcome::Status;
  using A = desktop_state::CallAudioState;
  EXPECT_EQ(record_note_outcome_json({S::Started}).dump(), R"({"status":"started","callAudio":"unavailable"})");
  EXPECT_EQ(record_note_outcome_json({S::Started, A::NotAllowed}).dump(),
            R"({"status":"started","callAudio":"notAllowed"})");
  EXPECT_EQ(record_note_outcome_json({S::NeedsMicrophone, A::Unavailable, true}).dump(),
            R"({"status":"needsMicrophone","canAsk":true})");
  EXPECT_EQ(record_note_outcome_json({S::AlreadyRecording, A::On, true}).dump(), R"({"status":"alreadyRecording"})");
}

}  // namespace
}  // namespace orvane::desktop_recording::commands
