#include <gtest/gtest.h>

#include <fmt/format.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/json/nlohmann.hpp"
#include "share.hpp"

namespace orvane::cloud::cloud_share {
namespace {

using json::Json;

constexpr std::string_view all_parts =
    R"({"summary":true,"decisions":true,"action_items":false,"notes":true,"participants":false,"transcript":false})";

std::string view_with(std::string_view extra, std::string_view include = all_parts,
                      std::string_view status = R"("active")") {
  return fmt::format(R"({{"id":"s1","meeting_client_id":"m1","status":{},"include":{},"content_hash":"h",)"
                     R"("revision":3,"created_at":"2025-03-04T09:15:27Z","updated_at":"later"{}}})",
                     status, include, extra);
}

std::string failure(std::string_view answer) {
  auto r = json::read_parsed<ShareView>(Json::parse(answer));
  return r ? "read" : r.error().text();
}

TEST(ShareView, ReaderCases) {
  const std::string six =
      "one of `summary`, `decisions`, `action_items`, `notes`, `participants`, `transcript`";
  const std::pair<std::string, std::string> cases[] = {
      {view_with(""), "read"},
      {view_with(R"(,"opens":null,"expires_at":null,"title":"Standup","server_only":{"x":1})"), "read"},
      {view_with(R"(,"opens":2.0)"), "invalid type: floating point `2.0`, expected i64"},
      {view_with(R"(,"opens":"2")"), "invalid type: string \"2\", expected i64"},
      {view_with("", R"({"summary":true,"decisions":true,"action_items":false,"notes":true,"participants":false})"),
       "missing field `transcript`"},
      {view_with("", R"({"summary":true,"decisions":true,"action_items":false,"notes":true,"participants":false,"transcript":false,"audio":true})"),
       "unknown field `audio`, expected " + six},
      {view_with("", all_parts, R"("Active")"), "unknown variant `Active`, expected one of `active`, `expired`, `stopped`"},
      {view_with("", all_parts, R"("stopped")"), "read"},
      {R"({"id":"s1","meeting_client_id":"m1","status":"active","include":{}})", "missing field `summary`"},
      {R"({"id":"s1","meeting_client_id":"m1","status":"active"})", "missing field `include`"},
      {R"({"id":"s1","meeting_client_id":"m1","status":"active","include":null})",
       "invalid type: null, expected struct Include"},
  };
  for (const auto& [answer, want] : cases) EXPECT_EQ(failure(answer), want) << answer;
}

TEST(ShareView, RevisionIsSigned64) {
  const std::pair<std::string, std::string> cases[] = {
      {"-1", "read"},
      {"9223372036854775807", "read"},
      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      {"1.5", "invalid type: floating point `1.5`, expected i64"},
  };
  for (const auto& [revision, want] : cases) {
    std::string answer = view_with("");
    answer.replace(answer.find("\"revision\":3"), 12, "\"revision\":" + revision);
    EXPECT_EQ(failure(answer), want) << revision;
  }
}

TEST(ShareView, OnlyRequiredKeysAndAnswerErrors) {
  auto view = read_share_view("create_share", Json::parse(view_with("")));
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->opens, std::nullopt);
  EXPECT_EQ(view->title, std::nullopt);
  EXPECT_EQ(view->include, (Include{true, true, false, true, false, false}));
  EXPECT_EQ(view->created_at, "2025-03-04T09:15:27Z");
  auto nulls = read_share_view("stop_share", Json::parse(view_with(R"(,"opens":null,"stop_reason":null)")));
  EXPECT_EQ(nulls, view);
  EXPECT_EQ(read_share_view("create_share", Json::parse(R"({"id":"s1"})")),
            std::unexpected("unreadable create_share answer"));
  EXPECT_EQ(read_share_view("update_share", Json::parse("[]")), std::unexpected("unreadable update_share answer"));
}

TEST(ShareList, Cases) {
  auto empty = read_share_list(Json::parse(R"({"shares":[]})"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, ShareList{});
  auto two = read_share_list(Json::parse(fmt::format(R"({{"suggested_name":"Ana","shares":[{},{}]}})",
                                                     view_with(""), view_with("", all_parts, R"("expired")"))));
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ(two->suggested_name, "Ana");
  ASSERT_EQ(two->shares.size(), 2u);
  EXPECT_EQ(two->shares[1].status, ShareStatus::Expired);
  const std::string bad[] = {
      "{}",
      R"({"shares":null})",
      fmt::format(R"({{"shares":[{},{{"id":"x"}}]}})", view_with("")),
  };
  for (const auto& answer : bad)
    EXPECT_EQ(read_share_list(Json::parse(answer)), std::unexpected("unreadable list_shares answer")) << answer;
}

}  // namespace
}  // namespace orvane::cloud::cloud_share
