// The fast-model routing with scripted candidates on a test clock: which candidates a
// request names, the reasons in their order, the score and the sentences; and the
// local model server whose host is off this computer, refused unless cloud is allowed.
#include "orvane/copilot_coach/routing.hpp"

#include <gtest/gtest.h>

#include "orvane/copilot_coach/ollama_provider.hpp"
#include "provider_stub.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::copilot_coach {
namespace routing_test {

using std::chrono::milliseconds;

// A test clock the candidates move forward as their probes "take" time.
struct TestClock {
  std::chrono::steady_clock::time_point at{};
  MonotonicNow now() {
    return [this] { return at; };
  }
};

class ScriptedCandidate final : public CopilotModel {
 public:
  struct Script {
    std::string provider = "ollama";
    std::string model = "qwen3.5:4b";
    ModelLocality locality = ModelLocality::LocalService;
    std::uint64_t context_tokens = 8192;
    ProviderState state = ProviderState::Ready;
    std::string detail = "Ollama is reachable at http://127.0.0.1:11434";
    std::optional<ModelError> prewarm_error;
    milliseconds health_takes{0};
    milliseconds prewarm_takes{0};
  };
  ScriptedCandidate(TestClock& clock, Script script) : clock_(clock), script_(std::move(script)) {}

  mutable int health_calls = 0;
  mutable int prewarm_calls = 0;

  std::string provider_id() const override { return script_.provider; }
  std::string model_name() const override { return script_.model; }
  std::expected<void, ModelError> prewarm() const override {
    ++prewarm_calls;
    clock_.at += script_.prewarm_takes;
    if (script_.prewarm_error) return std::unexpected(*script_.prewarm_error);
    return {};
  }
  std::expected<copilot::NudgeDraft, ModelError> stream_structured(const copilot::CopilotRequest&, const CancelFlag&,
                                                                   const StreamSink&) const override {
    return std::unexpected(ModelError{"not used", ModelErrorKind::Unsupported});
  }
  ProviderHealth health() const override {
    ++health_calls;
    clock_.at += script_.health_takes;
    return {script_.provider, script_.model, script_.detail, {}, script_.state};
  }
  ModelLocality locality() const override { return script_.locality; }
  std::uint64_t context_tokens() const override { return script_.context_tokens; }

 private:
  TestClock& clock_;
  Script script_;
};

std::shared_ptr<ScriptedCandidate> candidate(TestClock& clock, ScriptedCandidate::Script script = {}) {
  return std::make_shared<ScriptedCandidate>(clock, std::move(script));
}

ScriptedCandidate::Script on_device() {
  ScriptedCandidate::Script script;
  script.provider = "apple-fm";
  script.model = "apple-foundation-model";
  script.locality = ModelLocality::OnDevice;
  script.context_tokens = 4096;
  script.detail = "on device";
  return script;
}

const std::string no_model =
    "Copilot could not find a ready model. Your recording and transcript are unaffected, and no meeting content was "
    "sent. Start Ollama and install the configured model (for example `ollama pull llama3.2`), or choose another "
    "provider in Pellum, then start Copilot again.";

std::string no_model_for(std::string_view provider) {
  std::string message = no_model;
  message.insert(message.find('.'), fmt::format(" for the requested provider '{}'", provider));
  return message;
}

TEST(FastModelRouting, TheRequestedProviderNarrowsTheProbe) {
  struct Case {
    std::optional<std::string> requested;
    std::vector<std::string> probed;  // providers, in order
    std::optional<std::string> error;  // else routed
  };
  const std::vector<Case> cases = {
      {std::nullopt, {"ollama", "apple-fm"}, std::nullopt},
      {" Auto-Local ", {"ollama", "apple-fm"}, std::nullopt},
      {"", {"ollama", "apple-fm"}, std::nullopt},
      {"OLLAMA", {"ollama"}, std::nullopt},
      {" apple ", {"apple-fm"}, no_model_for("apple")},
      {"mistral", {}, no_model_for("mistral")},
  };
  for (const Case& c : cases) {
    TestClock clock;
    ScriptedCandidate::Script placeholder = on_device();
    placeholder.state = ProviderState::Unsupported;
    const std::vector<std::shared_ptr<const CopilotModel>> candidates = {candidate(clock),
                                                                         candidate(clock, placeholder)};
    const auto route = route_fast_model(candidates, c.requested, {4096, 5000, false}, clock.now());
    const std::vector<RouteProbe>& probes = route ? route->probes : route.error().probes;
    std::vector<std::string> probed;
    for (const RouteProbe& p : probes) probed.push_back(p.provider);
    EXPECT_EQ(probed, c.probed) << c.requested.value_or("(none)");
    if (c.error) {
      ASSERT_FALSE(route.has_value());
      EXPECT_EQ(route.error().message, *c.error);
    } else {
      ASSERT_TRUE(route.has_value()) << route.error().message;
      EXPECT_EQ(route->model, candidates[0]);
    }
  }
  TestClock clock;
  const auto nothing = route_fast_model({}, std::nullopt, {4096, 5000, false}, clock.now());
  ASSERT_FALSE(nothing.has_value());
  EXPECT_TRUE(nothing.error().probes.empty());
  EXPECT_EQ(nothing.error().message, no_model);
}

TEST(FastModelRouting, ReasonsTakeTheFirstMatch) {
  struct Case {
    const char* name;
    ScriptedCandidate::Script script;
    std::string reason;
    bool usable;
    int prewarm_calls;
  };
  ScriptedCandidate::Script cloud;
  cloud.locality = ModelLocality::Cloud;
  cloud.context_tokens = 1024;  // too small as well: privacy is named first
  ScriptedCandidate::Script small = on_device();
  ScriptedCandidate::Script down;
  down.state = ProviderState::Unavailable;
  down.detail = "Ollama is unavailable at http://127.0.0.1:11434: refused";
  down.context_tokens = 8192;
  ScriptedCandidate::Script cold;
  cold.prewarm_error = ModelError{"Ollama HTTP 404: model not found", ModelErrorKind::Unavailable};
  const std::vector<Case> cases = {
      {"cloud not allowed", cloud, "blocked by the local-only privacy setting", false, 0},
      {"a small window", small, "context window is 4096 tokens; at least 8192 are required", false, 0},
      {"not ready", down, down.detail, false, 0},
      {"warm-up failed", cold, "provider probe succeeded but model prewarm failed: Ollama HTTP 404: model not found",
       false, 1},
      {"ready", {}, "Ollama is reachable at http://127.0.0.1:11434", true, 1},
  };
  for (const Case& c : cases) {
    TestClock clock;
    const auto model = candidate(clock, c.script);
    const auto route = route_fast_model({model}, std::nullopt, {8192, 5000, false}, clock.now());
    const std::vector<RouteProbe>& probes = route ? route->probes : route.error().probes;
    ASSERT_EQ(probes.size(), 1u) << c.name;
    EXPECT_EQ(probes[0].reason, c.reason) << c.name;
    EXPECT_EQ(probes[0].usable, c.usable) << c.name;
    EXPECT_EQ(route.has_value(), c.usable) << c.name;
    EXPECT_EQ(model->health_calls, 1) << c.name;
    EXPECT_EQ(model->prewarm_calls, c.prewarm_calls) << c.name;
  }
}

TEST(FastModelRouting, TheLowestScoreWins) {
  TestClock clock;
  ScriptedCandidate::Script local;
  local.health_takes = milliseconds(200);
  local.prewarm_takes = milliseconds(1000);
  ScriptedCandidate::Script device = on_device();
  device.health_takes = milliseconds(1210);
  const std::vector<std::shared_ptr<const CopilotModel>> candidates = {candidate(clock, local),
                                                                      candidate(clock, device)};
  const auto route = route_fast_model(candidates, std::nullopt, {4096, 1000, false}, clock.now());
  ASSERT_TRUE(route.has_value()) << route.error().message;
  ASSERT_EQ(route->probes.size(), 2u);
  EXPECT_EQ(route->probes[0].latency_ms, 1200u);
  EXPECT_EQ(route->probes[0].score, RouteScore{1425});
  EXPECT_EQ(route->probes[1].latency_ms, 1210u);
  EXPECT_EQ(route->probes[1].score, RouteScore{1420});
  EXPECT_EQ(route->model, candidates[1]);
  EXPECT_EQ(route->reason,
            "selected apple-fm / apple-foundation-model after a 1210ms live probe (above the 1000ms target, OnDevice, "
            "4096-token context)");

  // Equal scores: the first probed wins; a latency equal to the target is within it.
  TestClock even;
  ScriptedCandidate::Script first;
  first.health_takes = milliseconds(850);
  const std::vector<std::shared_ptr<const CopilotModel>> tied = {candidate(even, first), candidate(even, first)};
  const auto tie = route_fast_model(tied, std::nullopt, {4096, 850, false}, even.now());
  ASSERT_TRUE(tie.has_value());
  EXPECT_EQ(tie->model, tied[0]);
  EXPECT_EQ(tie->reason,
            "selected ollama / qwen3.5:4b after a 850ms live probe (within the 850ms target, LocalService, "
            "8192-token context)");

  // A clock that reads earlier than at the start counts as no time at all.
  TestClock backwards;
  ScriptedCandidate::Script stepped;
  stepped.health_takes = milliseconds(-50);
  const auto back = route_fast_model({candidate(backwards, stepped)}, std::nullopt, {4096, 5000, false}, backwards.now());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->probes[0].latency_ms, 0u);
  EXPECT_EQ(back->probes[0].score, RouteScore{25});
}

TEST(FastModelRouting, ALiveServerOnThisComputerIsChosen) {
  test_support::ProviderStub stub;
  stub.answer_always({200, "{}"});
  const test_support::ScopedEnv host("OLLAMA_HOST", stub.url() + "/");
  const config::CopilotConfig config;
  const auto model = std::make_shared<OllamaCopilotModel>(OllamaCopilotModel::from_config(config));
  const auto route = route_fast_model({model, std::make_shared<AppleFoundationCopilotModel>()}, config.fast_provider,
                                      RoutingPolicy::from_config(config));
  ASSERT_TRUE(route.has_value()) << route.error().message;
  EXPECT_EQ(route->model, model);
  EXPECT_TRUE(route->reason.starts_with("selected ollama / qwen3.5:4b after a ")) << route->reason;
  EXPECT_EQ(route->probes[1].reason, "provider stub only; no data will be sent");
  const auto seen = stub.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/api/tags");
  EXPECT_EQ(seen[1].path, "/api/generate");
}

// A server on another machine would be sent the meeting over plain HTTP: it is refused
// unless the coach settings allow cloud models, and then it is probed like any other.
TEST(FastModelRouting, AServerOffThisComputerNeedsCloudAllowed) {
  const test_support::ScopedEnv host("OLLAMA_HOST", "http://192.0.2.1:11434");  // a documentation address
  config::CopilotConfig config;
  config.target_latency_ms = 250;
  const auto model = std::make_shared<OllamaCopilotModel>(OllamaCopilotModel::from_config(config));
  EXPECT_EQ(model->locality(), ModelLocality::Cloud);

  const auto refused = route_fast_model({model}, std::nullopt, RoutingPolicy::from_config(config));
  ASSERT_FALSE(refused.has_value());
  ASSERT_EQ(refused.error().probes.size(), 1u);
  EXPECT_EQ(refused.error().probes[0].reason, "blocked by the local-only privacy setting");
  EXPECT_EQ(refused.error().message, no_model);

  config.allow_cloud = true;
  const auto allowed = route_fast_model({model}, std::nullopt, RoutingPolicy::from_config(config));
  ASSERT_FALSE(allowed.has_value());
  EXPECT_TRUE(allowed.error().probes[0].reason.starts_with("Ollama is unavailable at http://192.0.2.1:11434: "))
      << allowed.error().probes[0].reason;
}

}  // namespace routing_test
}  // namespace orvane::copilot_coach
