// The one HTTP client and proxies: a target on this computer is reached directly even
// when the environment names a proxy (here one where nothing listens). Its streamed form:
// lines as they arrive, an error answer read whole, the limits, stop and cancel.
#include "orvane/http/client.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "provider_stub.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::http {
namespace lines_test {

using test_support::ScopedEnv;

class ProxiedEnvironment : public ::testing::Test {
 protected:
  const std::string proxy = "http://127.0.0.1:" + std::to_string(test_support::closed_port());
  ScopedEnv http_proxy{"http_proxy", proxy};
  ScopedEnv https_proxy{"HTTPS_PROXY", proxy};
  ScopedEnv all_proxy{"ALL_PROXY", proxy};
  ScopedEnv no_proxy{"no_proxy", std::nullopt};
  ScopedEnv no_proxy_upper{"NO_PROXY", std::nullopt};
};

TEST_F(ProxiedEnvironment, LoopbackTargetsSkipTheProxy) {
  test_support::ProviderStub stub;
  stub.answer_always({200, R"({"ok":true})"});
  const std::string port = stub.url().substr(stub.url().rfind(':'));
  const std::vector<std::string> bases = {stub.url(), "http://localhost" + port, "http://LocalHost" + port};
  for (const std::string& base : bases) {
    const auto answer = post(base + "/api/chat", {}, "{}", Limits{std::chrono::seconds(20), 1024});
    ASSERT_TRUE(answer.has_value()) << base << ": " << answer.error().text();
    EXPECT_EQ(answer->status, 200) << base;
    EXPECT_EQ(answer->body, R"({"ok":true})");
  }
  EXPECT_EQ(stub.requests().size(), 3u);
}

TEST_F(ProxiedEnvironment, OtherTargetsStillGoThroughTheProxy) {
  // The name never resolves: the failure is the proxy's, so the proxy was used.
  const auto answer = post("http://pellum.invalid/api/chat", {}, "{}", Limits{std::chrono::seconds(20), 1024});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind(), FailureKind::Offline);
  EXPECT_NE(answer.error().text().find("127.0.0.1"), std::string::npos) << answer.error().text();
}

using test_support::StubAnswer;
using std::chrono::milliseconds;

struct Streamed {
  std::vector<std::string> lines;
  std::expected<Response, HttpError> answer;
};

Streamed stream_from(const test_support::ProviderStub& stub, LineStream stream = {},
                     Limits limits = {milliseconds(20'000)}) {
  Streamed out{{}, std::unexpected(HttpError::NoClient{})};
  auto keep = stream.on_line;
  stream.on_line = [&out, keep](std::string_view line) {
    out.lines.emplace_back(line);
    return keep ? keep(line) : true;
  };
  out.answer = post_lines(stub.url() + "/api/chat", {}, "{}", limits, stream);
  return out;
}

TEST(LineStream, LinesArriveAsTheyAreSent) {
  test_support::ProviderStub stub;
  StubAnswer answer{200, ""};
  answer.pieces = {{milliseconds(0), "{\"a\":1}\r\n{\"b\""},
                   {milliseconds(50), ":2}\n\n"},
                   {milliseconds(50), "last without a line feed"}};
  stub.answer(answer);
  const Streamed got = stream_from(stub);
  ASSERT_TRUE(got.answer.has_value()) << got.answer.error().text();
  EXPECT_EQ(got.answer->status, 200);
  EXPECT_FALSE(got.answer->body_failure.has_value());
  EXPECT_FALSE(got.answer->stopped);
  EXPECT_EQ(got.lines, (std::vector<std::string>{R"({"a":1})", R"({"b":2})", "", "last without a line feed"}));
}

TEST(LineStream, AnErrorAnswerIsReadWhole) {
  test_support::ProviderStub stub;
  stub.answer({404, "model not found\nsecond line"});
  stub.answer({404, ""});
  for (const std::string body : {"model not found\nsecond line", ""}) {
    const Streamed got = stream_from(stub);
    ASSERT_TRUE(got.answer.has_value());
    EXPECT_EQ(got.answer->status, 404);
    EXPECT_EQ(got.answer->body, body);
    EXPECT_TRUE(got.lines.empty());
  }
}

TEST(LineStream, TheLineSinkEndsTheTransfer) {
  test_support::ProviderStub stub;
  StubAnswer endless{200, ""};
  endless.endless = "{}\n";
  stub.answer(endless);
  LineStream stream;
  stream.on_line = [](std::string_view) { return false; };
  const Streamed got = stream_from(stub, stream);
  ASSERT_TRUE(got.answer.has_value());
  EXPECT_TRUE(got.answer->stopped);
  EXPECT_FALSE(got.answer->body_failure.has_value());
  EXPECT_EQ(got.lines.size(), 1u);
}

TEST(LineStream, LimitsEndTheBodyWithAFailure) {
  struct Case {
    const char* name;
    std::string piece;
    std::size_t max_line;
    std::size_t max_body;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"a line without end", "xxxxxxxx", 1024, 10 * 1024 * 1024, "the answer has a line longer than the size limit"},
      {"short lines without end", std::string(4096, '\n'), 1024, 64 * 1024, "the answer is larger than the size limit"},
  };
  for (const Case& c : cases) {
    test_support::ProviderStub stub;
    StubAnswer endless{200, ""};
    endless.endless = c.piece;
    stub.answer(endless);
    LineStream stream;
    stream.max_line = c.max_line;
    const Streamed got = stream_from(stub, stream, {milliseconds(20'000), c.max_body});
    ASSERT_TRUE(got.answer.has_value()) << c.name;
    ASSERT_TRUE(got.answer->body_failure.has_value()) << c.name;
    EXPECT_EQ(got.answer->body_failure->text(), c.failure) << c.name;
    for (const std::string& line : got.lines) EXPECT_LE(line.size(), c.max_line) << c.name;
  }
}

TEST(LineStream, TheTimeLimitCoversTheStream) {
  test_support::ProviderStub stub;
  StubAnswer slow{200, ""};
  slow.pieces = {{milliseconds(0), "{}\n"}, {milliseconds(30'000), "{}\n"}};
  stub.answer(slow);
  const Streamed got = stream_from(stub, {}, {milliseconds(300)});
  ASSERT_TRUE(got.answer.has_value());
  ASSERT_TRUE(got.answer->body_failure.has_value());
  EXPECT_EQ(got.answer->body_failure->kind(), FailureKind::Timeout);
  EXPECT_TRUE(got.answer->body_failure->text().starts_with("Timeout was reached"))
      << got.answer->body_failure->text();
  EXPECT_EQ(got.lines, std::vector<std::string>{"{}"});
}

TEST(LineStream, CancelEndsAQuietStream) {
  test_support::ProviderStub stub;
  StubAnswer quiet{200, ""};
  quiet.pieces = {{milliseconds(0), "{}\n"}, {milliseconds(60'000), "{}\n"}};
  stub.answer(quiet);
  std::atomic<bool> cancel = false;
  LineStream stream;
  stream.cancel = &cancel;
  // Set while the server is quiet: only the progress callback can see it.
  stream.on_line = [&cancel](std::string_view) {
    cancel.store(true, std::memory_order_release);
    return true;
  };
  const Streamed got = stream_from(stub, stream, {milliseconds(50'000)});
  ASSERT_TRUE(got.answer.has_value());
  EXPECT_TRUE(got.answer->stopped);
  EXPECT_FALSE(got.answer->body_failure.has_value());

  const std::atomic<bool> already = true;
  stream.cancel = &already;
  stream.on_line = nullptr;
  stub.answer({200, "{}"});
  const Streamed before = stream_from(stub, stream);
  ASSERT_FALSE(before.answer.has_value());
  EXPECT_EQ(before.answer.error().text(), "the request was cancelled");
}

}  // namespace lines_test
}  // namespace orvane::http
