// The one HTTP client and proxies: a target on this computer is reached directly even
// when the environment names a proxy (here one where nothing listens).
#include "orvane/cloud/http_post.hpp"

#include <gtest/gtest.h>

#include "provider_stub.hpp"
#include "support/env.hpp"

namespace orvane::cloud::cloud_sync {
namespace http_post_test {

using testing::ScopedEnv;

class ProxiedEnvironment : public ::testing::Test {
 protected:
  const std::string proxy = "http://127.0.0.1:" + std::to_string(testing::closed_port());
  ScopedEnv http_proxy{"http_proxy", proxy};
  ScopedEnv https_proxy{"HTTPS_PROXY", proxy};
  ScopedEnv all_proxy{"ALL_PROXY", proxy};
  ScopedEnv no_proxy{"no_proxy", std::nullopt};
  ScopedEnv no_proxy_upper{"NO_PROXY", std::nullopt};
};

TEST_F(ProxiedEnvironment, LoopbackTargetsSkipTheProxy) {
  testing::ProviderStub stub;
  stub.answer_always({200, R"({"ok":true})"});
  const std::string port = stub.url().substr(stub.url().rfind(':'));
  const std::vector<std::string> bases = {stub.url(), "http://localhost" + port, "http://LocalHost" + port};
  for (const std::string& base : bases) {
    const auto answer = http_post(base + "/api/chat", {}, "{}", HttpLimits{std::chrono::seconds(20), 1024});
    ASSERT_TRUE(answer.has_value()) << base << ": " << answer.error().description;
    EXPECT_EQ(answer->status, 200) << base;
    EXPECT_EQ(answer->body, R"({"ok":true})");
  }
  EXPECT_EQ(stub.requests().size(), 3u);
}

TEST_F(ProxiedEnvironment, OtherTargetsStillGoThroughTheProxy) {
  // The name never resolves: the failure is the proxy's, so the proxy was used.
  const auto answer = http_post("http://pellum.invalid/api/chat", {}, "{}", HttpLimits{std::chrono::seconds(20), 1024});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind, HttpFailureKind::Offline);
  EXPECT_NE(answer.error().description.find("127.0.0.1"), std::string::npos) << answer.error().description;
}

}  // namespace http_post_test
}  // namespace orvane::cloud::cloud_sync
