// The call-window reader and the poller on this system's accessibility, against a real
// GTK 3 program that calls itself "zoom" and shows participant tiles, on a private
// accessibility bus.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "active_speaker_windows.hpp"
#include "orvane/speakers/active_speaker_events.hpp"
#include "orvane/speakers/active_speaker_poller.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::speakers::active_speaker {
namespace desktop_test {

using namespace std::chrono_literals;

bool becomes(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class CallWindowDesktop : public ::testing::Test {
 protected:
  platform::Accessibility& ax = platform::system_accessibility();
  orvane::test_support::AtspiDesktop desktop;
  orvane::test_support::TextApp call_app{CALL_WINDOW_APP};
};

TEST_F(CallWindowDesktop, FindsTheSpeakingIndicatorsOfTheMeetingWindow) {
  const struct {
    std::vector<std::string> commands;
    std::vector<Observation> seen;
  } cases[] = {
      {{}, {}},  // tiles, a button named Mute: nobody speaks
      {{"tile 0 participant-tile active-speaker"}, {{"Zod Ruiz", SignalKind::ActiveTile}}},
      {{"tile 0 participant-tile", "status Bea Nunes is speaking"}, {{"Bea Nunes", SignalKind::SpeakingIndicator}}},
      {{"status Talking: Zod Ruiz", "tile 1 voice-level-stream-outline"},
       {{"Bea Nunes", SignalKind::ActiveTile}, {"Zod Ruiz", SignalKind::Banner}}},
  };
  for (const auto& c : cases) {
    for (const std::string& command : c.commands) call_app.must(command);
    std::optional<CallWindowSnapshot> snapshot;
    // The registry lists the program a moment after it shows its window.
    EXPECT_TRUE(becomes([&] { return (snapshot = snapshot_call_windows(ax)).has_value(); }));
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->app, CallApp::Zoom);
    ASSERT_EQ(snapshot->root.children.size(), 1u);
    EXPECT_EQ(snapshot->root.children[0].title, "Zoom Meeting");
    EXPECT_EQ(parse_active_speakers(*snapshot), c.seen) << c.commands.size();
  }
  call_app.must("close");
  EXPECT_TRUE(becomes([&] { return !snapshot_call_windows(ax).has_value(); }));
}

TEST_F(CallWindowDesktop, ThePollerWritesTheSpeakingSpansBesideTheRecording) {
  namespace poller = active_speaker_poller;
  orvane::test_support::TempDir dir;
  const auto sidecar = dir / "call.active-speakers.jsonl";
  call_app.must("status Bea Nunes is speaking");
  ASSERT_TRUE(becomes([&] { return snapshot_call_windows(ax).has_value(); }));
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto running = poller::ActiveSpeakerPoller::start(sidecar, poller::Clock::now(), stop, ax);
  ASSERT_TRUE(running);
  // Zod's tile lights up and goes out until a poll saw both and his span is written.
  EXPECT_TRUE(becomes([&] {
    call_app.must("tile 0 participant-tile active-speaker");
    std::this_thread::sleep_for(300ms);
    call_app.must("tile 0 participant-tile");
    std::this_thread::sleep_for(300ms);
    return !load_events(sidecar).empty();
  }));
  stop->store(true);
  running->stop();
  std::vector<ActiveSpeakerEvent> events;
  // The stop waits a bounded time; a busy machine may finish the last write later.
  EXPECT_TRUE(becomes([&] {
    events = load_events(sidecar);
    return std::any_of(events.begin(), events.end(),
                       [](const ActiveSpeakerEvent& e) { return e.participant_display_name == "Bea Nunes"; });
  }));
  for (const ActiveSpeakerEvent& e : events) {
    EXPECT_LT(e.offset_ms_start, e.offset_ms_end);
    EXPECT_EQ(e.app, "Zoom");
    const bool zod = e.participant_display_name == "Zod Ruiz" && e.signal_kind == SignalKind::ActiveTile;
    const bool bea = e.participant_display_name == "Bea Nunes" && e.signal_kind == SignalKind::SpeakingIndicator;
    EXPECT_TRUE(zod || bea) << e.participant_display_name;
  }
}

}  // namespace desktop_test
}  // namespace orvane::speakers::active_speaker
