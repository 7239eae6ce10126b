// Connecting a Google account against a stand-in for Google on loopback, with a browser
// that follows the consent page's redirect to the listener: the consent address (PKCE
// S256, the state), the code exchange, the account from the primary calendar, the
// callback's refusals and their page, the three minutes' wait on a moving clock, token
// answers without a refresh token, one connection at a time, settings that moved, and
// a settings file that cannot be read or saved leaving the keyring as it was.
#include "orvane/desktop_calendar/google_connect.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include "cloud_fixture.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/cloud/cloud_auth.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_calendar/google_api.hpp"
#include "orvane/desktop_calendar/google_calendar_tokens.hpp"
#include "orvane/keys/keys.hpp"
#include "orvane/platform_test_support/secret_service_fake.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/loopback_server.hpp"

namespace orvane::desktop_accounts::google_calendar {

using desktop_calendar::google_calendar::CalendarError;
using desktop_calendar::google_calendar::ConnectServices;
using desktop_calendar::google_calendar::ConnectedAccount;

namespace google_connect_test {

namespace fs = std::filesystem;
using json::Json;
using namespace std::chrono_literals;
using test_support::read_text;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_text;

constexpr std::int64_t t0 = 1'767'225'600;
constexpr std::string_view me = "me@example.com";

std::string connect_client_id() {
  static std::atomic<int> n{0};
  return fmt::format("123456789012-connect{}.apps.googleusercontent.com", ++n);
}

// The names of a query or form body, in their order.
std::vector<std::string> names_of(std::string_view pairs) {
  std::vector<std::string> names;
  for (std::size_t at = 0; at <= pairs.size();) {
    const std::size_t end = std::min(pairs.find('&', at), pairs.size());
    const std::string_view piece = pairs.substr(at, end - at);
    names.emplace_back(piece.substr(0, piece.find('=')));
    at = end + 1;
  }
  return names;
}

std::string settings_text(std::initializer_list<std::string_view> accounts = {}) {
  std::string text = "[calendar]\n";
  for (std::string_view id : accounts)
    text += fmt::format("\n[[calendar.google_accounts]]\nid = \"{}\"\nemail = \"{}\"\n", id, id);
  return text;
}

// What the browser does once the consent page is "approved": the callback's target
// from the state Google was given.
using Redirect = std::function<std::string(const std::string& state)>;

// Google on loopback (the token endpoint and a two-page calendar list), the browser,
// a settings file read through a snapshot over it, and a client of the test's own in
// the environment. The environment's settings path names another file, so a read or a
// save around the snapshot misses the test's file.
class GoogleConnect : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(config_, settings_text());
    server_.server().Post("/token", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      token_bodies_.push_back(request.body);
      if (on_token_) on_token_();
      response.set_content(token_answer_, "application/json");
    });
    server_.server().Get("/calendar/v3/users/me/calendarList",
                         [this](const httplib::Request& request, httplib::Response& response) {
                           {
                             std::lock_guard lock(mutex_);
                             list_bearers_.push_back(request.get_header_value("Authorization"));
                           }
                           // The primary calendar is on the second page, after a deleted one.
                           const bool first = !request.has_param("pageToken");
                           response.set_content(
                               first ? R"({"items":[{"id":"team@group","primary":false}],"nextPageToken":"p2"})"
                                     : R"({"items":[{"id":"old@example.com","primary":true,"deleted":true},)"
                                       R"({"id":"me@example.com","primary":true}]})",
                               "application/json");
                         });
    server_.start();
    endpoints_.emplace(desktop_calendar::google_calendar::GoogleEndpoints{server_.url(), server_.url(),
                                                                          server_.url() + "/o/oauth2/v2/auth"});
  }

  void TearDown() override {
    for (auto& visit : visits_)
      if (visit.valid()) visit.wait();
  }

  // The services with a browser that visits the icon first, then the strays, then the
// redirect.
  ConnectServices services() {
    ConnectServices s;
    s.settings = settings_;
    s.open_browser =
        [this](std::string_view url) -> std::expected<void, CalendarError> {
      consent_url_ = std::string(url);
      const auto query = desktop_calendar::google_calendar::parse_callback_query(url.substr(url.find('?') + 1));
      const std::string redirect = query.at("redirect_uri");
      const auto port = static_cast<std::uint16_t>(std::stoi(redirect.substr(redirect.rfind(':') + 1)));
      if (before_redirect_) before_redirect_();
      const std::string target = redirect_(query.at("state"));
      const std::vector<std::string> strays = strays_ ? strays_(query.at("state")) : std::vector<std::string>();
      visits_.push_back(std::async(std::launch::async, [port, strays, target] {
        std::string pages = cloud_test::http_get(port, "/favicon.ico");
        for (const auto& stray : strays) pages += "\n--\n" + cloud_test::http_get(port, stray);
        return pages + "\n--\n" + cloud_test::http_get(port, target);
      }));
      return {};
    };
    s.show_main_window = [this] { events_.push_back("shown"); };
    s.refresh_now = [this] {
      events_.push_back("refreshed");
      return std::optional<std::string>();
    };
    s.now = [] { return t0; };
    return s;
  }

  std::string page() { return visits_.back().get(); }
  std::optional<std::string> item(std::string_view account) {
    return keys::read_item(desktop_calendar::google_calendar::token_service, account).value_or(std::nullopt);
  }
  std::size_t token_requests() {
    std::lock_guard lock(mutex_);
    return token_bodies_.size();
  }

  TempDir dir_;
  fs::path config_ = dir_ / "config.toml";
  std::shared_ptr<const desktop_state::Settings> settings_ = std::make_shared<const desktop_state::Settings>(config_);
  ScopedEnv config_env_{"ORVANE_CONFIG_PATH", (dir_ / "elsewhere.toml").string()};
  ScopedEnv data_env_{"ORVANE_DATA_DIR", (dir_ / "data").string()};
  std::string client_ = connect_client_id();
  ScopedEnv id_env_{"PELLUM_GOOGLE_CLIENT_ID", client_};
  ScopedEnv secret_env_{"PELLUM_GOOGLE_CLIENT_SECRET", "GOCSPX-test"};
  platform::secret_service::FakeSecretStore keyring_;
  std::optional<keys::ScopedSecretStore> scoped_{std::in_place, keyring_};
  test_support::LoopbackServer server_;
  std::optional<desktop_calendar::google_calendar::ScopedGoogleEndpoints> endpoints_;

  std::mutex mutex_;
  std::vector<std::string> token_bodies_, list_bearers_;
  std::string token_answer_ = R"({"access_token":"ya29.new","refresh_token":"1//fresh","expires_in":3599})";
  Redirect redirect_ = [](const std::string& state) { return "/oauth/callback?state=" + state + "&code=4%2Fabc"; };
  // Requests other local processes send to the callback before the browser's own.
  std::function<std::vector<std::string>(const std::string& state)> strays_;
  std::function<void()> before_redirect_;
  std::function<void()> on_token_;  // while the token endpoint answers
  std::string consent_url_;
  std::vector<std::future<std::string>> visits_;
  std::vector<std::string> events_;
};

TEST_F(GoogleConnect, FromTheConsentPageToAConnectedAccount) {
  const auto connected = desktop_calendar::google_calendar::connect_account(services());
  ASSERT_TRUE(connected) << connected.error().text();
  EXPECT_EQ(*connected, (ConnectedAccount{std::string(me), std::string(me)}));
  EXPECT_EQ(page(), std::string(desktop_main::loopback_callback::not_found_answer) + "\n--\n" +
                        desktop_calendar::google_calendar::callback_page(true));

  // The consent page: this client, the listener, read-only scopes, offline access.
  ASSERT_TRUE(consent_url_.starts_with(server_.url() + "/o/oauth2/v2/auth?"));
  const std::string query = consent_url_.substr(consent_url_.find('?') + 1);
  EXPECT_EQ(names_of(query), (std::vector<std::string>{"client_id", "redirect_uri", "response_type", "scope", "state",
                                                       "code_challenge", "code_challenge_method", "access_type",
                                                       "prompt"}));
  const auto asked = desktop_calendar::google_calendar::parse_callback_query(query);
  EXPECT_EQ(asked.at("client_id"), client_);
  EXPECT_TRUE(asked.at("redirect_uri").starts_with("http://127.0.0.1:"));
  EXPECT_TRUE(asked.at("redirect_uri").ends_with("/oauth/callback"));
  EXPECT_EQ(asked.at("response_type"), "code");
  EXPECT_EQ(asked.at("scope"), desktop_calendar::google_calendar::scopes);
  EXPECT_EQ(asked.at("state").size(), 43u);
  EXPECT_EQ(asked.at("code_challenge_method"), "S256");
  EXPECT_EQ(asked.at("access_type"), "offline");
  EXPECT_EQ(asked.at("prompt"), "consent select_account");

  // The exchange: the code, the same redirect, and the verifier behind the challenge.
  ASSERT_EQ(token_requests(), 1u);
  const std::string body = token_bodies_[0];
  EXPECT_EQ(names_of(body), (std::vector<std::string>{"grant_type", "code", "redirect_uri", "code_verifier",
                                                      "client_id", "client_secret"}));
  const auto form = desktop_calendar::google_calendar::parse_callback_query(body);
  EXPECT_EQ(form.at("grant_type"), "authorization_code");
  EXPECT_EQ(form.at("code"), "4/abc");
  EXPECT_EQ(form.at("redirect_uri"), asked.at("redirect_uri"));
  EXPECT_EQ(form.at("code_verifier").size(), 43u);
  EXPECT_EQ(cloud::cloud_auth::pkce_challenge(form.at("code_verifier")), asked.at("code_challenge"));
  EXPECT_EQ(form.at("client_secret"), "GOCSPX-test");
  EXPECT_EQ(list_bearers_, (std::vector<std::string>{"Bearer ya29.new", "Bearer ya29.new"}));

  // Committed: the tokens in the keyring, the account in the settings, Google on; then
  // the calendars are read and the window comes forward.
  EXPECT_EQ(desktop_calendar::google_calendar::read_tokens(*settings_, me),
            (Tokens{"ya29.new", "1//fresh", t0 + 3599, client_}));
  auto config = settings_->load_strict();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->calendar.google_accounts,
            (std::vector<config::GoogleCalendarAccount>{{std::string(me), std::string(me)}}));
  const auto sources = config->calendar.enabled_sources();
  EXPECT_NE(std::ranges::find(sources, config::CalendarSource::Google), sources.end());
  EXPECT_EQ(events_, (std::vector<std::string>{"refreshed", "shown"}));

  // Connecting it again replaces its entry and its tokens.
  token_answer_ = R"({"access_token":"ya29.again","refresh_token":"1//again","expires_in":60})";
  ASSERT_TRUE(connect_account(services()));
  EXPECT_EQ(settings_->load_strict()->calendar.google_accounts.size(), 1u);
  EXPECT_EQ(desktop_calendar::google_calendar::read_tokens(*settings_, me),
            (Tokens{"ya29.again", "1//again", t0 + 60, client_}));
}

TEST_F(GoogleConnect, ACallbackThatDoesNotCarryTheRequestsCodeFails) {
  const struct {
    const char* name;
    Redirect redirect;
    std::string_view error;
  } cases[] = {
      {"denied", [](const std::string& s) { return "/oauth/callback?error=access_denied&state=" + s; },
       desktop_calendar::google_calendar::connect_canceled},
      {"an error beside a code", [](const std::string& s) { return "/oauth/callback?code=c&error=&state=" + s; },
       desktop_calendar::google_calendar::connect_canceled},
      {"no code", [](const std::string& s) { return "/oauth/callback?state=" + s; },
       desktop_calendar::google_calendar::no_connection_code},
      {"an empty code", [](const std::string& s) { return "/oauth/callback?state=" + s + "&code="; },
       desktop_calendar::google_calendar::no_connection_code},
  };
  for (const auto& c : cases) {
    redirect_ = c.redirect;
    EXPECT_EQ(desktop_calendar::google_calendar::connect_account(services()).error().text(), c.error) << c.name;
    EXPECT_TRUE(page().ends_with("\n--\n" + desktop_calendar::google_calendar::callback_page(false))) << c.name;
  }
  EXPECT_EQ(token_requests(), 0u);
  EXPECT_EQ(item(me), std::nullopt);
  EXPECT_EQ(read_text(config_), desktop_accounts::google_calendar::google_connect_test::settings_text());
  EXPECT_TRUE(events_.empty());
}

// Any local process that finds the port may call it: without the request's state it is
// refused with 400 and the user's sign-in goes on to the browser's own return.
TEST_F(GoogleConnect, AStrayCallbackIsRefusedAndTheSignInWaitsOn) {
  strays_ = [](const std::string& s) {
    return std::vector<std::string>{
        "/oauth/callback?state=forged&code=4%2Fevil",
        "/oauth/callback?code=4%2Fevil",
        "/oauth/callback?state=x" + s + "&code=c",
        "/oauth/callback?error=access_denied",
        "/oauth/callback?state=forged&state=forged&code=c&code=d",
        "/oauth/callback?state=" + std::string(6000, 'a') + "&code=c",
    };
  };
  const auto connected = desktop_calendar::google_calendar::connect_account(services());
  ASSERT_TRUE(connected) << connected.error().text();
  std::string pages(desktop_main::loopback_callback::not_found_answer);
  for (int i = 0; i < 6; ++i) pages += "\n--\n" + std::string(desktop_main::loopback_callback::bad_request_answer);
  EXPECT_EQ(page(), pages + "\n--\n" + desktop_calendar::google_calendar::callback_page(true));
  ASSERT_EQ(token_requests(), 1u);
  EXPECT_EQ(desktop_calendar::google_calendar::parse_callback_query(token_bodies_[0]).at("code"), "4/abc");
}

TEST_F(GoogleConnect, TheWaitEndsAfterThreeMinutes) {
  std::atomic<std::int64_t> elapsed_ms{0};
  ConnectServices s = services();
  s.open_browser = [](std::string_view) -> std::expected<void, CalendarError> {
    return {};
  };
  s.wait_clock = {[&] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(elapsed_ms.load())); },
                  [&](std::chrono::milliseconds pause) { elapsed_ms += pause.count(); }};
  EXPECT_EQ(desktop_calendar::google_calendar::connect_account(s).error().text(),
            desktop_calendar::google_calendar::connect_timed_out);
  EXPECT_GE(elapsed_ms.load(), 180'000);
  EXPECT_LT(elapsed_ms.load(), 181'000);

  // The browser's own refusal ends it at once, its words without the address.
  s.open_browser = [](std::string_view url) -> std::expected<void, CalendarError> {
    return std::unexpected(
        CalendarError::BrowserNotOpened{"xdg-open refused " + std::string(url)});
  };
  EXPECT_EQ(desktop_calendar::google_calendar::connect_account(s).error().text(), "xdg-open refused ");
  EXPECT_EQ(token_requests(), 0u);
}

TEST_F(GoogleConnect, TokenAnswersWithoutARefreshTokenOrALifetime) {
  const struct {
    const char* name;
    const char* settings_accounts;  // the account connected before, or none
    std::optional<desktop_calendar::google_calendar::Tokens> stored;
    const char* answer;
    std::expected<desktop_calendar::google_calendar::Tokens, std::string> result;
  } cases[] = {
      {"a connected account of this client keeps its refresh token", "me", Tokens{"old", "1//kept", 1, client_},
       R"({"access_token":"a1","expires_in":3599.5})", Tokens{"a1", "1//kept", t0 + 3600, client_}},
      {"stored tokens of no recorded client", "me", Tokens{"old", "1//kept", 1, std::nullopt},
       R"({"access_token":"a1"})", std::unexpected(std::string(desktop_calendar::google_calendar::no_offline_access))},
      {"stored tokens of another client", "me", Tokens{"old", "1//kept", 1, "9-other.apps.googleusercontent.com"},
       R"({"access_token":"a1"})", std::unexpected(std::string(desktop_calendar::google_calendar::no_offline_access))},
      {"a new account", nullptr, std::nullopt, R"({"access_token":"a1"})",
       std::unexpected(std::string(desktop_calendar::google_calendar::no_offline_access))},
      {"no lifetime", nullptr, std::nullopt, R"({"access_token":"a1","refresh_token":"r1"})",
       Tokens{"a1", "r1", t0 + 3600, client_}},
      {"a lifetime as text", nullptr, std::nullopt, R"({"access_token":"a1","refresh_token":"r1","expires_in":"60"})",
       Tokens{"a1", "r1", t0 + 3600, client_}},
      {"no access token", nullptr, std::nullopt, R"({"refresh_token":"r1"})",
       std::unexpected(std::string(desktop_calendar::google_calendar::no_authorization))},
  };
  for (const auto& c : cases) {
    write_text(config_, c.settings_accounts ? settings_text({me}) : settings_text());
    ASSERT_TRUE(desktop_calendar::google_calendar::delete_tokens(me));
    if (c.stored) {
      ASSERT_TRUE(save_tokens(*settings_, me, *c.stored));
    }
    token_answer_ = c.answer;
    const auto connected = connect_account(services());
    if (c.result) {
      ASSERT_TRUE(connected) << c.name << ": " << connected.error().text();
      EXPECT_EQ(desktop_calendar::google_calendar::read_tokens(*settings_, me), *c.result) << c.name;
    } else {
      EXPECT_EQ(connected.error().text(), c.result.error()) << c.name;
      // Nothing changed: the earlier tokens, the settings as they were.
      if (c.stored) EXPECT_EQ(desktop_calendar::google_calendar::read_tokens(*settings_, me), *c.stored) << c.name;
      else
        EXPECT_EQ(item(me), std::nullopt) << c.name;
      EXPECT_EQ(read_text(config_), c.settings_accounts ? settings_text({me}) : settings_text()) << c.name;
    }
  }
}

TEST_F(GoogleConnect, OneConnectionAtATime) {
  std::expected<ConnectedAccount, CalendarError>
      second = ConnectedAccount{};
  before_redirect_ = [&] { second = desktop_calendar::google_calendar::connect_account(services()); };
  const auto first = desktop_calendar::google_calendar::connect_account(services());
  EXPECT_EQ(second.error().text(), desktop_calendar::google_calendar::connect_busy);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->id, me);
  // Over, whichever way it ended: the next one runs.
  before_redirect_ = nullptr;
  EXPECT_TRUE(desktop_calendar::google_calendar::connect_account(services()));
}

// Cancel while the browser is open ends the wait at once and closes the listener; a
// cancel that comes while the code is exchanged stores nothing. A cancel with no
// connection in progress does nothing, and none reaches the next connection.
TEST_F(GoogleConnect, ACancelEndsTheConnectionAndLeavesNothing) {
  namespace gc = desktop_calendar::google_calendar;
  EXPECT_FALSE(gc::cancel_connect());
  std::uint16_t port = 0;
  std::string served;
  ConnectServices s = services();
  s.open_browser = [&](std::string_view url) -> std::expected<void, CalendarError> {
    const std::string redirect = gc::parse_callback_query(url.substr(url.find('?') + 1)).at("redirect_uri");
    port = static_cast<std::uint16_t>(std::stoi(redirect.substr(redirect.rfind(':') + 1)));
    visits_.push_back(std::async(std::launch::async, [&served, port] {
      served = cloud_test::http_get(port, "/favicon.ico");  // answered only once the wait serves
      EXPECT_TRUE(gc::cancel_connect());
      return std::string();
    }));
    return {};
  };
  EXPECT_EQ(gc::connect_account(s).error().text(), gc::connect_canceled);
  visits_.back().wait();
  EXPECT_EQ(served, desktop_main::loopback_callback::not_found_answer);
  EXPECT_EQ(cloud_test::http_get(port, "/oauth/callback?state=x&code=y"), "refused");
  EXPECT_EQ(token_requests(), 0u);

  on_token_ = [] { EXPECT_TRUE(gc::cancel_connect()); };
  EXPECT_EQ(gc::connect_account(services()).error().text(), gc::connect_canceled);
  EXPECT_EQ(token_requests(), 1u);
  EXPECT_EQ(item(me), std::nullopt);
  EXPECT_EQ(read_text(config_), settings_text());
  EXPECT_FALSE(gc::cancel_connect());
}

TEST_F(GoogleConnect, SettingsThatMovedWhileTheBrowserWasOpenStoreNothing) {
  before_redirect_ = [] { desktop_calendar::google_calendar::invalidate_cache(); };
  EXPECT_EQ(desktop_calendar::google_calendar::connect_account(services()).error().text(),
            desktop_calendar::google_calendar::settings_moved);
  EXPECT_EQ(token_requests(), 1u) << "the code is exchanged before the commit finds the change";
  EXPECT_EQ(item(me), std::nullopt);
  EXPECT_EQ(read_text(config_), desktop_accounts::google_calendar::google_connect_test::settings_text());
}

TEST_F(GoogleConnect, ASettingsFileThatDoesNotLoadIsLeftAsItIs) {
  const std::string broken = "[calendar\nsources = [\"google\"";
  write_text(config_, broken);
  EXPECT_EQ(desktop_calendar::google_calendar::connect_account(services()).error().text(),
            desktop_calendar::google_calendar::account_unsaved);
  EXPECT_EQ(read_text(config_), broken);
  EXPECT_EQ(item(me), std::nullopt);
}

// The settings file is a link the save will not replace; the keyring is gnome-keyring
// on a bus of the test's own.
TEST_F(GoogleConnect, AFailedSettingsSaveLeavesTheSystemKeyringAsItWas) {
  scoped_.reset();
  test_support::DbusSession bus(test_support::DbusSession::Keyring::Unlocked);
  const fs::path real = dir_ / "real.toml";
  fs::remove(config_);
  fs::create_symlink(real, config_);

  // Not connected before: no item is left behind.
  write_text(real, desktop_accounts::google_calendar::google_connect_test::settings_text());
  EXPECT_EQ(desktop_calendar::google_calendar::connect_account(services()).error().text(),
            desktop_calendar::google_calendar::account_unsaved);
  EXPECT_EQ(item(me), std::nullopt);
  EXPECT_EQ(read_text(real), desktop_accounts::google_calendar::google_connect_test::settings_text());

  // Connected before: its earlier tokens are back.
  write_text(real, desktop_accounts::google_calendar::google_connect_test::settings_text({me}));
  const desktop_calendar::google_calendar::Tokens earlier{"ya29.old", "1//old", t0 + 10, client_};
  ASSERT_TRUE(save_tokens(*settings_, me, earlier));
  EXPECT_EQ(desktop_calendar::google_calendar::connect_account(services()).error().text(),
            desktop_calendar::google_calendar::account_unsaved);
  EXPECT_EQ(item(me), R"({"access_token":"ya29.old","refresh_token":"1//old","expires_at":1767225610,)"
                      R"("client_id":")" + client_ + R"("})");
  EXPECT_EQ(read_text(real), settings_text({me}));
}

}  // namespace google_connect_test
}  // namespace orvane::desktop_accounts::google_calendar
