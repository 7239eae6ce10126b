// Sign-in: PKCE values, the browser's URL and callback, the e-mailed code, token
// answers, refresh, sign-out and the mapping of refusals, against the loopback
// stand-in of the hosted service.
#include "orvane/cloud/cloud_auth.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "orvane/test_support/cloud_service_stub.hpp"
#include "provider_stub.hpp"

namespace orvane::cloud::cloud_auth {
namespace cloud_auth_test {

using test_support::CloudAnswer;
using test_support::CloudServiceStub;

bool no_randomness(std::span<std::byte>) { return false; }

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

const char* kind_name(const AuthError& error) {
  static constexpr const char* names[] = {"Offline", "Canceled", "Expired", "EmailInvalid",
                                          "RateLimited", "SessionEnded", "Failed"};
  return names[error.value.index()];
}

TEST(CloudAuthPkce, Rfc7636AppendixB) {
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(CloudAuthPkce, RandomValuesAndTheirShapes) {
  const auto pair = pkce_pair();
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(pair->verifier.size(), 43u);
  EXPECT_EQ(pair->verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_EQ(pair->challenge, pkce_challenge(pair->verifier));
  EXPECT_NE(pkce_pair()->verifier, pair->verifier);

  const auto state = random_state();
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->size(), 32u);
  EXPECT_EQ(state->find_first_not_of("0123456789abcdef"), std::string::npos);

  EXPECT_EQ(pkce_pair(&no_randomness).error().text(), "no randomness");
  EXPECT_EQ(random_state(&no_randomness).error().text(), "no randomness");
  const auto hex = cloud_sync::random_hex(&no_randomness);
  ASSERT_FALSE(hex.has_value());
  EXPECT_TRUE(std::holds_alternative<cloud_sync::CloudError::Local>(hex.error().value));
  EXPECT_EQ(hex.error().detail(), "no randomness available");
}

TEST(CloudAuthUrl, AuthorizeUrlEscapesTheRedirect) {
  const cloud_sync::Endpoint endpoint{"https://cloud.example", "pk"};
  EXPECT_EQ(percent_encode("aZ09-._~ /:?=&%\u00e9"), "aZ09-._~%20%2F%3A%3F%3D%26%25%C3%A9");
  EXPECT_EQ(authorize_url(endpoint, "http://127.0.0.1:5000/auth/callback?state=ab", "ch-_"),
            "https://cloud.example/auth/v1/authorize?provider=google&redirect_to="
            "http%3A%2F%2F127.0.0.1%3A5000%2Fauth%2Fcallback%3Fstate%3Dab&code_challenge=ch-_"
            "&code_challenge_method=s256");
}

TEST(CloudAuthCallback, Table) {
  struct Case {
    const char* target;
    const char* code;  // the code, or the error kind's text
    bool ok;
  };
  const Case cases[] = {
      {"/auth/callback?state=s&code=c", "c", true},
      {"/auth/callback?code=c&state=s&&", "c", true},
      {"/auth/callbackx?state=s&code=c", "unexpected callback path", false},
      {"/auth/callback?code=c", "callback state mismatch", false},
      {"/auth/callback?code=c&state=t", "callback state mismatch", false},
      // The state is checked before a reported error.
      {"/auth/callback?error=otp_expired&state=t", "callback state mismatch", false},
      {"/auth/callback?state=s&error=access_denied&code=c", "canceled", false},
      {"/auth/callback?state=s&error=otp_expired", "expired", false},
      {"/auth/callback?state=s&error_code=Link+expired", "expired", false},
      {"/auth/callback?state=s&error=Expired", "canceled", false},
      {"/auth/callback?state=s", "canceled", false},
      {"/auth/callback?state=s&code=", "canceled", false},
      {"/auth/callback?state=s&code", "canceled", false},
      {"/auth/callback?state=s&code=a%2Fb", "a/b", true},
      {"/auth/callback?state=s&code=50%25+off", "50% off", true},
      {"/auth/callback?state=s&code=ab%2", "ab%2", true},
      {"/auth/callback?state=s&code=ab%zz", "ab%zz", true},
      {"/auth/callback?state=s&code=%ff", "\xef\xbf\xbd", true},
      {"/auth/callback?state=s&code=a&code=b", "b", true},
      {"/auth/callback?state=x&state=s&code=c", "c", true},
  };
  for (const auto& c : cases) {
    const auto result = callback_code(c.target, "s");
    ASSERT_EQ(result.has_value(), c.ok) << c.target;
    EXPECT_EQ(c.ok ? *result : result.error().text(), c.code) << c.target;
  }
  // A state with an escaped character matches its decoded text.
  EXPECT_EQ(callback_code("/auth/callback?state=a%20b&code=c", "a b").value(), "c");
}

TEST(CloudAuthErrors, Table) {
  struct Case {
    int status;
    const char* answer;
    const char* kind;
    const char* text;
  };
  const Case cases[] = {
      {400, R"({"error_code":"otp_expired"})", "Expired", "expired"},
      {400, R"({"error_code":"bad_code_verifier"})", "Expired", "expired"},
      {404, R"({"error_code":"flow_state_not_found"})", "Expired", "expired"},
      {422, R"({"error_code":"validation_failed"})", "EmailInvalid", "email invalid"},
      {400, R"({"error":"email_address_invalid"})", "EmailInvalid", "email invalid"},
      {429, R"({"error_code":"over_email_send_rate_limit"})", "RateLimited", "rate limited"},
      {400, R"({"error_code":"invalid_grant"})", "SessionEnded", "session ended"},
      {401, R"({"error_code":"invalid_grant"})", "Failed", "status 401 invalid_grant"},
      {403, R"({"error_code":"refresh_token_already_used"})", "SessionEnded", "session ended"},
      {429, "null", "RateLimited", "rate limited"},
      {500, "null", "Failed", "status 500"},
      {500, R"({"error_code":"OTP_EXPIRED"})", "Failed", "status 500 OTP_EXPIRED"},
      // error_code wins over error when both are text.
      {400, R"({"error_code":"unexpected","error":"otp_expired"})", "Failed", "status 400 unexpected"},
      {400, R"({"error_code":7,"error":"otp_expired"})", "Expired", "expired"},
  };
  for (const auto& c : cases) {
    const AuthError error = auth_error(static_cast<std::uint16_t>(c.status), nlohmann::json::parse(c.answer));
    EXPECT_STREQ(kind_name(error), c.kind) << c.status << " " << c.answer;
    EXPECT_EQ(error.text(), c.text) << c.status << " " << c.answer;
  }
}

TEST(CloudAuthSession, TokenAnswers) {
  const std::int64_t before = now_seconds();
  const auto with = [](const char* extra) {
    return nlohmann::json::parse(std::string(R"({"access_token":"a","refresh_token":"r","user":{"id":"u"})") + extra +
                                 "}");
  };
  EXPECT_EQ(parse_session(200, with(R"(,"expires_at":1700000000,"expires_in":5)"))->expires_at, 1700000000);
  const auto long_lived = parse_session(200, with(R"(,"expires_in":7200)"));
  const auto fractional = parse_session(200, with(R"(,"expires_in":12.5)"));
  const std::int64_t after = now_seconds();
  ASSERT_TRUE(long_lived && fractional);
  EXPECT_GE(long_lived->expires_at, before + 7200);
  EXPECT_LE(long_lived->expires_at, after + 7200);
  EXPECT_GE(fractional->expires_at, before + 3600);
  EXPECT_LE(fractional->expires_at, after + 3600);

  const auto full = parse_session(
      200, nlohmann::json::parse(R"({"access_token":"a","refresh_token":"r","expires_at":5,
        "user":{"id":"u","email":"p@example.com","app_metadata":{"provider":"google"},"role":"x"}})"));
  EXPECT_EQ(full.value(), (Session{"a", "r", 5, CloudUser{"u", "p@example.com", "google"}}));
  const auto wrong_types = parse_session(
      200, nlohmann::json::parse(
               R"({"access_token":"a","refresh_token":"r","expires_at":5,"user":{"id":"u","email":3,"app_metadata":"g"}})"));
  EXPECT_EQ(wrong_types->user, (CloudUser{"u", std::nullopt, std::nullopt}));

  for (const char* incomplete : {R"({"access_token":"a","refresh_token":"r","user":{}})",
                                 R"({"access_token":"a","refresh_token":"r","user":{"id":1}})",
                                 R"({"access_token":"a","user":{"id":"u"}})", R"({"access_token":"a","refresh_token":"r"})",
                                 "null", "[]"}) {
    const auto result = parse_session(200, nlohmann::json::parse(incomplete));
    ASSERT_FALSE(result.has_value()) << incomplete;
    EXPECT_EQ(result.error().text(), "incomplete session") << incomplete;
  }
  // A refusal is mapped whatever the body holds.
  EXPECT_EQ(parse_session(400, with("")).error().text(), "status 400");
}

TEST(CloudAuthSession, JsonFormHasTheFourKeys) {
  const Session session{"a", "r", 9, CloudUser{"u", std::nullopt, "google"}};
  const auto written = json::write(session);
  EXPECT_EQ(json::dump(written),
            R"({"access_token":"a","refresh_token":"r","expires_at":9,"user":{"id":"u","email":null,"provider":"google"}})");
  EXPECT_EQ(json::read<Session>(json::dump(written)).value(), session);
}

class CloudAuthService : public ::testing::Test {
 protected:
  CloudServiceStub stub;
  cloud_sync::Endpoint endpoint{stub.url(), "pk_test"};
  const std::string session_body =
      R"({"access_token":"at","refresh_token":"rt","expires_at":100,"user":{"id":"u1","email":"p@example.com"}})";
};

TEST_F(CloudAuthService, ExchangeAndRefreshSendTheirGrants) {
  stub.answer("/auth/v1/token", {200, session_body});
  stub.answer("/auth/v1/token", {200, session_body});
  EXPECT_EQ(exchange_code(endpoint, "the-code", "the-verifier")->user.id, "u1");
  EXPECT_EQ(refresh(endpoint, "rt-old")->access_token, "at");
  const auto sent = stub.requests_to("/auth/v1/token");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, "/auth/v1/token?grant_type=pkce");
  EXPECT_EQ(sent[0].json(), (nlohmann::json{{"auth_code", "the-code"}, {"code_verifier", "the-verifier"}}));
  EXPECT_EQ(sent[0].header("apikey"), "pk_test");
  EXPECT_FALSE(sent[0].has_header("Authorization"));
  EXPECT_EQ(sent[1].target, "/auth/v1/token?grant_type=refresh_token");
  EXPECT_EQ(sent[1].json(), (nlohmann::json{{"refresh_token", "rt-old"}}));

  stub.answer("/auth/v1/token", CloudAnswer::json({{"error_code", "refresh_token_not_found"}}, 400));
  EXPECT_STREQ(kind_name(refresh(endpoint, "rt-old").error()), "SessionEnded");
}

TEST_F(CloudAuthService, EmailSignInChecksTheAddressBeforeSending) {
  stub.answer_always("/auth/v1/otp", {200, "{}"});
  ASSERT_TRUE(send_email_sign_in(endpoint, "  p@example.com\t", "http://127.0.0.1:7/auth/callback?state=s", "ch"));
  auto sent = stub.requests_to("/auth/v1/otp");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/auth/v1/otp?redirect_to=http%3A%2F%2F127.0.0.1%3A7%2Fauth%2Fcallback%3Fstate%3Ds");
  EXPECT_EQ(sent[0].json(), (nlohmann::json{{"email", "p@example.com"},
                                             {"create_user", true},
                                             {"code_challenge", "ch"},
                                             {"code_challenge_method", "s256"}}));

  const std::string long_address = std::string(243, 'a') + "@example.com";  // 255 bytes
  for (const std::string& address : {std::string("@example.com"), std::string("p@example"), std::string("p@.example.com"),
                                     std::string("p@example.com."), std::string("p q@example.com"),
                                     std::string("p@exa\u2003mple.com"), std::string("pexample.com"), long_address,
                                     std::string("p@ex\xff.com")}) {
    const auto result = send_email_sign_in(endpoint, address, "r", "c");
    ASSERT_FALSE(result.has_value()) << address;
    EXPECT_STREQ(kind_name(result.error()), "EmailInvalid") << address;
  }
  EXPECT_TRUE(send_email_sign_in(endpoint, long_address.substr(1), "r", "c").has_value());  // 254 bytes
  EXPECT_EQ(stub.requests_to("/auth/v1/otp").size(), 2u);

  stub.answer("/auth/v1/otp", CloudAnswer::json({{"error_code", "over_email_send_rate_limit"}}, 429));
  EXPECT_STREQ(kind_name(send_email_sign_in(endpoint, "p@example.com", "r", "c").error()), "RateLimited");
}

TEST_F(CloudAuthService, TypedCodeIsDigitsOnly) {
  stub.answer_always("/auth/v1/verify", {200, session_body});
  const std::pair<const char*, const char*> sent_as[] = {{" 123 456 ", "123456"}, {"1234567", "1234567"},
                                                         {"12\u00a034\t56", "123456"}};
  for (const auto& [typed, digits] : sent_as) {
    stub.clear_requests();
    ASSERT_TRUE(verify_email_code(endpoint, " p@example.com ", typed).has_value()) << typed;
    const auto sent = stub.requests_to("/auth/v1/verify");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].json(), (nlohmann::json{{"type", "email"}, {"email", "p@example.com"}, {"token", digits}}));
  }
  stub.clear_requests();
  for (const char* typed : {"12345", "12345a", "123456a", "", "\uff11\uff12\uff13\uff14\uff15\uff16"}) {
    const auto result = verify_email_code(endpoint, "p@example.com", typed);
    ASSERT_FALSE(result.has_value()) << typed;
    EXPECT_STREQ(kind_name(result.error()), "Expired") << typed;
  }
  EXPECT_TRUE(stub.requests().empty());
}

TEST_F(CloudAuthService, SignOutTreatsAGoneSessionAsDone) {
  for (int status : {204, 401, 403, 404}) {
    stub.answer("/auth/v1/logout", {status, ""});
    EXPECT_TRUE(sign_out(endpoint, "at").has_value()) << status;
  }
  stub.answer("/auth/v1/logout", CloudAnswer::json({{"error_code", "session_not_found"}}, 400));
  EXPECT_STREQ(kind_name(sign_out(endpoint, "at").error()), "SessionEnded");
  stub.answer("/auth/v1/logout", {400, ""});
  EXPECT_EQ(sign_out(endpoint, "at").error().text(), "status 400");
  const auto sent = stub.requests_to("/auth/v1/logout");
  EXPECT_EQ(sent[0].target, "/auth/v1/logout?scope=local");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer at");
  EXPECT_EQ(sent[0].json(), nlohmann::json::object());
}

TEST(CloudAuthOffline, UnreachableServiceIsOffline) {
  const cloud_sync::Endpoint endpoint{"http://127.0.0.1:" + std::to_string(test_support::closed_port()), "pk"};
  const auto result = refresh(endpoint, "secret-refresh-token");
  ASSERT_FALSE(result.has_value());
  EXPECT_STREQ(kind_name(result.error()), "Offline");
  EXPECT_EQ(result.error().text().find("secret-refresh-token"), std::string::npos);
}

}  // namespace cloud_auth_test
}  // namespace orvane::cloud::cloud_auth
