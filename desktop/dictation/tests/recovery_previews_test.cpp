// The recovery preview cache on a fake clock: four previews at most, the oldest pushed
// out by a fifth, 600 seconds of life, reads that leave the entry, and discard.
#include "orvane/desktop_dictation/recovery_previews.hpp"

#include <gtest/gtest.h>

namespace orvane::desktop_dictation::commands {
namespace {

using std::chrono::seconds;

RecoveryPreview preview(const std::string& id) {
  RecoveryPreview p;
  p.made_from.id = id;
  p.made_from.raw_text = "as heard";
  p.candidate.id = id;
  p.candidate.raw_text = "as heard again";
  return p;
}

TEST(RecoveryPreviews, AFifthPreviewPushesOutTheOldest) {
  RecoveryPreviewCache cache;
  const PreviewClock::time_point t0{};
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(cache.store(preview("dict-" + std::to_string(i)), t0 + seconds(i)));
  EXPECT_EQ(ids, (std::vector<std::string>{"recovery-preview-0", "recovery-preview-1", "recovery-preview-2",
                                           "recovery-preview-3", "recovery-preview-4"}));
  const auto now = t0 + seconds(10);
  EXPECT_EQ(cache.read(ids[0], now).error().text(), recovery_preview_expired);
  for (int i = 1; i < 5; ++i) {
    const auto read = cache.read(ids[i], now);
    ASSERT_TRUE(read) << ids[i];
    EXPECT_EQ(read->made_from.id, "dict-" + std::to_string(i));
  }
}

TEST(RecoveryPreviews, TiedPreviewsGoInTheOrderTheyCame) {
  RecoveryPreviewCache cache;
  const PreviewClock::time_point t0{};
  std::vector<std::string> ids;
  // Eleven, so the identifiers' text order ("-10" before "-2") differs from theirs.
  for (int i = 0; i < 11; ++i) ids.push_back(cache.store(preview("dict"), t0));
  for (int i = 0; i < 11; ++i) EXPECT_EQ(cache.read(ids[i], t0).has_value(), i >= 7) << ids[i];
}

TEST(RecoveryPreviews, APreviewLives600SecondsAndReadsLeaveIt) {
  RecoveryPreviewCache cache;
  const PreviewClock::time_point t0{};
  const std::string id = cache.store(preview("dict-a"), t0);
  const auto first = cache.read(id, t0 + seconds(599));
  const auto second = cache.read(id, t0 + seconds(599));
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(first->candidate, second->candidate);
  EXPECT_EQ(first->candidate.raw_text, "as heard again");
  EXPECT_EQ(cache.read(id, t0 + seconds(600)).error().text(), recovery_preview_expired);

  // Only discard removes one; a second discard finds nothing.
  const auto later = t0 + seconds(1'000);
  const std::string kept = cache.store(preview("dict-b"), later);
  cache.discard(kept);
  cache.discard(kept);
  EXPECT_EQ(cache.read(kept, later).error().text(), recovery_preview_expired);
  EXPECT_EQ(cache.read("recovery-preview-99", later).error().text(), recovery_preview_expired);
}

}  // namespace
}  // namespace orvane::desktop_dictation::commands
