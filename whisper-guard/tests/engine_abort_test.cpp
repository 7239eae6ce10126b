// A pass's abort inside a scope is asked after every node of the engine's graphs, so an
// abort stops the encoder at once instead of after it; outside a scope whisper.cpp asks
// it only between graphs, and a decoder state kept across passes keeps no abort of a
// pass that has ended.
#include <gtest/gtest.h>
#include <whisper.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "orvane/test_support/env.hpp"
#include "orvane/whisper_guard/engine_abort.hpp"
#include "whisper_test_model.hpp"

namespace {

namespace ea = orvane::whisper_guard::engine_abort;

struct ContextFree {
  void operator()(whisper_context* ctx) const { whisper_free(ctx); }
};
struct StateFree {
  void operator()(whisper_state* state) const { whisper_free_state(state); }
};

// Counts the times it is asked, and answers true from the `abort_at`th time on (0: never).
struct Asked {
  int count = 0;
  int abort_at = 0;
  static bool ask(void* data) {
    auto* self = static_cast<Asked*>(data);
    ++self->count;
    return self->abort_at > 0 && self->count >= self->abort_at;
  }
};

class EngineAbort : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto model = dir_ / "model.bin";
    auto made = orvane::test_support::make_whisper_test_model(model, {.preset = "test", .text_ctx = 16});
    ASSERT_TRUE(made.has_value()) << made.error();
    whisper_context_params cp = whisper_context_default_params();
    cp.use_gpu = false;
    ctx_.reset(whisper_init_from_file_with_params(model.c_str(), cp));
    ASSERT_NE(ctx_, nullptr);
    state_.reset(whisper_init_state(ctx_.get()));
    ASSERT_NE(state_, nullptr);
    audio_.resize(WHISPER_SAMPLE_RATE);
    for (std::size_t i = 0; i < audio_.size(); ++i)
      audio_[i] = 0.5f * static_cast<float>(
                             std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / WHISPER_SAMPLE_RATE));
  }

  // One pass on the kept state with `asked` as its abort callback; whisper_full's answer.
  int pass(Asked& asked) {
    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    p.n_threads = 2;
    p.language = "en";
    p.no_context = true;
    p.temperature_inc = 0.0f;
    p.print_progress = p.print_realtime = p.print_special = p.print_timestamps = false;
    p.abort_callback = &Asked::ask;
    p.abort_callback_user_data = &asked;
    return whisper_full_with_state(ctx_.get(), state_.get(), p, audio_.data(), static_cast<int>(audio_.size()));
  }

  orvane::test_support::TempDir dir_;
  std::unique_ptr<whisper_context, ContextFree> ctx_;
  std::unique_ptr<whisper_state, StateFree> state_;
  std::vector<float> audio_;
};

TEST_F(EngineAbort, InAScopeTheAbortIsAskedAtEveryNodeAndStopsTheGraphAtOnce) {
  Asked between;
  ASSERT_EQ(pass(between), 0);
  ASSERT_GT(between.count, 0);

  Asked inside;
  {
    const ea::Scope scope(&Asked::ask, &inside);
    ASSERT_EQ(pass(inside), 0);
  }
  // The encoder alone has more nodes than the whole pass has graphs.
  EXPECT_GT(inside.count, 2 * between.count)
      << "asked " << inside.count << " times in a scope, " << between.count << " times without";

  // The third node ends the pass: nothing is asked after the abort, and no text is left.
  Asked stopping{.abort_at = 3};
  {
    const ea::Scope scope(&Asked::ask, &stopping);
    EXPECT_NE(pass(stopping), 0);
  }
  EXPECT_EQ(stopping.count, 3);
  EXPECT_EQ(whisper_full_n_segments_from_state(state_.get()), 0);

  // The kept state's backend holds no abort of those passes: a pass outside any scope
  // asks its own callback, between graphs only, and decodes as the first one did.
  const int before = inside.count;
  Asked after;
  EXPECT_EQ(pass(after), 0);
  EXPECT_EQ(inside.count, before);
  EXPECT_EQ(after.count, between.count);
}

TEST_F(EngineAbort, TheInnermostScopeGoverns) {
  Asked outer, inner{.abort_at = 1};
  const ea::Scope outside(&Asked::ask, &outer);
  {
    const ea::Scope inside(&Asked::ask, &inner);
    EXPECT_NE(pass(inner), 0);
  }
  EXPECT_EQ(inner.count, 1);
  EXPECT_EQ(outer.count, 0);
  Asked own;
  EXPECT_EQ(pass(own), 0);  // the outer scope's callback never aborts
  EXPECT_GT(outer.count, 0);
}

}  // namespace
