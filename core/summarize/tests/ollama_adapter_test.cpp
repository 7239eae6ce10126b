#include <gtest/gtest.h>

#include "orvane/summarize/ollama_adapter.hpp"
#include "provider_stub.hpp"

namespace orvane::summarize::ollama {
namespace {

using testing::StubAnswer;

TEST(OllamaAdapter, NoServer) {
  const std::string base = "http://127.0.0.1:" + std::to_string(testing::closed_port());
  const OllamaAdapter adapter{base, "llama3.2", std::chrono::milliseconds(2000)};
  const OllamaHealth health = adapter.health();
  EXPECT_FALSE(health.ok);
  EXPECT_TRUE(health.message.starts_with("Ollama is unavailable at " + base + ": ")) << health.message;
  EXPECT_TRUE(std::holds_alternative<OllamaError::Transport>(adapter.prewarm().error().value));
}

TEST(OllamaAdapter, AnswersOfAServer) {
  testing::ProviderStub stub;
  const OllamaAdapter adapter{stub.url(), "llama3.2", std::chrono::milliseconds(2000)};
  stub.answer({404, "model 'llama3.2' not found"});
  const auto failed = adapter.prewarm();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), (OllamaError{OllamaError::Http{404, "model 'llama3.2' not found"}}));
  EXPECT_EQ(stub.requests().at(0).path, "/api/generate");
  EXPECT_EQ(stub.requests().at(0).json(),
            nlohmann::json({{"model", "llama3.2"}, {"prompt", ""}, {"stream", false}, {"keep_alive", "10m"}}));
  stub.answer({200, "{}"});
  EXPECT_TRUE(adapter.prewarm().has_value());

  stub.answer({200, R"({"models":[]})"});  // reachable, whatever models it has
  EXPECT_EQ(adapter.health(), (OllamaHealth{true, "Ollama is reachable at " + stub.url()}));
  stub.answer({500, "boom"});
  EXPECT_EQ(adapter.health(), (OllamaHealth{false, "Ollama HTTP 500: boom"}));
  StubAnswer slow{200, "{}"};
  slow.delay = std::chrono::milliseconds(600);
  stub.answer(slow);
  const OllamaAdapter hurried{stub.url(), "llama3.2", std::chrono::milliseconds(250)};
  const OllamaHealth late = hurried.health();
  EXPECT_FALSE(late.ok);
  EXPECT_NE(late.message.find("Timeout"), std::string::npos) << late.message;
  EXPECT_EQ(to_json(ChatMessage{"user", "hi"}).dump(), R"({"role":"user","content":"hi"})");
}

}  // namespace
}  // namespace orvane::summarize::ollama
