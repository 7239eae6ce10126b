#include "orvane/dictation_session/model_cache.hpp"
#include "orvane/dictation_session/session.hpp"

#include <gtest/gtest.h>

namespace orvane::dictation_session {
namespace {

TEST(DictationModelCacheTest, KeepsOneModelPerPath) {
  auto* raw = reinterpret_cast<whisper_context*>(0x1);
  int freed = 0;
  return_model_to_cache("/m/a.bin", SharedModel(raw, [&](whisper_context*) { ++freed; }));
  EXPECT_FALSE(take_cached_model("/m/b.bin"));
  EXPECT_EQ(freed, 1);
  EXPECT_FALSE(take_cached_model("/m/a.bin"));
}

}  // namespace
}  // namespace orvane::dictation_session
