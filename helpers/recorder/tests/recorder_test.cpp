// The recorder's pure pieces: file names beside the movie, microphone name matching,
// and the bounded sample queue.
#include "recorder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "serial_queue.hpp"

namespace orvane::sysrec {
namespace {

TEST(SysrecRecorder, FilesBesideTheMovie) {
  EXPECT_EQ(stem_path("/rec/call.mov", ".voice.wav"), "/rec/call.voice.wav");
  EXPECT_EQ(stem_path("/rec/call.mov", ".system.wav"), "/rec/call.system.wav");
  EXPECT_EQ(stem_path("/rec/call", ".voice.wav"), "/rec/call.voice.wav");
  EXPECT_EQ(recovery_path("/rec/call.mov", 1), "/rec/call.recovery-1.mov");
  EXPECT_EQ(recovery_path("/rec/call.mov", 2), "/rec/call.recovery-2.mov");
  EXPECT_EQ(recovery_path("/rec/call", 1), "/rec/call.recovery-1.mov");
}

TEST(SysrecRecorder, MicrophoneNamesMatchUnderCanonicalEquivalence) {
  EXPECT_TRUE(same_name("caf\u00e9 mic", "cafe\u0301 mic"));
  EXPECT_TRUE(same_name("mic", "mic"));
  EXPECT_FALSE(same_name("mic", "MIC")) << "letter case counts";
  EXPECT_FALSE(same_name("mic", " mic")) << "nothing is trimmed";
}

// Each stem's coverage lies within the stem: a stream whose first audio the server held
// from before the origin begins the stem, never before it; one that never delivered is
// missing for the whole stem.
TEST(SysrecRecorder, StemCoverageLiesWithinTheStem) {
  const struct {
    const char* name;
    std::optional<double> first;
    double end;
    std::int64_t leading_ms, trailing_ms;
  } rows[] = {
      {"began after the origin", 0.25, 9.5, 250, 500},
      {"held from before the origin", -0.4, 10.0, 0, 0},
      {"held from long before the origin", -12.0, 4.0, 0, 6000},
      {"delivered past the stop", 0.01, 10.2, 10, 0},
      {"first audio after the stop", 10.5, 10.6, 10000, 0},
      {"never delivered", std::nullopt, 0.0, 10000, 10000},
  };
  for (const auto& row : rows) {
    const auto coverage = stem_coverage(row.first, row.end, 10.0);
    EXPECT_EQ(coverage.leading_ms, row.leading_ms) << row.name;
    EXPECT_EQ(coverage.trailing_ms, row.trailing_ms) << row.name;
  }
}

TEST(SysrecRecorder, QueueRunsInOrderAndBoundsAudio) {
  SerialQueue queue(1.0);
  std::promise<void> release;
  auto gate = release.get_future().share();
  queue.post([gate] { gate.wait(); });  // holds the worker
  std::vector<int> order;
  EXPECT_TRUE(queue.post_audio([&] { order.push_back(1); }, 0.6));
  EXPECT_FALSE(queue.post_audio([&] { order.push_back(2); }, 0.6)) << "past the limit nothing is queued";
  EXPECT_TRUE(queue.post_audio([&] { order.push_back(3); }, 0.4));
  queue.post([&] { order.push_back(4); });  // control tasks are never refused
  release.set_value();
  queue.run_sync([&] { order.push_back(5); });
  EXPECT_EQ(order, (std::vector<int>{1, 3, 4, 5}));
  EXPECT_TRUE(queue.post_audio([] {}, 1.0)) << "the queue drained";
}

TEST(SysrecRecorder, QueueTicksOnItsWorker) {
  SerialQueue queue;
  std::atomic<int> ticks = 0;
  std::atomic<bool> on_worker = true;
  queue.set_tick(std::chrono::milliseconds(10), [&] {
    on_worker = on_worker && queue.on_worker();
    ++ticks;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  queue.run_sync([] {});
  EXPECT_GE(ticks, 3);
  EXPECT_TRUE(on_worker);
}

}  // namespace
}  // namespace orvane::sysrec
