// Which addresses and keys make an endpoint (the bearer token and meeting bodies go
// only over HTTPS or to this computer), and which web-app address links point at.
#include "orvane/cloud/endpoint.hpp"

#include <gtest/gtest.h>

#include "orvane/test_support/env.hpp"

namespace orvane::cloud::cloud_sync {
namespace cloud_endpoint_test {

using test_support::ScopedEnv;

struct UrlCase {
  const char* url;
  const char* base;  // nullptr: refused
};

TEST(CloudEndpoint, AddressRule) {
  const UrlCase cases[] = {
      {"https://cloud.example", "https://cloud.example"},
      {"  https://cloud.example/base///  ", "https://cloud.example/base"},
      {"https://cloud.example:8443", "https://cloud.example:8443"},
      {"http://localhost:54321/", "http://localhost:54321"},
      {"http://127.0.0.1:9", "http://127.0.0.1:9"},
      {"", nullptr},
      {"https://", nullptr},
      {"http://cloud.example", nullptr},
      {"http://192.168.1.4:80", nullptr},
      {"http://localhost", nullptr},
      {"http://127.0.0.1/", nullptr},
      {"http://localhost:/", nullptr},
      {"http://127.0.0.2:80", nullptr},
      {"HTTP://localhost:80", nullptr},
      {"ftp://cloud.example", nullptr},
      {"cloud.example", nullptr},
      // A user part makes the loopback prefix name another host.
      {"http://localhost:1@evil.example/", nullptr},
      {"http://127.0.0.1:80.evil.example/", nullptr},
      {"https://user:pw@cloud.example", nullptr},
      {"https://cloud.example/?next=", nullptr},
      {"https://cloud.example/#x", nullptr},
  };
  for (const auto& c : cases) {
    const auto endpoint = Endpoint::from_values(c.url, "pk");
    if (c.base == nullptr) {
      EXPECT_FALSE(endpoint.has_value()) << c.url;
    } else {
      ASSERT_TRUE(endpoint.has_value()) << c.url;
      EXPECT_EQ(endpoint->base_url, c.base);
      EXPECT_EQ(endpoint->publishable_key, "pk");
    }
  }
}

TEST(CloudEndpoint, KeyRule) {
  EXPECT_EQ(Endpoint::from_values("https://a.example", "  pk_live  ")->publishable_key, "pk_live");
  for (const char* key : {"", "   ", "pk live", "pk\tlive", "pk\u00a0live"})
    EXPECT_FALSE(Endpoint::from_values("https://a.example", key).has_value()) << key;
  EXPECT_FALSE(Endpoint::from_values(std::nullopt, "pk").has_value());
  EXPECT_FALSE(Endpoint::from_values("https://a.example", std::nullopt).has_value());
}

TEST(CloudEndpoint, ConfiguredReadsTheEnvironmentEachTimeWithNoBuiltInService) {
  {
    const ScopedEnv url("PELLUM_CLOUD_URL", std::nullopt);
    const ScopedEnv key("PELLUM_CLOUD_PUBLISHABLE_KEY", std::nullopt);
    EXPECT_FALSE(Endpoint::configured().has_value());
  }
  const ScopedEnv key("PELLUM_CLOUD_PUBLISHABLE_KEY", "pk");
  {
    const ScopedEnv url("PELLUM_CLOUD_URL", "https://cloud.example///");
    EXPECT_EQ(Endpoint::configured(), (Endpoint{"https://cloud.example", "pk"}));
  }
  {
    // Set but empty is used as it is: no endpoint, and no fall-back.
    const ScopedEnv url("PELLUM_CLOUD_URL", "");
    EXPECT_FALSE(Endpoint::configured().has_value());
  }
  {
    const ScopedEnv url("PELLUM_CLOUD_URL", "http://localhost:1@evil.example/");
    EXPECT_FALSE(Endpoint::configured().has_value());
  }
  const ScopedEnv url("PELLUM_CLOUD_URL", "http://127.0.0.1:8080");
  const ScopedEnv no_key("PELLUM_CLOUD_PUBLISHABLE_KEY", "");
  EXPECT_FALSE(Endpoint::configured().has_value());
}

TEST(CloudEndpoint, WebBaseFollowsTheSameRuleAndIsEmptyWithoutOne) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, ""},
      {"", ""},
      {"https://app.example//", "https://app.example"},
      {"http://localhost:5173/", "http://localhost:5173"},
      {"http://app.example", ""},
      {"http://localhost:1@evil.example", ""},
  };
  for (const auto& [value, expected] : cases) {
    const ScopedEnv web("PELLUM_CLOUD_WEB_URL", value);
    EXPECT_EQ(web_base(), expected) << value.value_or("(unset)");
  }
}

}  // namespace cloud_endpoint_test
}  // namespace orvane::cloud::cloud_sync
