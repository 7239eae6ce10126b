// The quick-thought key on a fake monotonic clock, as a table of presses: taps, holds, a
// hold too short to keep (the only capture the key throws away, and only its own), a
// hold while the last quick thought is transcribed, a release at the tap's boundary on
// either side of the hold check, two taps before the capture began, a refused start's
// notice and a tap that stops a recording the key did not start; a press that a later
// press overtakes, and the chord read from raw key events.
#include "orvane/desktop_recording/quick_thought_key.hpp"

#include <gtest/gtest.h>

#include <cctype>

#include "orvane/desktop_recording/recording_session.hpp"
#include "recording_start_fixture.hpp"

namespace orvane::desktop_recording::commands {

using desktop_state::commands::StopError;

namespace {

using namespace std::chrono_literals;
using Kind = desktop_state::QuickThoughtHold::PressKind;
using testing_start::RecordingStartTest;
using Notice = std::pair<std::string, std::string>;

class QuickThoughtKey : public RecordingStartTest {
 public:
  using RecordingStartTest::sessions;
  using RecordingStartTest::state_;

  QuickThoughtKey() {
    key_.start = services_;
    key_.now = [this] { return clock_; };
    key_.after_hold_delay = [this](std::function<void()> check) { checks_.push_back(std::move(check)); };
    key_.recording_elsewhere = [this] { return elsewhere_; };
    key_.request_stop = [this]() -> std::expected<void, StopError> {
      ++stops_;
      if (stop_failure_) return std::unexpected(*stop_failure_);
      return {};
    };
    key_.notify = [this](std::string_view title, std::string_view body) {
      notices_.emplace_back(std::string(title), std::string(body));
    };
  }

  void at(std::chrono::milliseconds t) { clock_ = origin_ + t; }
  void press(std::chrono::milliseconds t) {
    at(t);
    on_quick_thought_key(*state_, KeyEvent::Pressed, key_);
  }
  void release(std::chrono::milliseconds t) {
    at(t);
    on_quick_thought_key(*state_, KeyEvent::Released, key_);
  }
  // The `n`th hold check the key asked for, run at `t`.
  void check(std::size_t n, std::chrono::milliseconds t) {
    at(t);
    checks_.at(n)();
  }
  // The `n`th capture's session reaches the microphone, as the session marks it: the
  // stop it is handed, if the key asked one before.
  std::optional<bool> begins(std::size_t n) { return begin_key_capture(sessions().at(n), clock_); }
  Kind kind() { return state_->quick_thought_hold->get().press_kind; }
  // Whether a discard was asked for the `n`th capture started.
  bool discarded(std::size_t n) { return state_->discard_capture->asked(sessions().at(n).capture); }

  QuickThoughtKeyServices key_;
  std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::time_point(100s);
  std::chrono::steady_clock::time_point clock_ = origin_;
  std::vector<std::function<void()>> checks_;
  bool elsewhere_ = false;
  int stops_ = 0;
  std::optional<StopError> stop_failure_;
  std::vector<Notice> notices_;
};

// A row: what stands before the key is touched, its presses, releases, hold checks and
// captures beginning on the fake clock, and what they came to.
struct Step {
  enum class What : std::uint8_t { Press, Release, Check, Begins } what;
  std::chrono::milliseconds at{};
  std::size_t n = 0;  // the hold check or the capture
};
struct Outcome {
  std::size_t started = 0;
  Kind first_kind = Kind::Toggle;  // the first start's press kind
  int stops = 0;                    // stops asked of a capture under way
  bool discarded = false;           // the first capture thrown away
  // The stop the first capture was handed as it began (true: with its discard).
  std::optional<bool> stop_at_begin{};
  std::vector<Notice> notices{};
  std::string said{};  // a line on standard error
};
struct Row {
  const char* name;
  std::function<void(QuickThoughtKey&)> before;
  std::vector<Step> steps;
  Outcome expected;
};

using W = Step::What;
const std::string sensitive = "sensitive meeting already active: Board";

const Row rows[] = {
    {"a tap starts, and the next tap stops it and keeps it", {},
     {{W::Press, 0ms}, {W::Release, 120ms}, {W::Check, 300ms, 0}, {W::Begins, 400ms, 0}, {W::Press, 5000ms},
      {W::Release, 5100ms}, {W::Check, 5300ms, 1}},
     {.started = 1, .stops = 1}},
    {"a hold records until it is let go", {},
     {{W::Press, 0ms}, {W::Check, 300ms, 0}, {W::Begins, 350ms, 0}, {W::Release, 2000ms}},
     {.started = 1, .first_kind = Kind::Hold, .stops = 1}},
    {"a hold let go just after its start is thrown away", {},
     {{W::Press, 0ms}, {W::Check, 320ms, 0}, {W::Begins, 340ms, 0}, {W::Release, 370ms}},
     {.started = 1, .first_kind = Kind::Hold, .stops = 1, .discarded = true}},
    // Its first moments are the recording's, however long a busy machine took to begin it.
    {"a hold whose recording began late, let go as soon as it began, is thrown away", {},
     {{W::Press, 0ms}, {W::Check, 300ms, 0}, {W::Begins, 900ms, 0}, {W::Release, 950ms}},
     {.started = 1, .first_kind = Kind::Hold, .stops = 1, .discarded = true}},
    {"a hold whose recording began late, let go once it ran past its first moments, is kept", {},
     {{W::Press, 0ms}, {W::Check, 300ms, 0}, {W::Begins, 900ms, 0}, {W::Release, 1300ms}},
     {.started = 1, .first_kind = Kind::Hold, .stops = 1}},
    {"a tap right after a tapped start keeps it", {},
     {{W::Press, 0ms}, {W::Release, 100ms}, {W::Begins, 150ms, 0}, {W::Press, 200ms}, {W::Release, 260ms}},
     {.started = 1, .stops = 1}},
    {"a hold while the last quick thought is still transcribed records",
     [](QuickThoughtKey& k) { k.state_->processing_active->store(true); },
     {{W::Press, 0ms}, {W::Check, 300ms, 0}, {W::Begins, 320ms, 0}, {W::Release, 1800ms}},
     {.started = 1, .first_kind = Kind::Hold, .stops = 1}},
    {"a tap while it is transcribed records too",
     [](QuickThoughtKey& k) { k.state_->processing_active->store(true); },
     {{W::Press, 0ms}, {W::Release, 100ms}, {W::Check, 300ms, 0}},
     {.started = 1}},
    {"let go just under the boundary: a tap", {},
     {{W::Press, 0ms}, {W::Release, 299ms}, {W::Check, 300ms, 0}},
     {.started = 1}},
    {"let go at the boundary before the hold check: a hold, too short to have begun", {},
     {{W::Press, 0ms}, {W::Release, 300ms}, {W::Check, 301ms, 0}},
     {.said = "quick thought hold let go before its recording began: nothing was recorded"}},
    // Told from the program's own state: the release asks the slot nothing a tap does not.
    {"a hold its check never took, let go while another program records: it says it started nothing",
     [](QuickThoughtKey& k) { k.elsewhere_ = true; },
     {{W::Press, 0ms}, {W::Release, 300ms}, {W::Check, 301ms, 0}},
     {.said = "quick thought hold let go before its recording began: nothing was recorded"}},
    {"let go at the boundary after the hold check: a hold, thrown away as it begins", {},
     {{W::Press, 0ms}, {W::Check, 300ms, 0}, {W::Release, 300ms}, {W::Begins, 500ms, 0}},
     {.started = 1, .first_kind = Kind::Hold, .stop_at_begin = true}},
    {"a hold check the clock says is early waits for the boundary", {},
     {{W::Press, 0ms}, {W::Check, 250ms, 0}, {W::Check, 300ms, 1}, {W::Begins, 320ms, 0}, {W::Release, 1500ms}},
     {.started = 1, .first_kind = Kind::Hold, .stops = 1}},
    {"two taps half a second apart, before the capture began: it ends as it begins", {},
     {{W::Press, 0ms}, {W::Release, 100ms}, {W::Press, 500ms}, {W::Release, 600ms}, {W::Begins, 900ms, 0}},
     {.started = 1, .stop_at_begin = false}},
    {"two taps half a second apart, the capture begun: stopped and kept", {},
     {{W::Press, 0ms}, {W::Release, 100ms}, {W::Begins, 300ms, 0}, {W::Press, 500ms}, {W::Release, 600ms}},
     {.started = 1, .stops = 1}},
    {"a refused tap says why in a notice",
     [](QuickThoughtKey& k) { k.key_.start.capture_gate = [] { return std::optional<std::string>(sensitive); }; },
     {{W::Press, 0ms}, {W::Release, 100ms}, {W::Check, 300ms, 0}},
     {.notices = {{"Quick Thought", sensitive}}, .said = "[shortcut] quick thought not started: " + sensitive}},
    {"a refused hold says why in a notice",
     [](QuickThoughtKey& k) { k.key_.start.capture_gate = [] { return std::optional<std::string>(sensitive); }; },
     {{W::Press, 0ms}, {W::Check, 300ms, 0}, {W::Release, 1500ms}},
     {.notices = {{"Quick Thought", sensitive}}, .said = "[shortcut] quick thought not started: " + sensitive}},
    {"a tap during a meeting stops it and says the key did",
     [](QuickThoughtKey& k) { k.state_->recording_active->store(true); },
     {{W::Press, 0ms}, {W::Release, 100ms}, {W::Check, 300ms, 0}},
     {.stops = 1,
      .notices = {{"Recording stopped", "The quick-thought key (Ctrl+Shift+M) stopped it. Pellum is saving the recording."}}}},
    {"a tap as a recording whose stop was asked is ending does nothing",
     [](QuickThoughtKey& k) {
       k.state_->recording_active->store(true);
       k.state_->recording_stop_requested->store(true);
     },
     {{W::Press, 0ms}, {W::Release, 100ms}},
     {}},
    {"a held key neither starts nor stops beside a recording elsewhere", [](QuickThoughtKey& k) { k.elsewhere_ = true; },
     {{W::Press, 0ms}, {W::Check, 300ms, 0}, {W::Release, 350ms}},
     {}},
    {"a tap that finds nothing to stop says so",
     [](QuickThoughtKey& k) {
       k.elsewhere_ = true;
       k.stop_failure_ = StopError::NotRecording{};
     },
     {{W::Press, 0ms}, {W::Release, 100ms}},
     {.stops = 1,
      .notices = {{"Couldn\u2019t stop recording", "Try again from the tray menu."}},
      .said = "[shortcut] stop recording failed: Not recording"}},
    // A short hold's stop that finds nothing to stop takes its discard back: the capture,
    // should it still begin, is kept.
    {"a short hold whose stop found nothing discards nothing",
     [](QuickThoughtKey& k) { k.stop_failure_ = StopError::NotRecording{}; },
     {{W::Press, 0ms}, {W::Check, 300ms, 0}, {W::Begins, 310ms, 0}, {W::Release, 350ms}},
     {.started = 1,
      .first_kind = Kind::Hold,
      .stops = 1,
      .notices = {{"Couldn\u2019t stop recording", "Try again from the tray menu."}},
      .said = "[shortcut] stop recording failed"}},
};

TEST(QuickThoughtKeyRows, EachPressIsATapOrAHoldAndEachOutcomeIsSaid) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    struct Fixture : QuickThoughtKey {
      void TestBody() override {}
    } k;
    if (row.before) row.before(k);
    std::optional<bool> handed;
    std::optional<Kind> first_kind;
    testing::internal::CaptureStderr();
    for (const Step& step : row.steps) {
      switch (step.what) {
        case W::Press: k.press(step.at); break;
        case W::Release: k.release(step.at); break;
        case W::Check:
          if (step.n < k.checks_.size()) {
            k.check(step.n, step.at);
          } else {
            ADD_FAILURE() << "no hold check " << step.n << " was asked for";
          }
          break;
        case W::Begins:  // a capture that never started begins nothing: the counts say so
          k.at(step.at);
          if (step.n >= k.sessions().size()) break;
          if (const auto got = k.begins(step.n); step.n == 0) handed = got;
          break;
      }
      if (!first_kind && !k.sessions().empty()) first_kind = k.kind();
    }
    const std::string said = testing::internal::GetCapturedStderr();
    const Outcome& e = row.expected;
    ASSERT_EQ(k.sessions().size(), e.started) << said;
    if (e.started > 0) {
      EXPECT_EQ(k.sessions()[0].mode, storage::RecordingMode::QuickThought);
      EXPECT_NE(k.sessions()[0].capture, 0u);
      EXPECT_EQ(k.discarded(0), e.discarded);
      EXPECT_EQ(handed, e.stop_at_begin);
      EXPECT_EQ(first_kind, e.first_kind);
    }
    EXPECT_EQ(k.stops_, e.stops);
    EXPECT_EQ(k.notices_, e.notices);
    if (e.said.empty()) {
      EXPECT_EQ(said.find("[shortcut]"), std::string::npos) << said;
    } else {
      EXPECT_NE(said.find(e.said), std::string::npos) << said;
    }
  }
}

TEST_F(QuickThoughtKey, AnAutorepeatedPressChangesNothing) {
  press(0ms);
  on_quick_thought_key(*state_, KeyEvent::Pressed, key_);  // autorepeat's press changes nothing
  EXPECT_EQ(checks_.size(), 1u);
  check(0, 300ms);
  ASSERT_EQ(sessions().size(), 1u);
  EXPECT_EQ(kind(), Kind::Hold);
  (void)begins(0);
  release(2000ms);
  EXPECT_EQ(stops_, 1);
  EXPECT_EQ(kind(), Kind::Unstarted);
  EXPECT_FALSE(state_->quick_thought_hold->get().start_instant);
}

// A short hold's stop that found nothing to stop took its discard back: the next
// capture, and every later one, is kept.
TEST_F(QuickThoughtKey, AShortHoldWhoseStopFoundNothingDiscardsNothing) {
  press(0ms);
  check(0, 300ms);
  ASSERT_EQ(sessions().size(), 1u);
  (void)begins(0);
  stop_failure_ = StopError::NotRecording{};
  testing::internal::CaptureStderr();
  release(350ms);
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(stops_, 1);
  EXPECT_FALSE(discarded(0));
  stop_failure_.reset();
  press(5000ms);
  release(5100ms);
  ASSERT_EQ(sessions().size(), 2u);
  EXPECT_NE(sessions()[1].capture, sessions()[0].capture);
  EXPECT_FALSE(discarded(1));
}

TEST_F(QuickThoughtKey, AnOvertakenHoldCheckStartsNothing) {
  // The first tap's start is refused past the blocker, so the press kind stays unset.
  key_.start.capture_gate = [] { return std::optional<std::string>("Finish choosing a shortcut before starting a capture."); };
  testing::internal::CaptureStderr();
  press(0ms);
  release(100ms);
  (void)testing::internal::GetCapturedStderr();
  EXPECT_TRUE(sessions().empty());
  EXPECT_EQ(kind(), Kind::Unstarted);
  key_.start.capture_gate = nullptr;
  press(150ms);
  check(0, 300ms);  // the first press's check: the generation moved on
  EXPECT_TRUE(sessions().empty());
  check(1, 450ms);
  EXPECT_EQ(sessions().size(), 1u);
  EXPECT_EQ(kind(), Kind::Hold);
}

TEST_F(QuickThoughtKey, IgnoredWhileSuppressedOrTurnedOff) {
  key_.hotkeys_suppressed = [] { return true; };
  press(0ms);
  release(100ms);
  key_.hotkeys_suppressed = nullptr;
  state_->global_hotkey_enabled->store(false);
  press(200ms);
  release(300ms);
  EXPECT_TRUE(checks_.empty());
  EXPECT_TRUE(sessions().empty());
}

TEST(QuickThoughtChord, ReadsTheChordFromRawKeys) {
  using platform::x11::RawKey;
  auto chord = QuickThoughtChord::parse("CmdOrCtrl+Shift+M");
  ASSERT_TRUE(chord);
  constexpr std::uint64_t ctrl = 0xffe3, shift = 0xffe1, m = 'm';
  // The server's modifier state each key carries.
  constexpr std::uint8_t none = 0, c = platform::x11::modifier_control, cs = c | platform::x11::modifier_shift,
                         csa = cs | platform::x11::modifier_alt;
  struct Step {
    RawKey key;
    std::optional<KeyEvent> expected;
  };
  const Step steps[] = {
      {{m, true, false, false, 0, none}, std::nullopt},  // M alone
      {{m, false, false, false, 0, none}, std::nullopt},
      {{ctrl, true, false, true, 0, none}, std::nullopt},
      {{shift, true, false, true, 0, c}, std::nullopt},
      {{'M', true, false, true, 0, cs}, KeyEvent::Pressed},
      {{m, true, true, true, 0, cs}, std::nullopt},  // autorepeat
      {{shift, false, false, true, 0, cs}, std::nullopt},
      {{m, false, false, true, 0, c}, KeyEvent::Released},  // the chord's key ends the hold
      {{m, true, false, true, 0, c}, std::nullopt},         // Ctrl+M is another chord
      {{shift, true, false, true, 0, c}, std::nullopt},
      {{0xffe9, true, false, true, 0, cs}, std::nullopt},
      {{m, true, false, true, 0, csa}, std::nullopt},  // Ctrl+Shift+Alt+M neither
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) EXPECT_EQ(chord->feed(steps[i].key), steps[i].expected) << i;

  EXPECT_TRUE(QuickThoughtChord::parse("ctrl + alt + F9"));
  EXPECT_FALSE(QuickThoughtChord::parse("Hyper+M"));
  EXPECT_FALSE(QuickThoughtChord::parse("Ctrl+Shift"));
  EXPECT_FALSE(QuickThoughtChord::parse("Ctrl+M+N"));
}

// A grab elsewhere (the palette's Ctrl+Shift+K, a window manager's chord) can swallow the
// modifiers' releases: a plain key after it is a plain key, whichever chord came before.
TEST(QuickThoughtChord, APlainKeyAfterAGrabbedChordIsNoChord) {
  using platform::x11::RawKey;
  constexpr std::uint64_t ctrl = 0xffe3, shift = 0xffe1, alt = 0xffe9, super = 0xffeb;
  constexpr std::uint8_t c = platform::x11::modifier_control, s = platform::x11::modifier_shift,
                         a = platform::x11::modifier_alt, w = platform::x11::modifier_super;
  struct Case {
    std::string accelerator;
    std::vector<std::uint64_t> modifier_keys;
    std::uint8_t state;
  };
  const std::vector<Case> cases = {
      {"CmdOrCtrl+Shift+M", {ctrl, shift}, c | s},
      {"Ctrl+Alt+J", {ctrl, alt}, c | a},
      {"Super+T", {super}, w},
  };
  for (const auto& k : cases) {
    auto chord = QuickThoughtChord::parse(k.accelerator);
    ASSERT_TRUE(chord) << k.accelerator;
    const std::uint64_t key = std::tolower(static_cast<unsigned char>(k.accelerator.back()));
    // The modifiers go down and are seen; their releases are not.
    for (const auto modifier : k.modifier_keys) EXPECT_EQ(chord->feed({modifier, true, false, true, 0, 0}), std::nullopt);
    EXPECT_EQ(chord->feed({key, true, false, true, 0, k.state}), KeyEvent::Pressed) << k.accelerator;
    EXPECT_EQ(chord->feed({key, false, false, true, 0, k.state}), KeyEvent::Released) << k.accelerator;
    for (int typed = 0; typed < 2; ++typed) {
      EXPECT_EQ(chord->feed({key, true, false, false, 0, 0}), std::nullopt) << k.accelerator << " typed " << typed;
      EXPECT_EQ(chord->feed({key, false, false, false, 0, 0}), std::nullopt) << k.accelerator;
    }
    // And the chord still works after it.
    EXPECT_EQ(chord->feed({key, true, false, true, 0, k.state}), KeyEvent::Pressed) << k.accelerator;
  }
}

}  // namespace
}  // namespace orvane::desktop_recording::commands
