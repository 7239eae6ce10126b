#include "orvane/copilot_coach/model.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "scripted_model.hpp"

namespace orvane::copilot_coach {
namespace model_test {

TEST(CopilotModel, DefaultStrategyRefresh) {
  const AppleFoundationCopilotModel model;
  copilot::StrategyRequest request;
  request.evidence_revision = 3;
  auto flag = make_cancel_flag();
  auto state = model.refresh_strategy(request, *flag);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->steer_toward, std::vector<std::string>{"Advance the meeting goal:"});
  EXPECT_TRUE(state->open_threads.empty() && state->unmet_goal_items.empty());
  EXPECT_EQ(state->evidence_revision, 3u);

  flag->store(true, std::memory_order_release);
  const auto cancelled = model.refresh_strategy(request, *flag);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, ModelErrorKind::Cancelled);
  EXPECT_EQ(cancelled.error().text(), "copilot model request cancelled");
}

TEST(CopilotModel, OnDevicePlaceholderServesNothing) {
  const AppleFoundationCopilotModel model;
  EXPECT_EQ(model.provider_id(), "apple-fm");
  EXPECT_EQ(model.model_name(), "apple-foundation-model");
  EXPECT_EQ(model.locality(), ModelLocality::OnDevice);
  EXPECT_EQ(locality_name(model.locality()), "OnDevice");
  EXPECT_EQ(model.context_tokens(), 4096u);
  const ModelError unsupported{"Apple Foundation Models copilot provider is not implemented in contract v1",
                               ModelErrorKind::Unsupported};
  EXPECT_EQ(model.prewarm().error(), unsupported);
  bool called = false;
  EXPECT_EQ(model.stream_structured({}, *make_cancel_flag(), [&](StreamUpdate) { called = true; }).error(),
            unsupported);
  EXPECT_FALSE(called);
  const ProviderHealth health = model.health();
  EXPECT_EQ(health.state, ProviderState::Unsupported);
  EXPECT_EQ(health.detail, "provider stub only; no data will be sent");
  EXPECT_EQ(health.provider, "apple-fm");
}

// The cloud candidate is offered to the routing but can never serve: every request
// fails with the same message, whatever the model name, and nothing is sent.
TEST(CopilotModel, CloudPlaceholderFailsEveryRequest) {
  const ModelError unsupported{"cloud copilot provider is not implemented in contract v1",
                               ModelErrorKind::Unsupported};
  for (const std::string name : {"qwen3.5:4b", ""}) {
    const CloudCopilotModel model(name);
    EXPECT_EQ(model.provider_id(), "cloud");
    EXPECT_EQ(model.model_name(), name);
    EXPECT_EQ(model.locality(), ModelLocality::Cloud);
    EXPECT_EQ(model.context_tokens(), 128000u);
    bool called = false;
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(model.prewarm().error(), unsupported);
      EXPECT_EQ(model.stream_structured({}, *make_cancel_flag(), [&](StreamUpdate) { called = true; }).error(),
                unsupported);
    }
    EXPECT_FALSE(called);

    const ProviderHealth first = model.health();
    const ProviderHealth second = model.health();
    for (const ProviderHealth& h : {first, second}) {
      EXPECT_EQ(h.provider, "cloud");
      EXPECT_EQ(h.model, name);
      EXPECT_EQ(h.state, ProviderState::Unsupported);
      EXPECT_EQ(h.detail, "provider stub only; no data will be sent");
    }
    EXPECT_LE(base::timefmt::to_time_point(first.checked_at), base::timefmt::to_time_point(second.checked_at));
  }
}

// The scripted model the runner's tests lean on: it streams, completes once, holds and
// honours a cancel set while it holds.
TEST(ScriptedModel, StreamsHoldsAndHonoursCancel) {
  scripted::ScriptedModel model;
  model.push({{"{\"kind\"", ":\"Say\"}"}, copilot::NudgeDraft{copilot::NudgeKind::Say, "Summarise", "recap"}});
  std::vector<StreamUpdate> seen;
  auto answer = model.stream_structured({}, *make_cancel_flag(), [&](StreamUpdate u) { seen.push_back(u); });
  ASSERT_TRUE(answer);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(std::get<TextDelta>(seen[1]).text, ":\"Say\"}");
  EXPECT_EQ(std::get<Completed>(seen[2]).draft, *answer);

  model.hold();
  auto flag = make_cancel_flag();
  std::expected<copilot::NudgeDraft, ModelError> held;
  std::thread call([&] { held = model.stream_structured({}, *flag, [](StreamUpdate) {}); });
  ASSERT_TRUE(model.wait_for_waiting(1));
  flag->store(true, std::memory_order_release);
  call.join();
  EXPECT_EQ(held.error().kind, ModelErrorKind::Cancelled);
  EXPECT_EQ(model.requests().size(), 2u);
}

}  // namespace model_test
}  // namespace orvane::copilot_coach
