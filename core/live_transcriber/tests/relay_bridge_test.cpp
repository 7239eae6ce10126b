// The bridge from the partials channel to the relay attachment: partials arrive with
// their identity, closes are not carried, a full attachment drops the newest partial,
// and a destroyed bridge forwards nothing more.
#include "orvane/live_transcriber/relay_bridge.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace orvane::live_transcriber {
namespace {

using namespace std::chrono_literals;
namespace partials = live::live_partials;
constexpr std::uint64_t epoch = 1'700'000'000'000;

bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

std::optional<copilot::RelayPartial> next(copilot::RelayAttachment& attachment) {
  std::optional<copilot::RelayPartial> got;
  eventually([&] { return (got = attachment.try_recv()).has_value(); });
  return got;
}

TEST(RelayBridge, ForwardsPartialsAndPassesOverCloses) {
  auto [publisher, subscriber] = partials::channel(epoch, 8, "standalone");
  copilot::RelayAttachment attachment(epoch, 8, "standalone");
  auto bridge = RelayBridge::start(std::move(subscriber), attachment);
  ASSERT_TRUE(bridge);

  const auto now = std::chrono::steady_clock::now();
  EXPECT_FALSE(publisher.try_publish_for_snapshot("hello", 1200, now));
  auto first = next(attachment);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (copilot::RelayPartial{.source = "standalone", .text = "hello", .session_epoch = epoch,
                                          .utterance_seq = 1, .revision = 1, .offset_ms = 1200}));

  publisher.supersede_current(partials::SupersedeReason::finalized);
  EXPECT_FALSE(publisher.try_publish_for_snapshot("next one", 4000, now));
  auto second = next(attachment);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->utterance_seq, 2u);
  EXPECT_EQ(second->revision, 1u);
  EXPECT_EQ(second->text, "next one");
  EXPECT_FALSE(attachment.try_recv());
  EXPECT_TRUE(eventually([&] { return (*bridge)->counts().forwarded == 2; }));
}

TEST(RelayBridge, AFullAttachmentDropsAndNothingFlowsAfterTheBridgeEnds) {
  auto [publisher, subscriber] = partials::channel(epoch, 8, "standalone");
  copilot::RelayAttachment attachment(epoch, 1, "standalone");
  auto bridge = RelayBridge::start(std::move(subscriber), attachment);
  ASSERT_TRUE(bridge);
  const auto now = std::chrono::steady_clock::now();

  publisher.try_publish_for_snapshot("a", 0, now);
  ASSERT_TRUE(eventually([&] { return (*bridge)->counts().forwarded == 1; }));
  publisher.try_publish_for_snapshot("ab", 0, now);
  ASSERT_TRUE(eventually([&] { return (*bridge)->counts().dropped == 1; }));
  auto kept = attachment.try_recv();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->text, "a");

  bridge->reset();
  // The producer goes on without a reader, never waiting, and nothing reaches the relay.
  for (int i = 0; i < 100; ++i) publisher.try_publish_for_snapshot("more " + std::to_string(i), 0, now);
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(attachment.try_recv());
}

}  // namespace
}  // namespace orvane::live_transcriber
