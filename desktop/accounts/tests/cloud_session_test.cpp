// The session for a request: the refresh margin, one refresh for many callers, a
// refused or failed refresh, a refresh that raced with a sign-out, a late refusal of
// an older session, sharing's session and the sign-out itself.
#include "orvane/desktop_accounts/cloud_session.hpp"

#include <gtest/gtest.h>

#include <future>

#include "cloud_fixture.hpp"
#include "orvane/cloud/sync_settings.hpp"
#include "orvane/desktop_accounts/cloud_account.hpp"
#include "orvane/summarize/notes_gateway.hpp"

namespace orvane::desktop_accounts::cloud_test {
namespace {

using cloud::cloud_sync::Endpoint;
using summarize::cloud_notes::GatewayError;

class CloudSessionTest : public CloudFixture {
 protected:
  Endpoint endpoint() { return *Endpoint::configured(); }

  void sign_in_with(std::int64_t expires_in) {
    Session session = stored_session;
    session.expires_at = test_now + expires_in;
    store(session);
    ASSERT_EQ(status().phase, "signed_in");
  }
};

TEST_F(CloudSessionTest, ASessionIsRefreshedOnlyWithinTheMargin) {
  struct Case {
    std::int64_t expires_in;
    bool refreshed;
  };
  for (const Case c : {Case{121, false}, Case{120, true}, Case{-30, true}}) {
    cloud_account::CloudAccount fresh([] { return test_now; });
    Session session = stored_session;
    session.expires_at = test_now + c.expires_in;
    store(session);
    (void)cloud_account::cloud_state(fresh, false, *desktop_state::Settings::program());
    stub.clear_requests();
    stub.answer(token_path, session_answer("at-new", "rt-new", test_now + 3600));
    const auto held = cloud_account::fresh_session(fresh, endpoint());
    ASSERT_TRUE(held) << c.expires_in;
    EXPECT_EQ(stub.requests_to(token_path).size(), c.refreshed ? 1u : 0u) << c.expires_in;
    EXPECT_EQ(held->session.access_token, c.refreshed ? "at-new" : "at-stored") << c.expires_in;
    EXPECT_EQ(held->revision, c.refreshed ? 1u : 0u) << c.expires_in;
    if (c.refreshed) {
      EXPECT_EQ(stub.requests_to(token_path)[0].query.at("grant_type"), "refresh_token");
      EXPECT_EQ(stored()->refresh_token, "rt-new") << "the rotated refresh token is kept";
    }
    stub.clear_requests();
  }
}

TEST_F(CloudSessionTest, CallersWaitingBehindARefreshGetItsSessionWithoutASecondRequest) {
  sign_in_with(30);
  CloudAnswer slow = session_answer("at-new", "rt-new", test_now + 3600);
  slow.delay = std::chrono::milliseconds(300);
  stub.answer(token_path, slow);
  auto first = std::async(std::launch::async, [&] { return cloud_account::fresh_session(account, endpoint()); });
  auto second = std::async(std::launch::async, [&] { return cloud_account::fresh_session(account, endpoint()); });
  const auto a = first.get();
  const auto b = second.get();
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(a->session.access_token, "at-new");
  EXPECT_EQ(b->session.access_token, "at-new");
  EXPECT_EQ(stub.requests_to(token_path).size(), 1u);
  EXPECT_EQ(revision(), 1u);
}

TEST_F(CloudSessionTest, ARefusedRefreshTokenSignsOutAndTurnsSyncOff) {
  sign_in_with(30);
  ASSERT_TRUE(cloud::cloud_sync::save_settings(
      cloud_account::cloud_folder(),
      {.enabled = true, .standalone_notes = true, .excluded_spaces = {"s-1"}, .ai_notes = true,
       .ai_notes_consent = 2}));
  stub.answer(token_path, CloudAnswer::json({{"error_code", "refresh_token_not_found"}}, 400));
  const int events = changes;
  const auto held = cloud_account::fresh_session(account, endpoint());
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().code, "cloud.session_expired");
  EXPECT_EQ(held.error().detail, "refresh refused");
  EXPECT_EQ(status().phase, "signed_out");
  EXPECT_FALSE(stored());
  const auto settings = cloud::cloud_sync::load_settings(cloud_account::cloud_folder());
  EXPECT_FALSE(settings.enabled);
  EXPECT_FALSE(settings.ai_notes);
  EXPECT_TRUE(settings.standalone_notes);
  EXPECT_EQ(settings.excluded_spaces, std::vector<std::string>{"s-1"});
  EXPECT_EQ(settings.ai_notes_consent, 2u);
  EXPECT_EQ(changes, events) << "the caller tells the pages";
}

TEST_F(CloudSessionTest, ARefreshWithoutNetworkKeepsTheSession) {
  sign_in_with(30);
  const auto held = cloud_account::fresh_session(account, Endpoint{"http://127.0.0.1:1", "pk-test"});
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().code, "network.offline");
  EXPECT_EQ(status().phase, "signed_in");
  EXPECT_EQ(stored()->access_token, "at-stored");
}

TEST_F(CloudSessionTest, ARefreshThatRacedWithASignOutStoresNothing) {
  sign_in_with(30);
  CloudAnswer slow = session_answer("at-new", "rt-new", test_now + 3600);
  slow.delay = std::chrono::milliseconds(300);
  stub.answer(token_path, slow);
  auto refresh = std::async(std::launch::async, [&] { return cloud_account::fresh_session(account, endpoint()); });
  while (stub.requests_to(token_path).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  cloud_account::sign_out(services());
  const auto held = refresh.get();
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().detail, "session replaced");
  EXPECT_FALSE(stored()) << "the old account's session is not written back";
  EXPECT_EQ(status().phase, "signed_out");
}

TEST_F(CloudSessionTest, ARefusalMetByAnOlderSessionEndsNothing) {
  sign_in_with(30);
  const auto before = cloud_account::fresh_session(account, Endpoint{"http://127.0.0.1:1", "pk-test"});
  ASSERT_FALSE(before);
  stub.answer(token_path, session_answer("at-new", "rt-new", test_now + 3600));
  const auto old_generation = generation();
  ASSERT_TRUE(cloud_account::fresh_session(account, endpoint()));

  const std::function<void()> emit = [this] { ++changes; };
  cloud_account::end_rejected_session(account, emit, old_generation, 0);
  EXPECT_EQ(status().phase, "signed_in");
  EXPECT_EQ(changes, 0);

  cloud_account::end_rejected_session(account, emit, old_generation, revision());
  EXPECT_EQ(status().phase, "signed_out");
  EXPECT_FALSE(stored());
  EXPECT_EQ(changes, 1);
}

TEST_F(CloudSessionTest, SharingsSessionIsNoneWhenSignedOutAndRefusedWithoutAService) {
  const auto none = cloud_account::authorized_session(account);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  store(stored_session);
  cloud_account::CloudAccount fresh([] { return test_now; });
  const auto held = cloud_account::authorized_session(fresh);
  ASSERT_TRUE(held && *held);
  EXPECT_EQ((*held)->held.session, stored_session);

  const test_support::ScopedEnv no_url("PELLUM_CLOUD_URL", std::nullopt);
  const auto refused = cloud_account::authorized_session(account);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "cloud.unavailable");
}

TEST_F(CloudSessionTest, SignOutHereAlwaysWorksAndTellsTheServiceWhenItCan) {
  store(stored_session);
  ASSERT_EQ(status().phase, "signed_in");
  stub.answer("/auth/v1/logout", CloudAnswer(204, ""));
  auto state = cloud_account::sign_out(services());
  EXPECT_EQ(state.phase, "signed_out");
  EXPECT_FALSE(stored());
  EXPECT_EQ(changes, 1);
  const auto logout = stub.requests_to("/auth/v1/logout");
  ASSERT_EQ(logout.size(), 1u);
  EXPECT_EQ(logout[0].header("Authorization"), "Bearer at-stored");

  // Offline: the same, the service simply is not told.
  store(stored_session);
  ASSERT_EQ(status(true).phase, "signed_in");
  const test_support::ScopedEnv offline("PELLUM_CLOUD_URL", "http://127.0.0.1:1");
  state = cloud_account::sign_out(services());
  EXPECT_EQ(state.phase, "signed_out");
  EXPECT_FALSE(stored());
}

TEST_F(CloudSessionTest, TheNotesGatewaySeesTheSignInAndGetsItsToken) {
  store(stored_session);
  const auto hooks = cloud_account::gateway_session(account);
  EXPECT_TRUE(hooks.signed_in()) << "the first use reads the stored session";
  EXPECT_EQ(hooks.access_token(), "at-stored");
  now = test_now + 3600;
  {
    const test_support::ScopedEnv offline("PELLUM_CLOUD_URL", "http://127.0.0.1:1");
    EXPECT_EQ(hooks.access_token().error().kind, GatewayError::Kind::Offline);
  }
  cloud_account::sign_out(services());
  EXPECT_FALSE(hooks.signed_in());
  EXPECT_EQ(hooks.access_token().error().kind, GatewayError::Kind::SignedOut);
}

}  // namespace
}  // namespace orvane::desktop_accounts::cloud_test
