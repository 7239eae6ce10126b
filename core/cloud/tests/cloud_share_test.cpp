#include <gtest/gtest.h>

#include <fmt/format.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/cloud/share.hpp"
#include "orvane/test_support/cloud_service_stub.hpp"

namespace orvane::cloud::cloud_share {
namespace cloud_share_test {

using json::Json;

// The answer with its failure as the text the caller shows.
template <class T>
std::expected<T, std::string> detail_of(std::expected<T, cloud_sync::CloudError> answer) {
  if (!answer) return std::unexpected(answer.error().detail());
  return std::move(*answer);
}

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
  ASSERT_TRUE(view) << view.error().detail();
  EXPECT_EQ(view->opens, std::nullopt);
  EXPECT_EQ(view->title, std::nullopt);
  EXPECT_EQ(view->include, (Include{true, true, false, true, false, false}));
  EXPECT_EQ(view->created_at, "2025-03-04T09:15:27Z");
  auto nulls = read_share_view("stop_share", Json::parse(view_with(R"(,"opens":null,"stop_reason":null)")));
  EXPECT_EQ(detail_of(std::move(nulls)), detail_of(std::move(view)));
  EXPECT_EQ(detail_of(read_share_view("create_share", Json::parse(R"({"id":"s1"})"))),
            std::unexpected("unreadable create_share answer"));
  EXPECT_EQ(detail_of(read_share_view("update_share", Json::parse("[]"))),
            std::unexpected("unreadable update_share answer"));
}

TEST(ShareList, Cases) {
  auto empty = read_share_list(Json::parse(R"({"shares":[]})"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, ShareList{});
  auto two = read_share_list(Json::parse(fmt::format(R"({{"suggested_name":"Ana","shares":[{},{}]}})",
                                                     view_with(""), view_with("", all_parts, R"("expired")"))));
  ASSERT_TRUE(two) << two.error().detail();
  EXPECT_EQ(two->suggested_name, "Ana");
  ASSERT_EQ(two->shares.size(), 2u);
  EXPECT_EQ(two->shares[1].status, ShareStatus::Expired);
  const std::string bad[] = {
      "{}",
      R"({"shares":null})",
      fmt::format(R"({{"shares":[{},{{"id":"x"}}]}})", view_with("")),
  };
  for (const auto& answer : bad)
    EXPECT_EQ(detail_of(read_share_list(Json::parse(answer))), std::unexpected("unreadable list_shares answer"))
        << answer;
}

// Every escape the payload's JSON knows, non-ASCII kept as UTF-8, "/" left alone, and
// the members in their fixed order with the absent ones left out.
TEST(ShareContent, GoldenBytesAndHash) {
  Content full;
  full.title = "Q1 \"plan\" / review\\x";
  full.started_at = "2025-03-04T10:11:12+00:00";
  full.duration = "45m";
  full.summary = "Line one\nZo\u00eb \u2014 ok\t\x01\x1f\b\f\r";
  full.decisions = std::vector<std::string>{"Ship"};
  full.action_items = std::vector<SharedActionItem>{{"Write", "Ana", "Friday", true}, {"Call", {}, {}, false}};
  full.notes = "\U0001F600";
  full.participants = std::vector<std::string>{"Ana", "Ben"};
  full.transcript = "T";
  EXPECT_EQ(full.to_json(),
            "{\"v\":1,\"title\":\"Q1 \\\"plan\\\" / review\\\\x\",\"started_at\":\"2025-03-04T10:11:12+00:00\","
            "\"duration\":\"45m\",\"summary\":\"Line one\\nZo\u00eb \u2014 ok\\t\\u0001\\u001f\\b\\f\\r\","
            "\"decisions\":[\"Ship\"],\"action_items\":[{\"text\":\"Write\",\"owner\":\"Ana\",\"due\":\"Friday\","
            "\"done\":true},{\"text\":\"Call\",\"done\":false}],\"notes\":\"\U0001F600\",\"participants\":[\"Ana\","
            "\"Ben\"],\"transcript\":\"T\"}");
  EXPECT_EQ(full.hash(), "053528b4846f3a825ffb3464ca06dccd6aafca0037e4e402a07c622f0c1ddb6a");

  const Content minimal{1, "Meeting notes", "2025-03-04T10:11:12.500+01:00"};
  EXPECT_EQ(minimal.to_json(), R"({"v":1,"title":"Meeting notes","started_at":"2025-03-04T10:11:12.500+01:00"})");
  EXPECT_EQ(minimal.hash(), "bbd9feac1956674144040b8827270c81726672f9dbfae3644b5b7e243a0528d3");

  Content broken = minimal;
  broken.title = "bad \xff byte";
  EXPECT_EQ(Json::parse(broken.to_json())["title"].get<std::string>(), "bad \uFFFD byte");
}

TEST(ShareContent, ClipTrimsThenCutsAtACharacterBoundary) {
  const std::string e_acute = "\u00e9";  // two bytes
  const std::tuple<std::string, std::size_t, std::string> cases[] = {
      {"  padded\u00a0\n", 100, "padded"},
      {std::string(600, 'a'), 500, std::string(500, 'a')},
      {"ab" + e_acute, 3, "ab"},
      {"ab" + e_acute, 4, "ab" + e_acute},
      {"a" + e_acute + "\U0001F600", 6, "a" + e_acute},
      {"word   more", 7, "word   "},  // the cut is not trimmed again
      {"   ", 10, ""},
  };
  for (const auto& [text, limit, want] : cases) EXPECT_EQ(clip(text, limit), want) << text << " " << limit;
}

TEST(ShareContent, SectionLines) {
  const std::pair<std::string, std::optional<SectionItem>> cases[] = {
      {"- [x] Sent the deck", SectionItem{"Sent the deck", true}},
      {"  * [ ]  Book the room ", SectionItem{"Book the room", false}},
      {"[X]", std::nullopt},
      {"[X] done without a bullet", SectionItem{"done without a bullet", true}},
      {"Plain text", SectionItem{"Plain text", false}},
      {"- - nested", SectionItem{"- nested", false}},
      {"-", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(parse_section_line(line), want) << line;
}

TEST(ShareContent, DisplayNameRules) {
  const std::string hundred(100, 'n');
  std::string accented;
  for (int i = 0; i < 90; ++i) accented += "\u00e9";
  std::string accented_80;
  for (int i = 0; i < 80; ++i) accented_80 += "\u00e9";
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt},
      {"  Ana Ruiz \n", "Ana Ruiz"},
      {"ana@example.com", std::nullopt},
      {"Ana\tRuiz", std::nullopt},
      {"Ana\u0085Ruiz", std::nullopt},
      {"    ", std::nullopt},
      {hundred, std::string(80, 'n')},
      {accented, accented_80},
      {std::string(80, 'n') + "@later", std::string(80, 'n')},  // only what is shown is checked
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(display_name(name), want) << name.value_or("(none)");
}

bool no_randomness(std::span<std::byte>) { return false; }

TEST(ShareContent, TokenIs43UrlSafeCharacters) {
  auto one = new_token();
  auto two = new_token();
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->size(), 43u);
  EXPECT_NE(*one, *two);
  EXPECT_EQ(one->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  auto none = new_token(&no_randomness);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().detail(), "no randomness available");
  EXPECT_TRUE(std::holds_alternative<cloud_sync::CloudError::Local>(none.error().value));
}

TEST(ShareErrors, FirstShareWordDecides) {
  using cloud_sync::CloudError;
  const std::pair<std::string, std::optional<ShareRefusal>> cases[] = {
      {"P0001 share.too_large payload over limit", ShareRefusal::TooLarge},
      {"share.private", ShareRefusal::Private},
      {"P0001 share.exists", ShareRefusal::Exists},
      {"P0001 share.not_found", ShareRefusal::NotFound},
      {"P0001 share.not_active", ShareRefusal::NotFound},
      {"P0001 share.rate_limited", ShareRefusal::RateLimited},
      {"P0001\tshare.invalid", ShareRefusal::Invalid},
      {"P0001 share.unknown then share.exists", std::nullopt},
      {"P0001 xshare.exists", std::nullopt},
      {"P0001 nothing to see", std::nullopt},
  };
  for (const auto& [message, want] : cases) {
    const ShareError got = share_error_from(CloudError::Server{409, message});
    if (want) {
      ASSERT_TRUE(std::holds_alternative<ShareRefusal>(got.value)) << message;
      EXPECT_EQ(std::get<ShareRefusal>(got.value), *want) << message;
    } else {
      EXPECT_EQ(got.detail(), "status 409: " + message) << message;
    }
  }
  // Only a service refusal is read; other failures pass through with their text.
  EXPECT_EQ(share_error_from(CloudError::Failed{"share.exists"}).detail(), "share.exists");
  EXPECT_TRUE(std::holds_alternative<cloud_sync::CloudError>(share_error_from(CloudError::Failed{"share.exists"}).value));
  EXPECT_EQ(share_error_from(CloudError::Unauthorized{}).detail(), "unauthorized");
}

// The share procedures against the loopback service.
class ShareCalls : public ::testing::Test {
 protected:
  test_support::CloudServiceStub stub;
  ShareApi api{{stub.url(), "pk_test"}, "token-1"};
  Content content{1, "Standup", "2025-03-04T10:11:12+01:00"};
  Include include{true, false, false, false, false, false};

  void answer_view(const std::string& procedure) {
    stub.answer("/rest/v1/rpc/" + procedure, {200, view_with("")});
  }
};

TEST_F(ShareCalls, CreateSendsThePayloadItsHashAndTheToken) {
  answer_view("create_share");
  content.summary = "S";
  const CreateRequest request{"m1", "tok", content, include, 7, std::nullopt, ShareEligibility::Normal};
  auto view = api.create(request);
  ASSERT_TRUE(view) << view.error().detail();
  EXPECT_EQ(view->id, "s1");
  const auto seen = stub.requests_to("/rest/v1/rpc/create_share");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer token-1");
  const nlohmann::json want = {
      {"p_meeting", "m1"},
      {"p_token", "tok"},
      {"p_content", nlohmann::json::parse(content.to_json())},
      {"p_include", nlohmann::json::parse(R"({"summary":true,"decisions":false,"action_items":false,"notes":false,)"
                                          R"("participants":false,"transcript":false})")},
      {"p_content_hash", content.hash()},
      {"p_expires_days", 7},
      {"p_owner_name", nullptr},
      {"p_eligibility", "normal"},
  };
  EXPECT_EQ(seen[0].json(), want);
}

// A meeting that is not plainly shareable is refused here, whatever the service would say.
TEST_F(ShareCalls, OnlyANormalMeetingIsEverSent) {
  for (const auto eligibility : {ShareEligibility::Restricted, ShareEligibility::Excluded, ShareEligibility::NotMeeting}) {
    auto created = api.create({"m1", "tok", content, include, std::nullopt, "Ana", eligibility});
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().detail(), "share.private");
    auto updated = api.update("s1", content, include, std::nullopt, eligibility);
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().detail(), "share.private");
  }
  EXPECT_TRUE(stub.requests().empty());
}

TEST_F(ShareCalls, UpdateStopAndListArguments) {
  answer_view("update_share");
  answer_view("stop_share");
  stub.answer("/rest/v1/rpc/list_shares", {200, R"({"shares":[]})"});
  stub.answer("/rest/v1/rpc/list_shares", {200, R"({"shares":[]})"});
  ASSERT_TRUE(api.update("s1", content, include, "Ana", ShareEligibility::Normal));
  ASSERT_TRUE(api.stop("s1", StopReason::Private));
  ASSERT_TRUE(api.list(std::nullopt));
  ASSERT_TRUE(api.list("m1"));
  const auto update = stub.requests_to("/rest/v1/rpc/update_share").at(0).json();
  EXPECT_EQ(update["p_share"], "s1");
  EXPECT_EQ(update["p_owner_name"], "Ana");
  EXPECT_EQ(update["p_eligibility"], "normal");
  EXPECT_EQ(update["p_content_hash"], content.hash());
  EXPECT_FALSE(update.contains("p_token"));
  EXPECT_EQ(stub.requests_to("/rest/v1/rpc/stop_share").at(0).json(),
            (nlohmann::json{{"p_share", "s1"}, {"p_reason", "private"}}));
  const auto lists = stub.requests_to("/rest/v1/rpc/list_shares");
  EXPECT_EQ(lists.at(0).json(), (nlohmann::json{{"p_meeting", nullptr}}));
  EXPECT_EQ(lists.at(1).json(), (nlohmann::json{{"p_meeting", "m1"}}));
}

TEST_F(ShareCalls, RefusalsAndUnreadableAnswers) {
  stub.answer("/rest/v1/rpc/create_share", {409, R"({"code":"P0001","message":"share.exists for m1"})"});
  stub.answer("/rest/v1/rpc/create_share", {200, R"({"id":"s1"})"});
  stub.answer("/rest/v1/rpc/create_share", {401, ""});
  stub.answer("/rest/v1/rpc/list_shares", {200, R"([])"});
  const CreateRequest request{"m1", "tok", content, include, std::nullopt, std::nullopt, ShareEligibility::Normal};
  auto exists = api.create(request);
  ASSERT_FALSE(exists);
  EXPECT_EQ(std::get<ShareRefusal>(exists.error().value), ShareRefusal::Exists);
  EXPECT_EQ(api.create(request).error().detail(), "unreadable create_share answer");
  EXPECT_EQ(api.create(request).error().detail(), "unauthorized");
  EXPECT_EQ(api.list(std::nullopt).error().detail(), "unreadable list_shares answer");
}

TEST_F(ShareCalls, StopAllReadsAWholeCount) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"stopped":3})", "3"},
      {R"({"stopped":0})", "0"},
      {R"({"stopped":-1})", "unreadable stop answer"},
      {R"({"stopped":3.5})", "unreadable stop answer"},
      {R"({"stopped":"3"})", "unreadable stop answer"},
      {R"({})", "unreadable stop answer"},
      {R"([3])", "unreadable stop answer"},
  };
  for (const auto& [answer, want] : cases) {
    stub.answer("/rest/v1/rpc/stop_all_shares", {200, answer});
    auto got = api.stop_all();
    EXPECT_EQ(got ? std::to_string(*got) : got.error().detail(), want) << answer;
  }
  EXPECT_EQ(stub.requests_to("/rest/v1/rpc/stop_all_shares").at(0).json(), nlohmann::json::object());
}

}  // namespace cloud_share_test
}  // namespace orvane::cloud::cloud_share
