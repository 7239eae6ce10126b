// The REST client against the loopback stand-in of the hosted service: what each call
// sends, how every status maps to a `CloudError`, and which answers each operation
// reads.
#include "orvane/cloud/cloud_api.hpp"

#include <gtest/gtest.h>

#include "orvane/test_support/cloud_service_stub.hpp"
#include "provider_stub.hpp"

namespace orvane::cloud::cloud_sync {
namespace cloud_rest_test {

using test_support::CloudAnswer;
using test_support::CloudServiceStub;

class CloudRest : public ::testing::Test {
 protected:
  CloudServiceStub stub;
  Endpoint endpoint{stub.url(), "pk_test"};
  RestApi api{endpoint, "token-1"};
};

TEST_F(CloudRest, ProcedureCallSendsKeyAndBearerToItsPath) {
  stub.answer("/rest/v1/rpc/sync_state", CloudAnswer::json(nlohmann::json::array()));
  ASSERT_TRUE(api.remote_state().has_value());
  const auto seen = stub.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/rest/v1/rpc/sync_state");
  EXPECT_EQ(seen[0].header("apikey"), "pk_test");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer token-1");
  EXPECT_EQ(seen[0].json(), nlohmann::json::object());
}

struct StatusCase {
  int status;
  std::string body;
  std::string detail;
  std::size_t variant;  // index into CloudError::Variant
};

TEST_F(CloudRest, StatusMapping) {
  const std::string long_text = std::string(200, 'x') + std::string(300, 'y');
  std::string accented;
  for (int i = 0; i < 130; ++i) accented += "\u00e9";
  std::string accented_120;
  for (int i = 0; i < 120; ++i) accented_120 += "\u00e9";
  const std::vector<StatusCase> cases = {
      {401, "", "unauthorized", 1},
      {403, R"({"code":"42501","message":"permission denied"})", "unauthorized", 1},
      {403, R"({"code":42501,"message":"permission denied"})", "status 403: permission denied", 2},
      {403, R"({"code":"PGRST301","message":"JWT expired"})", "status 403: PGRST301 JWT expired", 2},
      {404, "<html><body>Not Found</body></html>", "status 404: ", 2},
      {400, nlohmann::json{{"message", long_text}}.dump(), "status 400: " + long_text.substr(0, 120), 2},
      {422, nlohmann::json{{"code", "P0001"}, {"message", accented}}.dump(), "status 422: P0001 " + accented_120, 2},
      {409, R"({"code":"23505"})", "status 409: 23505", 2},
      {500, R"({"message":"boom"})", "status 500", 3},
      {502, "", "status 502", 3},
      {503, "<html>busy</html>", "status 503", 3},
  };
  for (const auto& c : cases) {
    CloudAnswer answer{c.status, c.body};
    answer.content_type = c.body.starts_with("<") ? "text/html" : "application/json";
    stub.answer("/rest/v1/rpc/f", answer);
    const auto result = rpc(endpoint, "token-1", "f", nlohmann::json::object());
    ASSERT_FALSE(result.has_value()) << c.status;
    EXPECT_EQ(result.error().value.index(), c.variant) << c.status << " " << c.body;
    EXPECT_EQ(result.error().detail(), c.detail) << c.status << " " << c.body;
  }
}

TEST_F(CloudRest, RedirectIsNotFollowed) {
  CloudAnswer moved{302, ""};
  moved.headers["Location"] = stub.url() + "/elsewhere";
  stub.answer("/rest/v1/rpc/f", moved);
  const auto result = rpc(endpoint, "token-1", "f", nlohmann::json::object());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().detail(), "status 302");
  EXPECT_EQ(stub.requests().size(), 1u);
}

TEST(CloudRestOffline, ClosedPortIsNetwork) {
  const Endpoint endpoint{"http://127.0.0.1:" + std::to_string(test_support::closed_port()), "pk"};
  const auto result = RestApi(endpoint, "t").remote_state();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(std::holds_alternative<CloudError::Network>(result.error().value)) << result.error().detail();
  EXPECT_FALSE(result.error().detail().empty());
}

TEST_F(CloudRest, SuccessWithoutJsonReadsAsNull) {
  stub.answer("/rest/v1/rpc/f", {204, ""});
  stub.answer("/rest/v1/rpc/f", {200, "not json"});
  EXPECT_EQ(rpc(endpoint, "t", "f", {}).value(), nullptr);
  EXPECT_EQ(rpc(endpoint, "t", "f", {}).value(), nullptr);
}

TEST_F(CloudRest, PushSendsItemsInOrderAndReadsEveryOutcome) {
  stub.answer("/rest/v1/rpc/sync_push", CloudAnswer::json(nlohmann::json::parse(R"([
      {"status":"applied","client_id":"a","revision":1},
      {"status":"unchanged","client_id":"b","revision":4,"extra":true},
      {"status":"stale","client_id":"c","revision":9},
      {"status":"rejected","client_id":"d","reason":"too large"}])")));
  const std::vector<nlohmann::json> items = {{{"client_id", "a"}}, {{"client_id", "b"}}};
  const auto outcomes = api.push(items);
  ASSERT_TRUE(outcomes.has_value()) << outcomes.error().detail();
  const std::vector<PushOutcome> expected = {{PushOutcome::Applied, "a", 1, ""},
                                             {PushOutcome::Unchanged, "b", 4, ""},
                                             {PushOutcome::Stale, "c", 9, ""},
                                             {PushOutcome::Rejected, "d", 0, "too large"}};
  EXPECT_EQ(*outcomes, expected);
  EXPECT_EQ(stub.requests()[0].json(), (nlohmann::json{{"items", items}, {"source", "desktop"}}));
  for (const auto& outcome : expected) EXPECT_EQ(read_push_answer(nlohmann::json::array({to_json(outcome)})).value().front(), outcome);
}

TEST_F(CloudRest, UnreadableAnswers) {
  struct Case {
    const char* path;
    const char* body;
    std::function<std::optional<CloudError>()> call;
    const char* detail;
  };
  const auto error_of = [](auto result) -> std::optional<CloudError> {
    if (result) return std::nullopt;
    return result.error();
  };
  const auto push = [&] { return error_of(api.push({})); };
  const auto state = [&] { return error_of(api.remote_state()); };
  const auto wipe = [&] { return error_of(api.delete_all()); };
  const Case cases[] = {
      {"sync_push", "null", push, "unreadable push answer"},
      {"sync_push", "{}", push, "unreadable push answer"},
      {"sync_push", R"([{"status":"deleted","client_id":"a","revision":1}])", push, "unreadable push answer"},
      {"sync_push", R"([{"status":"applied","client_id":"a"}])", push, "unreadable push answer"},
      {"sync_push", R"([{"status":"rejected","client_id":"a","revision":1}])", push, "unreadable push answer"},
      {"sync_push", R"([{"status":"applied","client_id":"a","revision":-1}])", push, "unreadable push answer"},
      {"sync_state", "null", state, "unreadable state answer"},
      {"sync_state", "{}", state, "unreadable state answer"},
      {"sync_state", R"([{"client_id":"a","revision":1}])", state, "unreadable state answer"},
      {"delete_my_cloud_data", R"({"meetings_deleted":-1})", wipe, "unreadable delete answer"},
      {"delete_my_cloud_data", R"({"meetings_deleted":2.5})", wipe, "unreadable delete answer"},
      {"delete_my_cloud_data", R"({})", wipe, "unreadable delete answer"},
      {"delete_my_cloud_data", R"([3])", wipe, "unreadable delete answer"},
  };
  for (const auto& c : cases) {
    stub.answer(std::string("/rest/v1/rpc/") + c.path, {200, c.body});
    const auto error = c.call();
    ASSERT_TRUE(error.has_value()) << c.path << " " << c.body;
    EXPECT_TRUE(std::holds_alternative<CloudError::Failed>(error->value));
    EXPECT_EQ(error->detail(), c.detail) << c.body;
  }
}

TEST_F(CloudRest, StateAndDeleteAnswers) {
  stub.answer("/rest/v1/rpc/sync_state", {200, "[]"});
  EXPECT_TRUE(api.remote_state()->empty());
  stub.answer("/rest/v1/rpc/sync_state",
              {200, R"([{"client_id":"a","revision":2,"content_hash":"h","deleted_at":null},
                        {"client_id":"b","revision":3,"content_hash":"e","deleted_at":"2026-01-01T00:00:00+00:00"}])"});
  const auto entries = api.remote_state();
  ASSERT_TRUE(entries.has_value());
  EXPECT_EQ(*entries, (std::vector<RemoteEntry>{{"a", 2, "h", std::nullopt}, {"b", 3, "e", "2026-01-01T00:00:00+00:00"}}));

  stub.answer("/rest/v1/rpc/delete_my_cloud_data", {200, R"({"meetings_deleted":3})"});
  EXPECT_EQ(api.delete_all().value(), 3u);
  EXPECT_EQ(stub.requests_to("/rest/v1/rpc/delete_my_cloud_data")[0].json(), (nlohmann::json{{"source", "desktop"}}));
}

TEST_F(CloudRest, AccountDeletion) {
  const std::string path = "/functions/v1/billing";
  stub.answer(path, {200, R"({"account_deleted":true,"stripe":"pending"})"});
  EXPECT_EQ(api.delete_account_with_billing().value(), (AccountDeletion{true, StripeCleanup::Pending}));
  const auto sent = stub.requests_to(path);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json(), (nlohmann::json{{"action", "delete_account"}}));
  EXPECT_EQ(sent[0].header("apikey"), "pk_test");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer token-1");

  const std::pair<CloudAnswer, std::string> refusals[] = {
      {{200, R"({"account_deleted":false,"stripe":"none"})"}, "account was not deleted"},
      {{200, R"({"account_deleted":true})"}, "unreadable account delete answer"},
      {{200, "gone"}, "unreadable account delete answer"},
      {{401, ""}, "unauthorized"},
      {{403, R"({"code":"other"})"}, "unauthorized"},
      {{404, ""}, "billing status 404"},
      {{500, ""}, "billing status 500"},
  };
  for (const auto& [answer, detail] : refusals) {
    stub.answer(path, answer);
    const auto result = api.delete_account_with_billing();
    ASSERT_FALSE(result.has_value()) << detail;
    EXPECT_EQ(result.error().detail(), detail);
  }
}

// The stand-in's revision model, as the sync tests use it.
TEST_F(CloudRest, StubModelAnswersPushesByRevision) {
  stub.store("held", {9, "old", std::nullopt, nullptr});
  stub.reject("bad", "too large");
  const std::vector<nlohmann::json> items = {
      {{"client_id", "new"}, {"revision", 1}, {"content_hash", "h1"}},
      {{"client_id", "held"}, {"revision", 1}, {"content_hash", "h2"}},
      {{"client_id", "bad"}, {"revision", 1}, {"content_hash", "h3"}},
  };
  auto outcomes = api.push(items);
  ASSERT_TRUE(outcomes.has_value()) << outcomes.error().detail();
  EXPECT_EQ(*outcomes, (std::vector<PushOutcome>{{PushOutcome::Applied, "new", 1, ""},
                                                 {PushOutcome::Stale, "held", 9, ""},
                                                 {PushOutcome::Rejected, "bad", 0, "too large"}}));
  outcomes = api.push({{{"client_id", "held"}, {"revision", 10}, {"content_hash", "h2"}},
                       {{"client_id", "new"}, {"revision", 1}, {"content_hash", "h1"}}});
  EXPECT_EQ(*outcomes, (std::vector<PushOutcome>{{PushOutcome::Applied, "held", 10, ""},
                                                 {PushOutcome::Unchanged, "new", 1, ""}}));
  EXPECT_EQ(api.remote_state()->size(), 2u);
  EXPECT_EQ(api.delete_all().value(), 2u);
  EXPECT_EQ(stub.stored().at("new").content_hash, test_support::empty_content_hash);
}

}  // namespace cloud_rest_test
}  // namespace orvane::cloud::cloud_sync
