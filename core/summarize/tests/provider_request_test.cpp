#include <gtest/gtest.h>

#include <fstream>

#include "provider_request.hpp"
#include "provider_stub.hpp"
#include "summary_env.hpp"

namespace orvane::summarize {
namespace {

using test_support::ProviderStub;
using test_support::StubAnswer;

struct Expect {
  std::string code;
  std::optional<std::uint16_t> status;
  std::string detail;  // empty: not checked
};

class ProviderRequest : public ::testing::Test {
 protected:
  std::expected<nlohmann::json, SummaryFailure> send(const nlohmann::json& body = {{"model", "m"}}) {
    return send_provider_request(stub.url() + "/v1/chat/completions", {{"Content-Type", "application/json"}}, body);
  }
  std::size_t ledger_lines() const {
    std::ifstream in(env.ledger());
    return static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
  }
  test_support::SummaryEnv env;
  ProviderStub stub;
};

TEST_F(ProviderRequest, EveryCodeFromARealExchange) {
  const std::string html = "<html><body>Gateway</body></html>";
  const auto err = [](nlohmann::json e) { return nlohmann::json{{"error", std::move(e)}}; };
  struct Case {
    const char* name;
    StubAnswer answer;
    Expect expect;
  };
  StubAnswer redirect{302, "{}"};
  redirect.headers["Location"] = "/elsewhere";
  const Case cases[] = {
      {"302 not followed", redirect, {"summary.redirected", 302, "provider redirected the request"}},
      {"HTML with 200", {200, html}, {"summary.empty", 200, "provider answer was not JSON"}},
      {"error inside 200 with code",
       StubAnswer::json(err({{"message", "Rate limit reached"}, {"code", 429}})),
       {"summary.rate_limited", 429, "Rate limit reached"}},
      {"error inside 200 without code",
       StubAnswer::json(err({{"message", "Rate limit reached"}})),
       {"summary.provider_down", std::nullopt, "Rate limit reached"}},
      {"context length 400",
       StubAnswer::json(err({{"message", "This model's maximum context length is 8192 tokens"}}), 400),
       {"summary.too_large", 400, ""}},
      {"404 whatever its text", StubAnswer::json(err("nothing to see"), 404), {"summary.model_unavailable", 404, ""}},
      {"400 model not found", StubAnswer::json(err("The model `x` was not found"), 400),
       {"summary.model_unavailable", 400, ""}},
      {"400 not found without model", StubAnswer::json(err("route not found"), 400),
       {"summary.request_rejected", 400, ""}},
      {"403 with a credit word", StubAnswer::json(err("Insufficient balance"), 403), {"summary.credits", 403, ""}},
      {"403 without", StubAnswer::json(err("Forbidden"), 403), {"summary.key_invalid", 403, ""}},
      {"429", StubAnswer::json(err("slow down"), 429), {"summary.rate_limited", 429, ""}},
      {"429 quota", StubAnswer::json(err("You exceeded your current quota"), 429), {"summary.credits", 429, ""}},
      {"500", StubAnswer::json(err("boom"), 500), {"summary.provider_down", 500, "boom"}},
      {"500 not JSON", {500, html}, {"summary.provider_down", 500, ""}},
      {"524", {524, html}, {"summary.timeout", 524, ""}},
      {"529", StubAnswer::json(err("overloaded"), 529), {"summary.provider_down", 529, ""}},
      {"401", StubAnswer::json(err("bad key"), 401), {"summary.key_invalid", 401, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stub.answer(c.answer);
    const auto got = send();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().code, c.expect.code);
    EXPECT_EQ(got.error().status, c.expect.status);
    if (!c.expect.detail.empty()) {
      EXPECT_EQ(got.error().detail, c.expect.detail);
    }
  }
  EXPECT_EQ(stub.requests().size(), std::size(cases));  // the redirect was not followed
}

TEST_F(ProviderRequest, AnswerIsReturnedAndLedgeredOncePerJsonAnswer) {
  stub.answer(StubAnswer::json({{"choices", {{{"message", {{"content", "hi"}}}}}}}));
  const auto got = send();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ((*got)["choices"][0]["message"]["content"], "hi");
  EXPECT_EQ(ledger_lines(), 1u);

  stub.answer(StubAnswer::json({{"error", "bad"}}, 400));
  EXPECT_FALSE(send().has_value());
  EXPECT_EQ(ledger_lines(), 2u);  // error answers that are JSON are recorded too

  stub.answer({200, "not json"});
  EXPECT_FALSE(send().has_value());
  EXPECT_EQ(ledger_lines(), 2u);
}

TEST_F(ProviderRequest, TransportFailures) {
  stub.answer({200, std::string(11 * 1024 * 1024, ' ')});
  auto got = send();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, "summary.failed");
  EXPECT_EQ(got.error().status, std::nullopt);

  StubAnswer cut{200, R"({"choices":[{"message":{"content":"a long enough answer"}}]})"};
  cut.close_early = true;
  stub.answer(cut);
  got = send();
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().code, "summary.empty");  // a body cut short is never parsed
  EXPECT_EQ(got.error().status, std::nullopt);

  StubAnswer cut_error = cut;
  cut_error.status = 503;
  stub.answer(cut_error);
  got = send();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, "summary.provider_down");
  EXPECT_EQ(got.error().status, 503);

  {
    const ScopedRequestTimeLimit limit(std::chrono::milliseconds(200));
    StubAnswer slow = StubAnswer::json({{"ok", true}});
    slow.delay = std::chrono::milliseconds(700);
    stub.answer(slow);
    got = send();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, "summary.timeout");
  }

  got = send_provider_request("http://127.0.0.1:" + std::to_string(test_support::closed_port()) + "/v1/messages",
                              {{"Content-Type", "application/json"}}, nlohmann::json::object());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, "network.offline");
}

TEST(WithholdQuotedMessage, TwentyFourCharactersOfTheRequest) {
  const nlohmann::json body = {{"messages", {{{"content", "the secret meeting transcript text"}}}}};
  EXPECT_EQ(withhold_quoted_message("the secret meeting tran", body), "the secret meeting tran");  // 23
  EXPECT_EQ(withhold_quoted_message("oops: the secret meeting trans...", body),
            "provider message withheld because it quoted the request");
  EXPECT_EQ(withhold_quoted_message("a long message that quotes nothing at all", body),
            "a long message that quotes nothing at all");
}

TEST(LlmErrorOutcome, RateLimitWords) {
  EXPECT_EQ(llm_error_outcome(SummaryFailure::make("summary.provider_down", 429, "")), "rate_limited");
  EXPECT_EQ(llm_error_outcome(PlainError{"Rate Limited by upstream"}), "rate_limited");
  EXPECT_EQ(llm_error_outcome(PlainError{"boom"}), "error");
}

TEST(FailureFromError, CodesPlainErrorsByText) {
  const std::pair<const char*, const char*> cases[] = {
      {"OPENAI_API_KEY not set", "summary.key_missing"},
      {"Ollama response is incomplete; output was not published", "summary.model_out_of_room"},
      {"agent timed out", "summary.timeout"},
      {"openai_compatible_model is empty", "summary.not_configured"},
      {"openai_compatible_base_url is empty", "summary.not_configured"},
      {"something else", "summary.failed"},
  };
  for (const auto& [text, code] : cases) {
    const SummaryFailure failure = failure_from_error(PlainError{text});
    EXPECT_EQ(failure.code, code) << text;
    EXPECT_EQ(failure.detail, text);
  }
  const SummaryFailure kept = SummaryFailure::make("summary.credits", 402, "no money");
  EXPECT_EQ(failure_from_error(kept), kept);
  EXPECT_EQ(kept.display(), "summary.credits (HTTP 402): no money");
}

}  // namespace
}  // namespace orvane::summarize
