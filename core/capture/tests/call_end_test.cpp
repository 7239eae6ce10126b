// Call-end tracking: the tracker's events over a timeline, the transcript cut, the cut
// offset and the continuation slots.
#include "orvane/capture/call_end.hpp"

#include <gtest/gtest.h>

namespace orvane::capture::call_end {
namespace {

using namespace std::chrono_literals;

struct Timeline {
  CallEndTracker tracker;
  Instant t{std::chrono::hours(1)};
  explicit Timeline(std::chrono::seconds release) : tracker(release) {}
  // One observation per second from now until `until` seconds; the events with their second.
  std::vector<std::pair<int, CallEndEvent>> run(int seconds, const CallEndObservation& o, std::chrono::milliseconds step = 1000ms) {
    std::vector<std::pair<int, CallEndEvent>> out;
    for (int i = 0; i < seconds; ++i) {
      for (auto& e : tracker.observe(t, o)) out.emplace_back(i, e);
      t += step;
    }
    return out;
  }
};

CallEndObservation holding() { return {AppSet{}, {"Zoom"}, true}; }

TEST(CallEndTrackerTest, ReleasedAndQuietConfirmsAfterTheReleaseTime) {
  Timeline line(3s);
  auto start = line.run(1, holding());
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0].second, CallEndEvent(OwnerSet{{"Zoom"}, false}));
  auto after = line.run(5, {AppSet{}, {}, true});
  ASSERT_EQ(after.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<MicReleased>(after[0].second));
  EXPECT_EQ(after[1].first, 3);
  EXPECT_EQ(std::get<Confirmed>(after[1].second).evidence, CallEndEvidence::ReleasedAndQuiet);
  EXPECT_TRUE(line.tracker.ended());
  auto back = line.run(1, holding());
  EXPECT_EQ(back[0].second, CallEndEvent(MicReacquired{{"Zoom"}}));
  EXPECT_FALSE(line.tracker.ended());
}

TEST(CallEndTrackerTest, ThresholdsByEvidence) {
  struct Case {
    std::chrono::seconds release;
    CallEndObservation released;
    int confirmed_at;
    CallEndEvidence evidence;
  };
  const Case cases[] = {
      {3s, {std::nullopt, {}, true}, 8, CallEndEvidence::ReleasedPlaybackUnknown},
      {12s, {std::nullopt, {}, true}, 12, CallEndEvidence::ReleasedPlaybackUnknown},
      {3s, {AppSet{"Zoom"}, {}, true}, 5, CallEndEvidence::ReleasedPlaybackMeasuredQuiet},
  };
  for (const auto& c : cases) {
    Timeline line(c.release);
    line.run(1, holding());
    auto events = line.run(20, c.released);
    const auto it = std::find_if(events.begin(), events.end(),
                                 [](const auto& e) { return std::holds_alternative<Confirmed>(e.second); });
    ASSERT_NE(it, events.end());
    EXPECT_EQ(it->first, c.confirmed_at);
    EXPECT_EQ(std::get<Confirmed>(it->second).evidence, c.evidence);
  }
}

TEST(CallEndTrackerTest, HoldsSlowPollsAndLateOwners) {
  Timeline line(3s);
  EXPECT_TRUE(line.run(1, {AppSet{}, {}, true}).empty());
  auto late = line.run(1, holding());
  EXPECT_EQ(late[0].second, CallEndEvent(OwnerSet{{"Zoom"}, true}));
  auto held = line.run(3, {AppSet{"Zoom"}, {}, std::nullopt});
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].second, CallEndEvent(HeldByPlayback{{"Zoom"}}));
  auto slow = line.run(5, {AppSet{}, {}, true}, 3000ms);
  EXPECT_EQ(slow.size(), 5u);  // a release restarted on every slow poll
  for (const auto& e : slow) EXPECT_TRUE(std::holds_alternative<MicReleased>(e.second));
}

TEST(CallEndTrackerTest, AResetRestartsTheReleaseButKeepsTheOwner) {
  Timeline line(3s);
  line.run(1, holding());
  line.run(2, {AppSet{}, {}, true});
  line.tracker.reset();
  auto after = line.run(4, {AppSet{}, {}, true});
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0], std::make_pair(0, CallEndEvent(MicReleased{{"Zoom"}})));
  EXPECT_EQ(after[1].first, 3);
  EXPECT_EQ(std::get<Confirmed>(after[1].second).apps, std::vector<std::string>{"Zoom"});
}

TEST(TranscriptCut, LinesAfterTheEnd) {
  const std::string text =
      "[01:06] kept\n[01:07] gone\n  [1:00:00] gone too\n[Speaker 1 01:00] kept\n[no time] kept\nplain line\n";
  auto [kept, removed] = cut_transcript_after(text, 66);
  EXPECT_EQ(removed, 2u);
  EXPECT_EQ(kept, "[01:06] kept\n[Speaker 1 01:00] kept\n[no time] kept\nplain line\n");
}

TEST(CutOffset, AddsOneSecondAndRefusesNegatives) {
  base::timefmt::DateTime start{2026, 1, 2, 10, 0, 0, 0, 0};
  base::timefmt::DateTime end{2026, 1, 2, 10, 1, 5, 400'000'000, 0};
  EXPECT_EQ(cut_offset(start, end), std::chrono::nanoseconds(66'400'000'000));
  EXPECT_EQ(cut_offset(end, start), std::nullopt);
  EXPECT_EQ(cut_offset(std::nullopt, end), std::nullopt);
}

TEST(Continuation, WindowsOfThirteenAndThirtySeconds) {
  const Instant t0{std::chrono::hours(5)};
  offer_undo("/m/a.wav", t0);
  EXPECT_FALSE(continue_last_call(t0 + 14s));
  offer_undo("/m/b.wav", t0);
  EXPECT_TRUE(continue_last_call(t0 + 13s));
  recording_started(t0 + 20s);
  EXPECT_EQ(take_continuation(), "/m/b.wav");
  EXPECT_EQ(take_continuation(), std::nullopt);

  // Continue first, then the stop completes; a start 31 s later drops it.
  EXPECT_TRUE(continue_last_call(t0));
  offer_undo("/m/c.wav", t0 + 5s);
  recording_started(t0 + 36s);
  EXPECT_EQ(take_continuation(), std::nullopt);

  record_call_end({2026, 1, 2, 10, 0, 0, 0, 0});
  EXPECT_TRUE(take_call_end().has_value());
  EXPECT_FALSE(take_call_end().has_value());
}

}  // namespace
}  // namespace orvane::capture::call_end
