// The tray calendar's refresh slot and thread: levels coalesce to the highest, tickets
// name the generation that covers a request, and the thread runs refreshes at the
// delays they answer or as soon as one is asked for.
#include "orvane/desktop_calendar/tray_calendar_refresh.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace orvane::desktop_calendar::calendar_feed {
namespace {

using namespace std::chrono_literals;

const auto past = std::chrono::steady_clock::time_point{};

TEST(RefreshSlot, TheHighestPendingLevelWins) {
  struct Case {
    std::vector<int> asked;  // -1: the calendar watch's request
    std::uint8_t taken;
  };
  const Case cases[] = {
      {{}, no_level}, {{0}, 0}, {{1}, 1}, {{0, 1}, 1}, {{1, 0}, 1}, {{-1}, 0}, {{1, -1}, 1}, {{-1, 1}, 1},
      {{2}, 1},  // a level past the forced one still asks
  };
  for (const auto& c : cases) {
    RefreshSlot slot;
    for (const int level : c.asked) {
      if (level < 0)
        slot.request_if_idle();
      else
        slot.request(static_cast<std::uint8_t>(level));
    }
    EXPECT_EQ(slot.begin(past), c.taken) << c.asked.size();
    slot.finish();
    // The level was taken: the next wait ends at its deadline with none.
    EXPECT_EQ(slot.begin(past), no_level);
    slot.finish();
  }
}

TEST(RefreshSlot, TicketsNameTheGenerationThatCoversTheRequest) {
  RefreshSlot slot;
  EXPECT_EQ(slot.request(0), 1u);  // waiting: the next refresh covers it
  EXPECT_EQ(slot.begin(past), 0);
  // While a refresh runs it may have read the calendar already: the one after it.
  const auto during = slot.request(0);
  EXPECT_EQ(during, slot.generation() + 2);
  EXPECT_FALSE(slot.wait_for(1, 0ms));
  slot.finish();
  EXPECT_TRUE(slot.wait_for(1, 0ms));
  EXPECT_FALSE(slot.wait_for(during, 0ms));
  EXPECT_EQ(slot.begin(past), 0);  // the request made during the first
  slot.finish();
  EXPECT_TRUE(slot.wait_for(during, 0ms));
}

TEST(RefreshLoop, RunsAtTheAnsweredDelaysWithoutRequests) {
  RefreshSlot slot;
  std::vector<std::uint8_t> levels;
  run_refresh_loop(
      slot,
      [&](std::uint8_t level) {
        levels.push_back(level);
        return 0ns;
      },
      0ns, [&] { return levels.size() < 3; });
  EXPECT_EQ(levels, (std::vector<std::uint8_t>{no_level, no_level, no_level}));
  EXPECT_EQ(slot.generation(), 3u);
}

TEST(RefreshLoop, ARequestEndsTheWaitAndAWaiterSeesItsRefreshEnd) {
  RefreshSlot slot;
  std::mutex mutex;
  std::vector<std::uint8_t> levels;
  std::atomic<bool> stop{false};
  std::promise<void> first_started;
  std::promise<void> release_first;
  auto release = release_first.get_future().share();
  std::thread thread([&] {
    run_refresh_loop(
        slot,
        [&](std::uint8_t level) {
          std::size_t count = 0;
          {
            const std::lock_guard lock(mutex);
            levels.push_back(level);
            count = levels.size();
          }
          if (count == 1) {
            first_started.set_value();
            release.wait();
          }
          return std::chrono::nanoseconds(1h);  // no timed refresh during the test
        },
        0ns, [&] { return !stop.load(); });
  });
  first_started.get_future().wait();
  // The first (timed) refresh runs: a request now needs the one after it.
  const auto ticket = slot.request(1);
  EXPECT_EQ(ticket, 2u);
  release_first.set_value();
  EXPECT_TRUE(slot.wait_for(ticket, 60s));
  // A request while the thread waits (an hour) starts a refresh at once.
  const auto next = slot.request(0);
  EXPECT_EQ(next, 3u);
  EXPECT_TRUE(slot.wait_for(next, 60s));
  stop = true;
  slot.request(0);
  thread.join();
  const std::lock_guard lock(mutex);
  ASSERT_GE(levels.size(), 3u);
  EXPECT_EQ(levels[0], no_level);
  EXPECT_EQ(levels[1], 1);
  EXPECT_EQ(levels[2], 0);
}

}  // namespace
}  // namespace orvane::desktop_calendar::calendar_feed
