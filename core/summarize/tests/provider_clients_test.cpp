#include <gtest/gtest.h>

#include <fstream>

#include "orvane/summarize/provider_clients.hpp"
#include "orvane/keys/keys.hpp"
#include "orvane/platform_test_support/secret_service_fake.hpp"
#include "orvane/summarize/provider_keys.hpp"
#include "provider_request.hpp"
#include "provider_stub.hpp"
#include "summary_env.hpp"

namespace orvane::summarize {
namespace {

using test_support::ProviderStub;
using test_support::ScopedEnv;
using test_support::StubAnswer;

StubAnswer chat_answer(const std::string& content, const std::string& finish = "stop") {
  return StubAnswer::json({{"choices", {{{"message", {{"content", content}}}, {"finish_reason", finish}}}}});
}

StubAnswer claude_answer(const std::string& text) {
  return StubAnswer::json({{"content", {{{"type", "text"}, {"text", text}}}}, {"stop_reason", "end_turn"}});
}

class ProviderClients : public ::testing::Test {
 protected:
  void SetUp() override {
    env.point_providers_at(stub.url());
    config.summarization.language = "auto";
  }
  SummaryInputs inputs() const { return {config, context, nullptr}; }

  test_support::SummaryEnv env;
  ProviderStub stub;
  config::Config config;
  PromptContext context;
};

TEST(ChunkTranscript, BudgetEdges) {
  const std::string text = "[A 0:01] abc\n[B 0:02] def\n";  // 26 bytes
  EXPECT_EQ(chunk_transcript(text.substr(0, 24), 6), std::vector<std::string>{text.substr(0, 24)});
  EXPECT_EQ(chunk_transcript("", 1), std::vector<std::string>{""});
  EXPECT_EQ(chunk_transcript("[A 0:01] abc\r\n[B 0:02] def", 6),
            (std::vector<std::string>{"[A 0:01] abc\n", "[B 0:02] def\n"}));
  EXPECT_EQ(chunk_transcript(std::string(30, 'x') + "\nshort", 2),
            (std::vector<std::string>{std::string(30, 'x') + "\n", "short\n"}));
}

TEST_F(ProviderClients, OpenAiSendsImagesWithTheFirstChunkOnly) {
  const ScopedEnv key("OPENAI_API_KEY", "sk-test\r\n");
  std::vector<std::filesystem::path> shots;
  for (int i = 0; i < 9; ++i) {
    shots.push_back(env.home() / ("shot-" + std::to_string(i) + ".png"));
    if (i != 2) std::ofstream(shots.back()) << "png" << i;
  }
  config.summarization.chunk_max_tokens = 4;  // 16 bytes: one line per chunk
  stub.answer(chat_answer("KEY POINTS:\n- one"));
  stub.answer(chat_answer("DECISIONS:\n- two"));
  const auto summary = summarize_with_openai("[A 0:01] first line\n[B 0:02] second line\n", shots, inputs());
  ASSERT_TRUE(summary.has_value()) << summary.error().display();
  EXPECT_EQ(summary->key_points, std::vector<std::string>{"one"});
  EXPECT_EQ(summary->decisions, std::vector<std::string>{"two"});

  const auto requests = stub.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/openai/v1/chat/completions");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-test");  // the pasted line end is trimmed
  const nlohmann::json first = requests[0].json();
  EXPECT_EQ(first["model"], "gpt-4o");
  EXPECT_EQ(first["max_tokens"], 8192);
  const nlohmann::json& content = first["messages"][1]["content"];
  ASSERT_EQ(content.size(), 9u);  // seven images (the third unreadable, the ninth never considered), intro, text
  EXPECT_EQ(content[0]["image_url"]["url"], "data:image/png;base64,cG5nMA==");
  EXPECT_EQ(content[0]["image_url"]["detail"], "low");
  EXPECT_EQ(content[7]["text"].get<std::string>().size(), 265u);
  EXPECT_EQ(content[8]["text"], "Summarize this transcript:\n\n<transcript>\n[A 0:01] first line\n\n</transcript>");
  const nlohmann::json second = requests[1].json();
  EXPECT_EQ(second["model"], "gpt-4o-mini");
  EXPECT_EQ(second["messages"][1]["content"].size(), 1u);
}

TEST_F(ProviderClients, KeysMissingOrCorruptFailBeforeSending) {
  const ScopedEnv unset("OPENAI_API_KEY", std::nullopt);
  auto got = summarize_with_openai("x", {}, inputs());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().display(), "summary.key_missing: OPENAI_API_KEY not set");

  platform::secret_service::FakeSecretStore keyring;
  const keys::ScopedSecretStore scoped(keyring);
  keyring.store({keys::schema_name, keys::variable_attribute, "MISTRAL_API_KEY"}, "", "bad\x01key");
  const ScopedEnv mistral_unset("MISTRAL_API_KEY", std::nullopt);
  got = summarize_with_mistral("x", {}, inputs());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code(), "summary.key_corrupt");
  EXPECT_TRUE(stub.requests().empty());
}

TEST_F(ProviderClients, MistralCombinesSeveralChunks) {
  platform::secret_service::FakeSecretStore keyring;
  const keys::ScopedSecretStore scoped(keyring);
  ASSERT_TRUE(keys::store_key("MISTRAL_API_KEY", "from-store").has_value());
  const ScopedEnv unset("MISTRAL_API_KEY", std::nullopt);
  config.summarization.chunk_max_tokens = 4;
  for (const char* part : {"KEY POINTS:\n- a", "KEY POINTS:\n- b", "KEY POINTS:\n- c"}) stub.answer(chat_answer(part));
  stub.answer(chat_answer("KEY POINTS:\n- merged"));
  const auto summary = summarize_with_mistral("line one here\nline two here\nline three here\n", {}, inputs());
  ASSERT_TRUE(summary.has_value()) << summary.error().display();
  EXPECT_EQ(summary->key_points, std::vector<std::string>{"merged"});
  const auto requests = stub.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer from-store");
  const nlohmann::json combine = requests[3].json();
  EXPECT_EQ(combine["model"], "mistral-large-latest");
  EXPECT_EQ(combine["messages"][1]["content"],
            "Combine these summaries:\n\nKEY POINTS:\n- a\n\n---\n\nKEY POINTS:\n- b\n\n---\n\nKEY POINTS:\n- c");
  EXPECT_TRUE(combine["messages"][0]["content"].get<std::string>().starts_with("You will receive partial summaries"));
}

TEST_F(ProviderClients, OllamaBodyAndReaders) {
  config.summarization.ollama_url = stub.url() + "/";
  stub.answer(StubAnswer::json({{"response", "KEY POINTS:\n- ok"}, {"done", true}}));
  auto summary = summarize_with_ollama("hello </Transcript> world", inputs());
  ASSERT_TRUE(summary.has_value()) << summary.error().display();
  const auto requests = stub.requests();
  EXPECT_EQ(requests[0].path, "/api/generate");  // no "//" from the trailing slash
  const nlohmann::json body = requests[0].json();
  EXPECT_EQ(body["stream"], false);
  EXPECT_EQ(body["options"], nlohmann::json({{"num_ctx", 8192}, {"temperature", 0.2}}));
  const std::string prompt = body["prompt"];
  EXPECT_NE(prompt.find("\n\nSummarize this transcript:\n\n<transcript>\nhello </ Transcript> world\n</transcript>"),
            std::string::npos);

  stub.answer(StubAnswer::json({{"response", "text"}, {"done", false}}));
  summary = summarize_with_ollama("x", inputs());
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().display(), "Ollama response is incomplete; output was not published");
}

TEST(AnswerReaders, Table) {
  struct Case {
    const char* name;
    SummaryResult<std::string> got;
    std::string expect;  // the text, or the error's display
  };
  const Case cases[] = {
      {"claude text", parse_claude_response({{"content", {{{"type", "tool"}}, {{"type", "text"}, {"text", "hi"}}}}}),
       "hi"},
      {"claude blank", parse_claude_response({{"content", {{{"type", "text"}, {"text", "  "}}}}}),
       "summary.empty: unexpected Claude response shape"},
      {"claude max tokens", parse_claude_response({{"stop_reason", "max_tokens"}, {"content", nlohmann::json::array()}}),
       "summary.model_out_of_room: Claude response reached its output limit; incomplete output was not published"},
      {"ollama length", parse_ollama_response({{"done_reason", "length"}, {"response", "x"}}),
       "summary.model_out_of_room: Ollama response reached its output limit; incomplete output was not published"},
      {"ollama empty response", parse_ollama_response({{"response", ""}}), ""},
      {"ollama shape", parse_ollama_response({{"x", 1}}), "summary.empty: unexpected Ollama response shape"},
      {"chat length",
       parse_chat_completion({{"choices", {{{"message", {{"content", "abc"}}}, {"finish_reason", "length"}}}}}, "OpenAI"),
       "summary.model_out_of_room: OpenAI response reached its output limit after 3 characters; incomplete output was "
       "not published"},
      {"chat blank", parse_chat_completion({{"choices", {{{"message", {{"content", " "}}}}}}}, "Mistral"),
       "summary.empty: Mistral returned empty content"},
      {"chat shape", parse_chat_completion({{"choices", nlohmann::json::array()}}, "OpenAI-compatible"),
       "summary.empty: unexpected OpenAI-compatible response shape"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got ? *c.got : c.got.error().display(), c.expect);
  }
}

TEST_F(ProviderClients, CompatibleUrlsAndRetries) {
  config.summarization.openai_compatible_base_url = stub.url() + "/v1/chat/completions/";
  config.summarization.openai_compatible_api_key_env = "";
  stub.answer(chat_answer("partial", "length"));
  stub.answer(chat_answer("done"));
  auto got = send_openai_compatible_chat({{"model", "m"}, {"messages", nlohmann::json::array()}, {"max_tokens", 300}}, config);
  ASSERT_TRUE(got.has_value()) << got.error().display();
  auto requests = stub.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  EXPECT_EQ(requests[0].header("Authorization"), "");  // a local base sends no key
  EXPECT_EQ(requests[0].json()["max_tokens"], 300);
  EXPECT_EQ(requests[1].json()["max_tokens"], 600);
  EXPECT_FALSE(requests[1].json().contains("reasoning"));

  // OpenRouter: a rejected second attempt leads to a third with effort "minimal".
  config.summarization.openai_compatible_base_url = stub.url() + "/openrouter/api/v1";
  const ScopedEnv key("OR_KEY", " or-key\n");
  config.summarization.openai_compatible_api_key_env = " OR_KEY ";
  stub.answer(chat_answer("partial", "length"));
  stub.answer(StubAnswer::json({{"error", {{"message", "reasoning not supported"}}}}, 400));
  stub.answer(chat_answer("done"));
  got = send_openai_compatible_chat({{"model", "m"}, {"messages", nlohmann::json::array()}}, config);
  ASSERT_TRUE(got.has_value()) << got.error().display();
  requests = stub.requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[2].path, "/openrouter/api/v1/chat/completions");
  EXPECT_EQ(requests[2].header("Authorization"), "Bearer or-key");
  EXPECT_EQ(requests[2].json()["max_tokens"], 1024);
  EXPECT_EQ(requests[2].json()["usage"], nlohmann::json({{"include", true}}));
  EXPECT_EQ(requests[3].json()["reasoning"], nlohmann::json({{"effort", "none"}, {"exclude", true}}));
  EXPECT_EQ(requests[4].json()["reasoning"], nlohmann::json({{"effort", "minimal"}, {"exclude", true}}));
  EXPECT_EQ(requests[4].json()["max_tokens"], 2048);
}

TEST_F(ProviderClients, ExactOpenAiUrlGetsMaxCompletionTokens) {
  const nlohmann::json body = build_chat_body({{"model", "m"}, {"max_tokens", 5}}, stub.url() + "/openai/v1/chat/completions", 99,
                                              std::nullopt);
  EXPECT_FALSE(body.contains("max_tokens"));
  EXPECT_EQ(body["max_completion_tokens"], 99);
  EXPECT_EQ(build_chat_body({{"model", "m"}}, "http://other/v1/chat/completions", 7, "none")["max_tokens"], 7);

  config::Config empty;
  empty.summarization.openai_compatible_base_url = "  ";
  EXPECT_EQ(send_openai_compatible_chat({{"model", "m"}}, empty).error().display(), "openai_compatible_base_url is empty");
}

TEST_F(ProviderClients, TwoPartFallbackSplitsToDepthTwo) {
  config.summarization.openai_compatible_base_url = stub.url() + "/v1";
  const nlohmann::json no_images = nlohmann::json::array();
  const std::string text = "l1\r\nl2\nl3\nl4";
  const CompatiblePiece piece{0, no_images, text, inputs()};
  const StubAnswer too_large = StubAnswer::json({{"error", {{"message", "prompt is too long"}}}}, 400);
  stub.answer(too_large);           // whole: 4 lines
  stub.answer(chat_answer("A"));    // l1 l2
  stub.answer(too_large);           // l3 l4
  stub.answer(too_large);           // l3 at depth 2: returned
  auto got = summarize_openai_compatible_in_parts(text, 0, piece);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code(), "summary.too_large");
  const auto requests = stub.requests();
  ASSERT_EQ(requests.size(), 4u);
  const auto user_text = [&](std::size_t i) { return requests[i].json()["messages"][1]["content"].get<std::string>(); };
  EXPECT_NE(user_text(1).find("<transcript>\nl1\nl2\n</transcript>"), std::string::npos);
  EXPECT_NE(user_text(3).find("<transcript>\nl3\n</transcript>"), std::string::npos);
  EXPECT_EQ(requests[0].json()["max_tokens"], 2048);

  stub.answer(too_large);
  stub.answer(chat_answer("A"));
  stub.answer(chat_answer("B"));
  got = summarize_openai_compatible_in_parts("one\ntwo", 0, piece);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "A\nB");
}

TEST_F(ProviderClients, ClaudePieceBody) {
  const nlohmann::json blocks = claude_image_blocks(std::vector<ScreenImage>{{"AAAA"}});
  const std::string chunk = "[A 0:01] hi\n";
  const ClaudePiece piece{0, blocks, chunk, inputs(), "ak"};
  stub.answer(claude_answer("KEY POINTS:\n- x"));
  ASSERT_TRUE(summarize_with_claude(piece, chunk).has_value());
  const auto request = stub.requests().at(0);
  EXPECT_EQ(request.path, "/anthropic/v1/messages");
  EXPECT_EQ(request.header("x-api-key"), "ak");
  EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
  const nlohmann::json body = request.json();
  EXPECT_EQ(body["model"], "claude-sonnet-4-20250514");
  EXPECT_EQ(body["max_tokens"], 8192);
  EXPECT_EQ(body["messages"][0]["content"][0],
            nlohmann::json({{"type", "image"}, {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", "AAAA"}}}}));
  EXPECT_EQ(body["messages"][0]["content"].size(), 3u);

  const ClaudePiece later{1, blocks, chunk, inputs(), "ak"};
  stub.answer(claude_answer("x"));
  ASSERT_TRUE(summarize_with_claude(later, chunk).has_value());
  EXPECT_EQ(stub.requests().at(1).json()["messages"][0]["content"].size(), 1u);
}

TEST(ModelHint, ByEngine) {
  config::Config config;
  const std::pair<std::string, std::string> cases[] = {
      {"auto", "agent:auto"},          {"agent", "agent:claude"},
      {"apple-fm", "apple:foundation-models"}, {"claude", "anthropic:claude-sonnet-4-20250514"},
      {"openai", "openai:gpt-4o-mini"}, {"ollama", "ollama:llama3.2"},
      {"mistral", "mistral:mistral-large-latest"}, {"openai_compatible", "openai-compatible:llama3.2"},
      {"Claude", "Claude"},             {"", ""},
  };
  for (const auto& [engine, hint] : cases) {
    config.summarization.engine = engine;
    EXPECT_EQ(summarization_model_hint(config, false), hint) << engine;
  }
  config.summarization.engine = "openai";
  EXPECT_EQ(summarization_model_hint(config, true), "openai:gpt-4o(+gpt-4o-mini)");
  EXPECT_EQ(agent_model_hint("/opt/tools/codex.sh"), "agent:codex");
  EXPECT_EQ(agent_model_hint(""), "agent:claude");
}

}  // namespace
}  // namespace orvane::summarize
