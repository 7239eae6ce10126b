// The quick-thought key on a fake monotonic clock: taps, holds, a hold too short to
// keep (the only capture the key throws away, and only its own), a press that a later
// press overtakes, and the chord read from raw key events.
#include "orvane/desktop_recording/quick_thought_key.hpp"

#include <gtest/gtest.h>

#include <cctype>

#include "recording_start_fixture.hpp"

namespace orvane::desktop_recording::commands {

using desktop_state::commands::StopError;

namespace {

using namespace std::chrono_literals;
using Kind = desktop_state::QuickThoughtHold::PressKind;
using testing_start::RecordingStartTest;

class QuickThoughtKey : public RecordingStartTest {
 protected:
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
  // The hold check of the `n`th press, run at `t`.
  void check(std::size_t n, std::chrono::milliseconds t) {
    at(t);
    checks_.at(n)();
  }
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
  std::vector<std::pair<std::string, std::string>> notices_;
};

TEST_F(QuickThoughtKey, TapStartsAndASecondTapStopsAndKeeps) {
  press(0ms);
  release(120ms);
  ASSERT_EQ(sessions().size(), 1u);
  EXPECT_EQ(sessions()[0].mode, storage::RecordingMode::QuickThought);
  EXPECT_EQ(kind(), Kind::Toggle);
  check(0, 300ms);  // the first press's check finds it released
  EXPECT_EQ(sessions().size(), 1u);

  press(5000ms);
  release(5100ms);
  EXPECT_EQ(stops_, 1);
  EXPECT_EQ(kind(), Kind::Unstarted);
  EXPECT_FALSE(discarded(0));
  check(1, 5300ms);
  EXPECT_EQ(sessions().size(), 1u);
}

TEST_F(QuickThoughtKey, AHoldRecordsUntilReleased) {
  press(0ms);
  on_quick_thought_key(*state_, KeyEvent::Pressed, key_);  // autorepeat's press changes nothing
  EXPECT_EQ(checks_.size(), 1u);
  check(0, 300ms);
  ASSERT_EQ(sessions().size(), 1u);
  EXPECT_EQ(kind(), Kind::Hold);
  release(2000ms);
  EXPECT_EQ(stops_, 1);
  EXPECT_FALSE(discarded(0));
  EXPECT_EQ(kind(), Kind::Unstarted);
  EXPECT_FALSE(state_->quick_thought_hold->get().start_instant);
}

TEST_F(QuickThoughtKey, AHoldReleasedJustAfterItsStartIsDiscarded) {
  press(0ms);
  check(0, 320ms);
  ASSERT_EQ(sessions().size(), 1u);
  release(370ms);
  EXPECT_EQ(stops_, 1);
  EXPECT_TRUE(discarded(0));
  EXPECT_NE(sessions()[0].capture, 0u);
}

// Only a hold is too short to keep: a tap that stops a tapped quick thought at once keeps
// it, however short it is.
TEST_F(QuickThoughtKey, ATapRightAfterATappedStartKeepsIt) {
  press(0ms);
  release(100ms);
  ASSERT_EQ(sessions().size(), 1u);
  press(200ms);
  release(260ms);
  EXPECT_EQ(stops_, 1);
  EXPECT_FALSE(discarded(0));
}

// A short hold's stop that finds nothing to stop (the capture not begun yet, or gone)
// takes its discard back: the capture, should it still begin, and every later one is kept.
TEST_F(QuickThoughtKey, AShortHoldWhoseStopFoundNothingDiscardsNothing) {
  press(0ms);
  check(0, 300ms);
  ASSERT_EQ(sessions().size(), 1u);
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
  press(0ms);
  release(100ms);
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

TEST_F(QuickThoughtKey, WhileProcessingOnlyATapStarts) {
  state_->processing_active->store(true);
  press(0ms);
  check(0, 300ms);
  EXPECT_TRUE(sessions().empty());
  release(1000ms);  // a long press that started nothing does nothing
  EXPECT_TRUE(sessions().empty());
  EXPECT_EQ(stops_, 0);
  press(2000ms);
  release(2100ms);
  EXPECT_EQ(sessions().size(), 1u);
}

TEST_F(QuickThoughtKey, ATapStopsARecordingStartedElsewhere) {
  elsewhere_ = true;
  press(0ms);
  check(0, 300ms);  // a held key does not start beside it
  release(350ms);
  EXPECT_EQ(stops_, 0);
  press(1000ms);
  release(1100ms);
  EXPECT_EQ(stops_, 1);
  EXPECT_TRUE(sessions().empty());
  EXPECT_EQ(kind(), Kind::Unstarted);

  stop_failure_ = StopError::NotRecording{};
  testing::internal::CaptureStderr();
  press(2000ms);
  release(2100ms);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[shortcut] stop recording failed: Not recording"),
            std::string::npos);
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_EQ(notices_[0].first, "Couldn\u2019t stop recording");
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
