// The shared system-calendar read: one read per key, older keys never win, each stored
// snapshot is new once, a failed job keeps what was stored.
#include "orvane/desktop_state/platform_read_slot.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace orvane::desktop_state::calendar_feed {
namespace {

struct Snap {
  int value = 0;
};

TEST(PlatformReadSlot, ReadersOfOneKeyShareOneRead) {
  int runs = 0;
  PlatformReadSlot<Snap> slot([&] { return std::optional<Snap>{Snap{++runs}}; });
  auto first = slot.join_or_start(7);
  auto second = slot.join_or_start(7);
  ASSERT_TRUE(first.run);
  EXPECT_FALSE(second.run);
  first.run();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(second.read.get()->value, 1);
  // Handed out as new once; the latest stays.
  EXPECT_EQ(slot.take(8), nullptr);
  EXPECT_EQ(slot.take(7)->value, 1);
  EXPECT_EQ(slot.take(7), nullptr);
  EXPECT_EQ(slot.latest()->value, 1);
  // The read is over: the same key starts another.
  auto third = slot.join_or_start(7);
  ASSERT_TRUE(third.run);
  third.run();
  EXPECT_EQ(runs, 2);
}

TEST(PlatformReadSlot, AReadForAnOlderKeyNeverReplacesANewerSnapshot) {
  int value = 0;
  PlatformReadSlot<Snap> slot([&] { return std::optional<Snap>{Snap{++value}}; });
  auto old_read = slot.join_or_start(1);
  auto new_read = slot.join_or_start(2);  // a new key starts a new read; the old goes on
  ASSERT_TRUE(old_read.run && new_read.run);
  old_read.run();
  EXPECT_EQ(slot.latest()->value, 1);
  EXPECT_FALSE(slot.join_or_start(2).run);  // the newer read is still the one in flight
  new_read.run();
  EXPECT_EQ(slot.take(2)->value, 2);
  auto late = slot.join_or_start(1);
  late.run();
  EXPECT_EQ(late.read.get()->value, 3);  // its own readers get it
  EXPECT_EQ(slot.latest()->value, 2);
  EXPECT_EQ(slot.take(1), nullptr);
}

TEST(PlatformReadSlot, AFailedJobYieldsNothingAndKeepsTheStoredSnapshot) {
  int calls = 0;
  PlatformReadSlot<Snap> slot([&]() -> std::optional<Snap> {
    ++calls;
    if (calls == 2) throw std::runtime_error("helper gone");
    if (calls == 3) return std::nullopt;
    return Snap{calls};
  });
  slot.join_or_start(1).run();
  for (const std::uint64_t key : {2u, 3u}) {
    auto failed = slot.join_or_start(key);
    failed.run();
    EXPECT_EQ(failed.read.get(), nullptr) << key;
    EXPECT_EQ(slot.take(key), nullptr) << key;
  }
  EXPECT_EQ(slot.latest()->value, 1);
}

TEST(PlatformReadSlot, TheKeyHoldsTheLowHalvesOfGenerationAndChangeCount) {
  EXPECT_EQ(platform_read_key(0x1'0000'0002, 0x3'0000'0004), 0x0000'0002'0000'0004u);
}

}  // namespace
}  // namespace orvane::desktop_state::calendar_feed
