// The dashboard's access rules as tables: the `path` parameter's decoding, the Host and
// Origin a request may carry, and the run's token.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "dashboard/rules.hpp"

namespace orvane::cli_app {
namespace {

using namespace dashboard;

TEST(DashboardRules, DecodesThePathParameter) {
  struct Case {
    std::string raw;
    std::string decoded;
  };
  for (const Case& c : std::vector<Case>{{"%2Fm%2fa.md", "/m/a.md"},
                                         {"a+b", "a b"},
                                         {"a%2Bb", "a+b"},
                                         {"%41%62", "Ab"},
                                         {"%zz.md", "%zz.md"},
                                         {"a%4", "a%4"},
                                         {"a%", "a%"},
                                         {"%%41", "%A"},
                                         {"%C3%A9", "é"},
                                         {"%C3", ""},
                                         {"%FF.md", ""},
                                         {"", ""}})
    EXPECT_EQ(percent_decode(c.raw), c.decoded) << c.raw;
}

TEST(DashboardRules, FindsTheFirstPathPair) {
  EXPECT_EQ(path_parameter("path=a&path=b"), "a");
  EXPECT_EQ(path_parameter("x=1&path=b"), "b");
  EXPECT_EQ(path_parameter("path="), "");
  EXPECT_EQ(path_parameter("xpath=a"), std::nullopt);
  EXPECT_EQ(path_parameter(""), std::nullopt);
}

TEST(DashboardRules, AcceptsOnlyItsOwnHostAndOrigin) {
  struct Case {
    std::string host;
    bool allowed;
  };
  for (const Case& c : std::vector<Case>{{"127.0.0.1:3141", true},
                                         {"localhost:3141", true},
                                         {"LocalHost:3141", true},
                                         {"127.0.0.1:31410", false},
                                         {"127.0.0.1:314", false},
                                         {"127.0.0.1", false},
                                         {"[::1]:3141", false},
                                         {"127.0.0.2:3141", false},
                                         {"evil.example:3141", false},
                                         {"localhost.evil.example:3141", false},
                                         {"", false}})
    EXPECT_EQ(host_allowed(c.host, 3141), c.allowed) << c.host;

  EXPECT_TRUE(origin_allowed(std::nullopt, "127.0.0.1:3141"));
  EXPECT_TRUE(origin_allowed("http://127.0.0.1:3141", "127.0.0.1:3141"));
  EXPECT_FALSE(origin_allowed("https://127.0.0.1:3141", "127.0.0.1:3141"));
  EXPECT_FALSE(origin_allowed("http://localhost:3141", "127.0.0.1:3141"));
  EXPECT_FALSE(origin_allowed("null", "127.0.0.1:3141"));
  EXPECT_FALSE(origin_allowed("", "127.0.0.1:3141"));
}

TEST(DashboardRules, TokensAreFreshAndMatchOnlyWhole) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    auto token = new_token();
    ASSERT_TRUE(token);
    EXPECT_EQ(token->size(), 64u);
    EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(*token);
  }
  EXPECT_EQ(seen.size(), 8u);
  const std::string token = *seen.begin();
  EXPECT_TRUE(token_matches(token, token));
  EXPECT_FALSE(token_matches(token.substr(0, 63), token));
  EXPECT_FALSE(token_matches(token + "0", token));
  EXPECT_FALSE(token_matches("", token));
  EXPECT_FALSE(token_matches("", ""));
  std::string other = token;
  other[0] = other[0] == 'a' ? 'b' : 'a';
  EXPECT_FALSE(token_matches(other, token));
}

}  // namespace
}  // namespace orvane::cli_app
