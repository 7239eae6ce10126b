// Signing in against the hosted service's stand-in, with a test browser that follows
// the redirect: the browser sign-in end to end (PKCE S256), the callback's refusals, the
// 300-second wait, a cancel, a sign-in while another runs, the e-mail attempt with its
// code and its link, the 900-second link wait, and no secret in any log line, error
// detail or event along the way.
#include "orvane/desktop_accounts/cloud_sign_in.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iterator>
#include <mutex>

#include "cloud_fixture.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/text/encoding.hpp"
#include "orvane/desktop_accounts/cloud_account.hpp"
#include "orvane/test_support/captured_log.hpp"

namespace orvane::desktop_accounts::cloud_test {
namespace {

using namespace std::chrono_literals;

// The value of `name` in a URL's query, decoded.
std::string query_value(std::string_view url, std::string_view name) {
  const std::string key = std::string(name) + "=";
  std::size_t at = url.find("?" + key);
  if (at == std::string_view::npos) at = url.find("&" + key);
  if (at == std::string_view::npos) return {};
  std::string_view value = url.substr(at + 1 + key.size());
  value = value.substr(0, value.find('&'));
  return base::text::form_decode(value);
}

std::uint16_t port_of(std::string_view redirect) {
  const std::string_view rest = redirect.substr(std::string_view("http://127.0.0.1:").size());
  return static_cast<std::uint16_t>(std::stoi(std::string(rest.substr(0, rest.find('/')))));
}

std::string target_of(std::string_view redirect) {
  const std::string_view rest = redirect.substr(std::string_view("http://127.0.0.1:").size());
  return std::string(rest.substr(rest.find('/')));
}

class CloudSignInTest : public CloudFixture {
 protected:
  // The browser: the last address it was asked to open and what its visit got back.
  // `visit` turns the redirect's target into the one it requests; none stays away.
  std::function<std::optional<std::string>(const std::string& target)> visit = [](const std::string& target) {
    return std::optional<std::string>(target + "&code=auth-code-1");
  };
  std::mutex browser_lock;
  std::string opened;
  std::future<std::string> page;

  cloud_account::CloudServices browser_services() {
    auto s = services();
    s.open_browser = [this](std::string_view url) -> std::expected<void, accounts::AccountsError> {
      const std::lock_guard lock(browser_lock);
      opened = std::string(url);
      const std::string redirect = query_value(opened, "redirect_to");
      if (auto target = visit(target_of(redirect)))
        page = std::async(std::launch::async, [port = port_of(redirect), t = *target] { return http_get(port, t); });
      return {};
    };
    return s;
  }

  std::string page_text() { return page.valid() ? page.get() : std::string(); }

  void answer_session(const std::string& access = "at-signed-in", const std::string& refresh = "rt-signed-in") {
    stub.answer(token_path, session_answer(access, refresh, test_now + 3600));
  }

  // Sends the e-mail and answers the redirect URL the service was given.
  std::string send(std::string_view email) {
    stub.answer("/auth/v1/otp", CloudAnswer::json(nlohmann::json::object()));
    const auto sent = cloud_account::send_email(services(), email);
    EXPECT_TRUE(sent) << (sent ? "" : sent.error().detail);
    const auto otp = stub.requests_to("/auth/v1/otp");
    return otp.empty() ? std::string() : otp.back().query.at("redirect_to");
  }
};

TEST_F(CloudSignInTest, TheBrowserSignInEndsSignedInWithTheVerifierOfItsChallenge) {
  answer_session();
  const auto state = cloud_account::sign_in(browser_services(), "google");
  ASSERT_TRUE(state) << state.error().detail;
  EXPECT_EQ(state->phase, "signed_in");
  EXPECT_EQ(state->email, "ada@example.com");
  EXPECT_NE(page_text().find("<h1>You’re signed in</h1>"), std::string::npos);

  EXPECT_TRUE(opened.starts_with(stub.url() + "/auth/v1/authorize?provider=google&redirect_to="));
  EXPECT_EQ(query_value(opened, "code_challenge_method"), "s256");
  const auto exchange = stub.requests_to(token_path);
  ASSERT_EQ(exchange.size(), 1u);
  EXPECT_EQ(exchange[0].query.at("grant_type"), "pkce");
  EXPECT_EQ(exchange[0].json()["auth_code"], "auth-code-1");
  EXPECT_EQ(cloud::cloud_auth::pkce_challenge(exchange[0].json()["code_verifier"].get<std::string>()),
            query_value(opened, "code_challenge"));
  ASSERT_TRUE(stored());
  EXPECT_EQ(stored()->access_token, "at-signed-in");
  EXPECT_EQ(shown, 1);
  EXPECT_GE(changes, 2);
}

TEST_F(CloudSignInTest, ARefusedCallbackFailsTheSignInWithItsPage) {
  struct Case {
    const char* name;
    std::function<std::optional<std::string>(const std::string&)> visit;
    std::string_view code;
    std::string_view detail;
  };
  const Case cases[] = {
      {"another state",
       [](const std::string&) { return std::optional<std::string>("/auth/callback?state=forged&code=auth-code-1"); },
       "cloud.sign_in_failed", "callback state mismatch"},
      {"denied", [](const std::string& t) { return std::optional<std::string>(t + "&error=access_denied"); },
       "cloud.sign_in_canceled", "Canceled"},
      {"expired link",
       [](const std::string& t) { return std::optional<std::string>(t + "&error_code=otp_expired"); },
       "cloud.link_expired", "Expired"},
  };
  for (const Case& c : cases) {
    visit = c.visit;
    const auto outcome = cloud_account::sign_in(browser_services(), "google");
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_EQ(outcome.error().code, c.code) << c.name;
    EXPECT_EQ(outcome.error().detail, c.detail) << c.name;
    EXPECT_NE(page_text().find("<h1>Sign-in not completed</h1>"), std::string::npos) << c.name;
    const auto state = status();
    EXPECT_EQ(state.phase, "signed_out") << c.name;
    ASSERT_TRUE(state.error) << c.name;
    EXPECT_EQ(state.error->code, c.code) << c.name;
  }
  EXPECT_TRUE(stub.requests_to(token_path).empty()) << "no code was exchanged";
}

TEST_F(CloudSignInTest, ABrowserSignInNobodyCompletesEndsAfterFiveMinutes) {
  visit = [](const std::string&) { return std::nullopt; };
  auto outcome = std::async(std::launch::async, [&] { return cloud_account::sign_in(browser_services(), "google"); });
  wait_clock.await_polling();
  wait_clock.advance(299s);
  EXPECT_EQ(outcome.wait_for(50ms), std::future_status::timeout);
  EXPECT_EQ(status().phase, "signing_in");
  wait_clock.advance(1s);
  const auto ended = outcome.get();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().code, "cloud.link_expired");
  EXPECT_EQ(ended.error().detail, "Expired");
  EXPECT_EQ(status().phase, "signed_out");
}

TEST_F(CloudSignInTest, ACancelEndsTheWaitingBrowserSignInAndOtherSignInsAreBusyMeanwhile) {
  visit = [](const std::string&) { return std::nullopt; };
  auto outcome = std::async(std::launch::async, [&] { return cloud_account::sign_in(browser_services(), "google"); });
  wait_clock.await_polling();

  const auto again = cloud_account::sign_in(browser_services(), "google");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "cloud.busy");
  stub.answer("/auth/v1/otp", CloudAnswer::json(nlohmann::json::object()));
  const auto email = cloud_account::send_email(services(), "ada@example.com");
  ASSERT_FALSE(email);
  EXPECT_EQ(email.error().code, "cloud.busy");
  EXPECT_EQ(stub.requests_to("/auth/v1/otp").size(), 1u) << "the e-mail went out before the attempt was refused";

  const auto cancelled = cloud_account::cancel_sign_in(services());
  EXPECT_EQ(cancelled.phase, "signed_out");
  const auto ended = outcome.get();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().code, "cloud.link_expired");
  EXPECT_EQ(ended.error().detail, "sign-in replaced");
  const auto state = status();
  EXPECT_EQ(state.phase, "signed_out");
  EXPECT_FALSE(state.error);
}

TEST_F(CloudSignInTest, OnlyGoogleIsABrowserSignIn) {
  const auto outcome = cloud_account::sign_in(browser_services(), "Google");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code, "cloud.sign_in_failed");
  EXPECT_EQ(outcome.error().detail, "unknown provider");
  EXPECT_TRUE(opened.empty());
}

TEST_F(CloudSignInTest, AnEmailAttemptTakesAnotherCodeAfterAWrongOneAndStopsItsLinkWaiter) {
  store(stored_session);
  ASSERT_EQ(status().phase, "signed_in");
  const std::string redirect = send("  ada@example.com \n");
  auto state = status();
  EXPECT_EQ(state.phase, "email_sent");
  EXPECT_EQ(state.pending_email, "ada@example.com");
  EXPECT_FALSE(state.email) << "the previous session left the record";
  EXPECT_EQ(stub.requests_to("/auth/v1/otp").back().json()["email"], "ada@example.com");

  stub.answer("/auth/v1/verify", CloudAnswer::json({{"error_code", "otp_expired"}}, 403));
  const auto wrong = cloud_account::verify_code(services(), "111111");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().code, "cloud.link_expired");
  EXPECT_EQ(status().phase, "email_sent");

  stub.answer("/auth/v1/verify", session_answer("at-code", "rt-code", test_now + 3600));
  const auto right = cloud_account::verify_code(services(), "222 222");
  ASSERT_TRUE(right) << right.error().detail;
  EXPECT_EQ(right->phase, "signed_in");
  EXPECT_EQ(stored()->access_token, "at-code");
  join_waiters(false);
  EXPECT_EQ(http_get(port_of(redirect), target_of(redirect) + "&code=late"), "refused");

  const auto after = cloud_account::verify_code(services(), "222222");
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().detail, "no pending email");
}

TEST_F(CloudSignInTest, ASecondEmailSupersedesTheFirstAndItsLink) {
  const std::string first = send("ada@example.com");
  const std::string second = send("grace@example.com");
  EXPECT_EQ(status().pending_email, "grace@example.com");
  // The first attempt's waiter sees its cancel and closes its listener.
  while (http_get(port_of(first), "/favicon.ico") != "refused") std::this_thread::sleep_for(5ms);
  answer_session();
  const std::string page = http_get(port_of(second), target_of(second) + "&code=auth-code-2");
  EXPECT_NE(page.find("You’re signed in"), std::string::npos);
  join_waiters(false);
  EXPECT_EQ(status().phase, "signed_in");
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(stub.requests_to(token_path).size(), 1u);
}

TEST_F(CloudSignInTest, TheLinkWaitEndsAfterFifteenMinutesAndTheCodeStillWorks) {
  const std::string redirect = send("ada@example.com");
  wait_clock.await_polling();
  wait_clock.advance(899s);
  wait_clock.await_polling();
  EXPECT_EQ(http_get(port_of(redirect), "/favicon.ico"), desktop_main::loopback_callback::not_found_answer);
  wait_clock.advance(1s);
  join_waiters(false);
  EXPECT_EQ(http_get(port_of(redirect), target_of(redirect) + "&code=late"), "refused");
  EXPECT_EQ(status().phase, "email_sent");
  stub.answer("/auth/v1/verify", session_answer("at-code", "rt-code", test_now + 3600));
  EXPECT_TRUE(cloud_account::verify_code(services(), "123456"));
}

TEST_F(CloudSignInTest, ACodeWithoutAPendingEmailIsRefused) {
  const auto outcome = cloud_account::verify_code(services(), "123456");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code, "cloud.link_expired");
  EXPECT_EQ(outcome.error().detail, "no pending email");
}

std::string whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(CloudSignInTest, NoSecretOfASignInReachesALogLineAnErrorOrAnEvent) {
  const test_support::CapturedWarnings diagnostics;
  std::vector<std::string> details;
  const auto note = [&](const auto& outcome) {
    if (!outcome) details.push_back(outcome.error().detail + " " + outcome.error().message);
  };
  // A refused callback, a failed exchange, a browser sign-in, an e-mail sign-in with a
  // wrong and a right code, a refresh and a refused refresh.
  visit = [](const std::string&) { return std::optional<std::string>("/auth/callback?state=forged&code=auth-code-x"); };
  note(cloud_account::sign_in(browser_services(), "google"));
  visit = [](const std::string& t) { return std::optional<std::string>(t + "&code=auth-code-y"); };
  stub.answer(token_path, CloudAnswer::json({{"error_code", "bad_code_verifier"}}, 400));
  note(cloud_account::sign_in(browser_services(), "google"));
  const std::string first_verifier = stub.requests_to(token_path).back().json()["code_verifier"];
  answer_session("at-secret-1", "rt-secret-1");
  note(cloud_account::sign_in(browser_services(), "google"));
  const std::string browser_state = query_value(query_value(opened, "redirect_to"), "state");
  const std::string second_verifier = stub.requests_to(token_path).back().json()["code_verifier"];
  const std::string redirect = send("ada@example.com");
  stub.answer("/auth/v1/verify", CloudAnswer::json({{"error_code", "otp_expired"}}, 403));
  note(cloud_account::verify_code(services(), "76543210"));
  stub.answer("/auth/v1/verify", session_answer("at-secret-2", "rt-secret-2", test_now + 60));
  note(cloud_account::verify_code(services(), "87654321"));
  stub.answer(token_path, session_answer("at-secret-3", "rt-secret-3", test_now + 60));
  note(cloud_account::fresh_session(account, *cloud::cloud_sync::Endpoint::configured()));
  stub.answer(token_path, CloudAnswer::json({{"error_code", "refresh_token_already_used"}}, 400));
  note(cloud_account::fresh_session(account, *cloud::cloud_sync::Endpoint::configured()));
  ASSERT_GE(details.size(), 4u);

  const std::string logged = whole_file(base::logging::log_path()) + diagnostics.text();
  ASSERT_NE(logged.find("cloud.sign_in"), std::string::npos) << "the failures were logged";
  const std::string secrets[] = {"auth-code-x",  "auth-code-y",  "at-secret-1", "rt-secret-1",
                                 "at-secret-2",  "rt-secret-2",  "at-secret-3", "rt-secret-3",
                                 "76543210",       "87654321",       first_verifier, second_verifier,
                                 browser_state,  query_value(redirect, "state")};
  for (const std::string& secret : secrets) {
    ASSERT_FALSE(secret.empty());
    EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
    for (const std::string& detail : details) EXPECT_EQ(detail.find(secret), std::string::npos) << secret;
  }
  EXPECT_GT(changes, 0) << "the events carry no payload at all";
}

}  // namespace
}  // namespace orvane::desktop_accounts::cloud_test
