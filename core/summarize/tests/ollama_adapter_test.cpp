#include <gtest/gtest.h>

#include "orvane/summarize/ollama_adapter.hpp"
#include "provider_stub.hpp"

namespace orvane::summarize::ollama {
namespace {

using test_support::StubAnswer;

TEST(OllamaAdapter, NoServer) {
  const std::string base = "http://127.0.0.1:" + std::to_string(test_support::closed_port());
  const OllamaAdapter adapter{base, "llama3.2", std::chrono::milliseconds(2000)};
  const OllamaHealth health = adapter.health();
  EXPECT_FALSE(health.ok);
  EXPECT_TRUE(health.message.starts_with("Ollama is unavailable at " + base + ": ")) << health.message;
  EXPECT_TRUE(std::holds_alternative<OllamaError::Transport>(adapter.prewarm().error().value));
}

TEST(OllamaAdapter, AnswersOfAServer) {
  test_support::ProviderStub stub;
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

// Every probe of a local model server: the names it lists, and each way the probe fails
// as its own kind, which the desktop's readiness texts and list_tags's messages read.
TEST(OllamaTags, TheProbeNamesItsModelsOrHowItFailed) {
  using Kind = TagsProbeError::Kind;
  test_support::ProviderStub stub;
  stub.answer({200, R"({"models":[{"name":" llama3.2 ","model":"llama3.2:latest"},{"name":"llama3.2"}]})"});
  EXPECT_EQ(probe_tags(stub.url(), std::chrono::milliseconds(2000), 1 << 20).value(),
            (std::vector<std::string>{"llama3.2", "llama3.2:latest"}));
  EXPECT_EQ(stub.requests().at(0).path, "/api/tags");
  const struct {
    const char* name;
    StubAnswer answer;
    Kind kind;
    std::string listed;  // list_tags's message
  } cases[] = {
      {"an error status", {503, "loading"}, Kind::Status, "Ollama HTTP 503: loading"},
      {"a redirect is no list either", {302, ""}, Kind::Status, "Ollama HTTP 302: "},
      {"not the model list", {200, R"({"models":"none"})"}, Kind::Unreadable, ""},
      {"not JSON", {200, "<html>"}, Kind::Unreadable, ""},
      {"over the byte limit", {200, R"({"models":[)" + std::string(2000, ' ') + "]}"}, Kind::Unreadable, ""},
  };
  for (const auto& c : cases) {
    stub.answer(c.answer);
    const auto probed = probe_tags(stub.url(), std::chrono::milliseconds(2000), 1000);
    ASSERT_FALSE(probed) << c.name;
    EXPECT_EQ(probed.error().kind, c.kind) << c.name;
    if (c.answer.body.size() < 1000) {
      stub.answer(c.answer);
      const auto listed = list_tags(stub.url(), std::chrono::milliseconds(2000));
      ASSERT_FALSE(listed) << c.name;
      if (!c.listed.empty()) {
        EXPECT_EQ(listed.error().display(), c.listed) << c.name;
      }
    }
  }
  const std::string closed = "http://127.0.0.1:" + std::to_string(test_support::closed_port());
  EXPECT_EQ(probe_tags(closed, std::chrono::milliseconds(2000), 1000).error().kind, Kind::Unreachable);
}

// The three answer records as one table: defaults, nulls, wrong types, negative and
// fractional counts, a repeated key and keys the records do not know.
TEST(OllamaRecords, ReadLenientlyButByType) {
  using Frame = OllamaPullFrame;
  struct Case {
    std::string name;
    std::string text;
    bool ok;
    Frame frame{};
  } frames[] = {
      {"empty object: all defaults", "{}", true, {}},
      {"progress with extra keys", R"({"status":"pulling","digest":"sha256:1","completed":5,"total":10})", true,
       {"pulling", 5, 10, std::nullopt}},
      {"null counts are absent", R"({"status":"x","completed":null,"total":null})", true, {"x", {}, {}, {}}},
      {"an error text", R"({"error":"pull model manifest: file does not exist"})", true,
       {"", {}, {}, "pull model manifest: file does not exist"}},
      {"negative completed", R"({"completed":-1})", false},
      {"negative total", R"({"total":-5})", false},
      {"fractional count", R"({"total":1.5})", false},
      {"text for a count", R"({"completed":"5"})", false},
      {"number for the status", R"({"status":3})", false},
      {"repeated key", R"({"status":"a","status":"b"})", false},
  };
  for (const auto& c : frames) {
    SCOPED_TRACE(c.name);
    auto read = json::read<Frame>(c.text);
    ASSERT_EQ(read.has_value(), c.ok) << (read ? std::string() : read.error().text());
    if (!c.ok) continue;
    EXPECT_EQ(read->status, c.frame.status);
    EXPECT_EQ(read->completed, c.frame.completed);
    EXPECT_EQ(read->total, c.frame.total);
    EXPECT_EQ(read->error, c.frame.error);
  }

  auto empty = json::read<OllamaTagsResponse>("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->models.empty());
  auto tag = json::read<OllamaTag>(R"({"name":"qwen3.5:4b","size":123})");
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->name, "qwen3.5:4b");
  EXPECT_EQ(tag->model, "");
  auto bare = json::read<OllamaTag>("{}");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->name, "");
  EXPECT_FALSE(json::read<OllamaTagsResponse>(R"({"models":[],"models":[]})"));
  auto listed = json::read<OllamaTagsResponse>(R"({"models":[{"name":" a ","model":"a"},{"model":"b"},{"name":""}]})");
  ASSERT_TRUE(listed);
  EXPECT_EQ(tag_names(*listed), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace orvane::summarize::ollama
