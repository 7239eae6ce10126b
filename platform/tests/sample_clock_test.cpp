// A stream's clock on made-up deliveries: its start is its earliest estimate, a late
// delivery moves nothing, and time that passed without its audio (a recorder held up
// longer than its server kept audio for it) is a gap before what follows.
#include "orvane/platform/sample_clock.hpp"

#include <gtest/gtest.h>

namespace orvane::platform::audio {
namespace {

using namespace std::chrono_literals;
using Clock = SampleClock::Clock;

// Seconds from the made-up epoch.
double seconds(Clock::time_point at, Clock::time_point epoch) { return std::chrono::duration<double>(at - epoch).count(); }

struct Stream {
  SampleClock clock;
  Clock::time_point epoch = Clock::now();
  // A delivery of `audio` seconds at `at` seconds; when its first sample was captured.
  double deliver(double audio, double at) {
    return seconds(clock.heard(audio, epoch + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(at))),
                   epoch);
  }
};

TEST(SampleClock, ItsStartIsTheEarliestEstimateAndALateDeliveryMovesNothing) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> deliveries;  // (audio, at)
    double start;
  } cases[] = {
      // The first delivery came late, carrying little: the next ones show where it began.
      {"late first delivery", {{0.02, 0.50}, {0.38, 0.50}, {0.02, 0.52}}, 0.10},
      {"on time", {{0.02, 0.12}, {0.02, 0.14}, {0.02, 0.16}}, 0.10},
      // Held up for 0.6 s: the backlog arrives at once, and the estimate falls back.
      {"a late batch", {{0.02, 0.12}, {0.02, 0.74}, {0.58, 0.74}, {0.02, 0.76}}, 0.10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Stream s;
    for (auto [audio, at] : c.deliveries) s.deliver(audio, at);
    EXPECT_NEAR(seconds(s.clock.at(0), s.epoch), c.start, 1e-6);
    EXPECT_EQ(s.clock.lost(), Clock::duration(0));
  }
}

TEST(SampleClock, TimeWithoutItsAudioIsAGapBeforeWhatFollows) {
  Stream s;
  for (int i = 1; i <= 50; ++i) s.deliver(0.02, 0.10 + 0.02 * i);  // a second, from 0.10
  // Held up 20 s, its server kept the first 13 of them: the backlog lies where it was
  // captured, then live audio 7 s later than its count says.
  EXPECT_NEAR(s.deliver(13.0, 21.10), 1.10, 1e-6);
  double at = 21.10;
  double last = 0;
  for (int i = 1; i <= 100; ++i) last = s.deliver(0.02, at += 0.02);
  // Once every delivery has come 7 s late for a second, what follows lies 7 s on.
  EXPECT_NEAR(last, at - 0.02, 1e-6);
  EXPECT_NEAR(std::chrono::duration<double>(s.clock.lost()).count(), 7.0, 1e-6);
  EXPECT_NEAR(seconds(s.clock.reached(), s.epoch), at, 1e-6);
}

TEST(SampleClock, AStreamThatDeliversBlocksAheadIsNoGap) {
  // A source that posts two seconds at once: its first piece in each comes late, the
  // rest of the block with it.
  Stream s;
  for (int block = 0; block < 10; ++block) {
    const double at = 2.0 * block + 0.5;
    for (int piece = 0; piece < 4; ++piece) s.deliver(0.5, at);
  }
  EXPECT_EQ(s.clock.lost(), Clock::duration(0));
  EXPECT_NEAR(seconds(s.clock.at(0), s.epoch), -1.5, 1e-6);
}

}  // namespace
}  // namespace orvane::platform::audio
