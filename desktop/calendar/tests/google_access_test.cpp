// Access tokens against a token endpoint on loopback: the minute's margin, the client a
// token belongs to, what a refresh stores, the endpoint's refusals as the user and
// standard error see them, a disconnect during a refresh, and two readers of one
// expired account sharing one refresh.
#include "orvane/desktop_calendar/google_access.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/encoding.hpp"
#include "orvane/desktop_calendar/google_api.hpp"
#include "orvane/desktop_calendar/google_calendar_tokens.hpp"
#include "orvane/keys/keys.hpp"
#include "orvane/platform_test_support/secret_service_fake.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/loopback_server.hpp"

namespace orvane::desktop_calendar::google_calendar {
namespace {

namespace fs = std::filesystem;
using json::Json;
using test_support::ScopedEnv;
using test_support::TempDir;

constexpr std::int64_t t0 = 1'767'225'600;
constexpr std::string_view signed_in = "me@example.com";

std::string access_client_id() {
  static std::atomic<int> n{0};
  return fmt::format("123456789012-access{}.apps.googleusercontent.com", ++n);
}

TEST(TokenErrors, ClassAndSentence) {
  struct Case {
    std::optional<std::string> body;
    std::string_view error_class, sentence;
  };
  const Case cases[] = {
      {R"({"error":"invalid_request","error_description":"client_secret is missing."})", "invalid_request",
       secret_missing_text},
      {R"({"error":"invalid_request","error_description":"other"})", "invalid_request", not_authorized_text},
      {R"({"error":"invalid_client"})", "invalid_client", client_rejected_text},
      {R"({"error":"unauthorized_client"})", "unauthorized_client", client_rejected_text},
      {R"({"error":"invalid_grant"})", "invalid_grant", grant_rejected_text},
      {R"({"error":"access_denied"})", "access_denied", not_authorized_text},
      {R"({"error":"secret-looking text"})", "other", not_authorized_text},
      {R"({"error":7})", "none", not_authorized_text},
      {R"(["invalid_grant"])", "none", not_authorized_text},
      {std::nullopt, "none", not_authorized_text},
  };
  for (const Case& c : cases) {
    const std::optional<Json> body = c.body ? std::optional(Json::parse(*c.body)) : std::nullopt;
    const Json* given = body ? &*body : nullptr;
    EXPECT_EQ(token_error_class(given), c.error_class) << c.body.value_or("no body");
    EXPECT_EQ(token_error_message(given), c.sentence) << c.body.value_or("no body");
  }
}

// A token endpoint, a settings file naming the account read through a snapshot over it,
// a fake keyring and a client of the test's own in the environment. The environment's
// settings path names another file, so a read around the snapshot finds no account.
class TokenEndpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::write_text(config_, fmt::format("[calendar]\n\n[[calendar.google_accounts]]\nid = \"{}\"\n"
                                                  "email = \"{}\"\n",
                                                  signed_in, signed_in));
    server_.server().Post("/token", [this](const httplib::Request& request, httplib::Response& response) {
      std::map<std::string, std::string> form;
      for (const auto& [key, value] : request.params) form[key] = value;
      {
        std::lock_guard lock(mutex_);
        forms_.push_back(form);
      }
      arrived_.notify_all();
      const auto [status, body] = answer_(form);
      response.status = status;
      response.set_content(body, status == 401 ? "text/html" : "application/json");
    });
    server_.start();
    endpoints_.emplace(GoogleEndpoints{server_.url(), server_.url(), server_.url()});
  }

  void store(Tokens tokens) { ASSERT_TRUE(save_tokens(settings_, signed_in, tokens)); }
  std::size_t requests() {
    std::lock_guard lock(mutex_);
    return forms_.size();
  }

  TempDir dir_;
  fs::path config_ = dir_ / "config.toml";
  desktop_state::Settings settings_{config_};
  ScopedEnv config_env_{"ORVANE_CONFIG_PATH", (dir_ / "elsewhere.toml").string()};
  ScopedEnv data_env_{"ORVANE_DATA_DIR", (dir_ / "data").string()};
  std::string client_ = access_client_id();
  ScopedEnv id_env_{"PELLUM_GOOGLE_CLIENT_ID", client_};
  ScopedEnv secret_env_{"PELLUM_GOOGLE_CLIENT_SECRET", "GOCSPX-test"};
  platform::secret_service::FakeSecretStore keyring_;
  keys::ScopedSecretStore scoped_{keyring_};
  test_support::LoopbackServer server_;
  std::optional<ScopedGoogleEndpoints> endpoints_;  // once the server has its port
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::map<std::string, std::string>> forms_;
  std::function<std::pair<int, std::string>(const std::map<std::string, std::string>&)> answer_ = [](const auto&) {
    return std::pair{200, std::string(R"({"access_token":"new","expires_in":3599})")};
  };
  UnixClock clock_ = [] { return t0; };
};

TEST_F(TokenEndpoint, AMinuteOfMarginAndTheClientTheTokensBelongTo) {
  store({"kept", "r", t0 + 61, client_});
  EXPECT_EQ(access_token(settings_, signed_in, clock_), "kept");
  EXPECT_EQ(requests(), 0u);

  store({"stale", "r", t0 + 60, client_});
  EXPECT_EQ(access_token(settings_, signed_in, clock_), "new");
  ASSERT_EQ(requests(), 1u);
  EXPECT_EQ(forms_[0], (std::map<std::string, std::string>{{"grant_type", "refresh_token"},
                                                           {"refresh_token", "r"},
                                                           {"client_id", client_},
                                                           {"client_secret", "GOCSPX-test"}}));
  EXPECT_EQ(read_tokens(settings_, signed_in), (Tokens{"new", "r", t0 + 3599, client_}));

  // Tokens of another client are not refreshed with this one.
  store({"other", "r", t0 + 3600, "999-other.apps.googleusercontent.com"});
  EXPECT_EQ(access_token(settings_, signed_in, clock_).error().text(), client_changed);
  // Tokens from before clients were recorded belong to a saved client only.
  store({"old", "r", t0 + 3600, std::nullopt});
  EXPECT_EQ(access_token(settings_, signed_in, clock_).error().text(), client_changed);
  EXPECT_EQ(requests(), 1u);
}

TEST_F(TokenEndpoint, WhatARefreshStores) {
  struct Case {
    const char* name;
    std::string answer;
    std::expected<Tokens, std::string> stored;  // the error: the access token's failure
  };
  const Case cases[] = {
      {"no refresh token: the old one stays", R"({"access_token":"a1","expires_in":100})",
       Tokens{"a1", "r0", t0 + 100, {}}},
      {"a rotated refresh token replaces it", R"({"access_token":"a2","expires_in":100,"refresh_token":"r2"})",
       Tokens{"a2", "r2", t0 + 100, {}}},
      {"a fractional lifetime is an hour", R"({"access_token":"a3","expires_in":99.5})",
       Tokens{"a3", "r0", t0 + 3600, {}}},
      {"no lifetime is an hour", R"({"access_token":"a4"})", Tokens{"a4", "r0", t0 + 3600, {}}},
      {"a negative lifetime is taken as it is", R"({"access_token":"a5","expires_in":-5})",
       Tokens{"a5", "r0", t0 - 5, {}}},
      {"no access token", R"({"expires_in":100})", std::unexpected(std::string(no_authorization))},
      {"not JSON", "<html>", std::unexpected(std::string(invalid_token_answer))},
  };
  for (const Case& c : cases) {
    store({"a0", "r0", t0, client_});
    answer_ = [&](const auto&) { return std::pair{200, c.answer}; };
    const auto token = access_token(settings_, signed_in, clock_);
    if (c.stored) {
      EXPECT_EQ(token, c.stored->access_token) << c.name;
      Tokens expected = *c.stored;
      expected.client_id = client_;
      EXPECT_EQ(read_tokens(settings_, signed_in), expected) << c.name;
    } else {
      EXPECT_EQ(token.error().text(), c.stored.error()) << c.name;
      EXPECT_EQ(read_tokens(settings_, signed_in).value().access_token, "a0") << c.name;
    }
  }
}

TEST_F(TokenEndpoint, RefusalsReachStandardErrorWithStatusAndClassOnly) {
  store({"a0", "r0", t0, client_});
  answer_ = [](const auto&) {
    return std::pair{400, std::string(R"({"error":"invalid_grant","error_description":"Token has been revoked."})")};
  };
  testing::internal::CaptureStderr();
  EXPECT_EQ(access_token(settings_, signed_in, clock_).error().text(), grant_rejected_text);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[google] token request failed: http 400, error invalid_grant\n");

  answer_ = [](const auto&) { return std::pair{401, std::string("<html>Unauthorized</html>")}; };
  testing::internal::CaptureStderr();
  EXPECT_EQ(access_token(settings_, signed_in, clock_).error().text(), not_authorized_text);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[google] token request failed: http 401, error none\n");
  EXPECT_EQ(read_tokens(settings_, signed_in).value().refresh_token, "r0");

  server_.stop();
  EXPECT_EQ(access_token(settings_, signed_in, clock_).error().text(), unreachable);
}

TEST_F(TokenEndpoint, ADisconnectDuringTheRefreshStoresNothing) {
  store({"a0", "r0", t0, client_});
  answer_ = [this](const auto&) {
    EXPECT_TRUE(disconnect_account(settings_, signed_in));
    return std::pair{200, std::string(R"({"access_token":"late","refresh_token":"r-late"})")};
  };
  EXPECT_EQ(access_token(settings_, signed_in, clock_).error().text(), account_changed);
  EXPECT_EQ(keys::read_item(token_service, signed_in).value(), std::nullopt);
}

TEST_F(TokenEndpoint, TwoReadersOfAnExpiredAccountShareOneRefresh) {
  store({"a0", "r0", t0, client_});
  // The endpoint rotates the refresh token. It holds its answer until a second request
  // arrives or two seconds pass: two refreshes at once would both reach it, and the
  // later commit would keep a refresh token Google had already replaced.
  answer_ = [this](const auto& form) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(2), [&] { return forms_.size() > 1; });
    const int n = static_cast<int>(forms_.size());
    return std::pair{
        200, fmt::format(R"({{"access_token":"a{}","refresh_token":"r{}-from-{}"}})", n, n, form.at("refresh_token"))};
  };
  auto first = std::async(std::launch::async, [&] { return access_token(settings_, signed_in, clock_); });
  auto second = std::async(std::launch::async, [&] { return access_token(settings_, signed_in, clock_); });
  const auto a = first.get();
  const auto b = second.get();
  EXPECT_EQ(requests(), 1u);
  EXPECT_EQ(a.value(), b.value());
  EXPECT_EQ(a, "a1");
  EXPECT_EQ(read_tokens(settings_, signed_in).value().refresh_token, "r1-from-r0");
}

}  // namespace
}  // namespace orvane::desktop_calendar::google_calendar
