// The cloud session and the Google tokens in the keyring: their stored forms, what a
// damaged value reads as, a round trip through gnome-keyring on a private bus, and the
// refusals of a locked or missing keyring, after which no file holds a token.
#include "orvane/desktop_accounts/cloud_account.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "orvane/desktop_calendar/google_calendar_tokens.hpp"
#include "orvane/desktop_calendar/tray_calendar.hpp"
#include "orvane/keys/keys.hpp"
#include "orvane/platform_test_support/secret_service_fake.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_accounts {
namespace {

using cloud::cloud_auth::CloudUser;
using cloud::cloud_auth::Session;
using desktop_calendar::google_calendar::Tokens;
using test_support::DbusSession;
using test_support::ScopedEnv;

const Session session{"at-1", "rt-1", 1767225600, CloudUser{"u-1", "a@example.com", "google"}};

// The program's settings; each test here names its Google client in the environment,
// so the tokens' key never reads them.
const desktop_state::Settings& program_settings() {
  static const auto program = desktop_state::Settings::program();
  return *program;
}

std::set<std::filesystem::path> files_under_home() {
  namespace fs = std::filesystem;
  std::set<fs::path> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator at(std::getenv("HOME"), fs::directory_options::skip_permission_denied, ec), end;
       !ec && at != end; at.increment(ec))
    if (at->is_regular_file(ec)) found.insert(at->path());
  return found;
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(CloudSessionItem, StoredFormAndWhatAValueReadsAs) {
  platform::secret_service::FakeSecretStore keyring;
  const keys::ScopedSecretStore scoped(keyring);
  ASSERT_TRUE(cloud_account::store_session(session));
  EXPECT_EQ(keys::read_item("Pellum Cloud Session", "session").value(),
            R"({"access_token":"at-1","refresh_token":"rt-1","expires_at":1767225600,)"
            R"("user":{"id":"u-1","email":"a@example.com","provider":"google"}})");
  EXPECT_EQ(cloud_account::load_session().session, session);

  struct Case {
    std::string_view value;
    std::optional<Session> session;
  };
  const Session bare{"a", "r", -5, CloudUser{"u", std::nullopt, std::nullopt}};
  const Case cases[] = {
      {R"({"access_token":"a","refresh_token":"r","expires_at":-5,"user":{"id":"u"}})", bare},
      {R"({"user":{"id":"u","extra":1},"expires_at":-5,"refresh_token":"r","access_token":"a","x":[]})", bare},
      {R"({"access_token":"a","refresh_token":"r","expires_at":-5,"user":{"email":null}})", std::nullopt},
      {R"({"access_token":"a","refresh_token":"r","expires_at":1.5,"user":{"id":"u"}})", std::nullopt},
      {R"({"access_token":"a","access_token":"a","refresh_token":"r","expires_at":1,"user":{"id":"u"}})",
       std::nullopt},
      {R"({"access_token":"a","refresh_token":"r","expires_at":-5,"user":{"id":"u"}} x)", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(keys::store_item("Pellum Cloud Session", "session", c.value));
    const auto loaded = cloud_account::load_session();
    EXPECT_EQ(loaded.session, c.session) << c.value;
    EXPECT_FALSE(loaded.error) << c.value << ": a damaged session is signed out, without an error";
  }
  // Written back with both optional keys.
  EXPECT_EQ(cloud_account::session_text(bare),
            R"({"access_token":"a","refresh_token":"r","expires_at":-5,)"
            R"("user":{"id":"u","email":null,"provider":null}})");
}

TEST(CloudSessionItem, RefusalsCarryTheUserErrorsAndNoToken) {
  platform::secret_service::FakeSecretStore keyring;
  const keys::ScopedSecretStore scoped(keyring);
  Session bad = session;
  bad.access_token = "at\xff";
  const auto encode = cloud_account::store_session(bad);
  ASSERT_FALSE(encode);
  EXPECT_EQ(encode.error().code, "cloud.sign_in_failed");
  EXPECT_EQ(encode.error().detail, "encode");
  EXPECT_EQ(keyring.calls(), 0);

  keyring.set_fault(platform::secret_service::SecretFault::Denied);
  const auto write = cloud_account::store_session(session);
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().code, "cloud.keychain_denied");
  EXPECT_EQ(write.error().detail, "keychain write denied");
  const auto read = cloud_account::load_session();
  EXPECT_FALSE(read.session);
  ASSERT_TRUE(read.error);
  EXPECT_EQ(read.error->code, "cloud.keychain_denied");
  EXPECT_EQ(read.error->detail, "keychain read denied");
  EXPECT_EQ(read.error->message.find("at-1"), std::string::npos);
}

// The real keyring: both items round trip.
TEST(SystemKeyringCredentials, SessionAndTokensRoundTrip) {
  DbusSession bus(DbusSession::Keyring::Unlocked);
  const auto stored = cloud_account::store_session(session);
  ASSERT_TRUE(stored) << stored.error().code << ": " << stored.error().detail;
  const Tokens tokens{"ya29", "1//r", 1767225600, std::nullopt};
  {
    const ScopedEnv client("PELLUM_GOOGLE_CLIENT_ID", "1-saved.apps.googleusercontent.com");
    ASSERT_TRUE(desktop_calendar::google_calendar::save_tokens(program_settings(), "acct@example.com", tokens));
  }
  const auto loaded = cloud_account::load_session();
  EXPECT_EQ(loaded.session, session);
  EXPECT_FALSE(loaded.error);
  // Another client's key: read from the keyring, not from the cache.
  const ScopedEnv client("PELLUM_GOOGLE_CLIENT_ID", "1-read.apps.googleusercontent.com");
  EXPECT_EQ(desktop_calendar::google_calendar::read_tokens(program_settings(), "acct@example.com").value(), tokens);
  ASSERT_TRUE(cloud_account::delete_session());
  EXPECT_FALSE(cloud_account::load_session().session);
}

// A locked or missing keyring: the refusals, and nothing falls back to a file. One
// session bus per test: the process keeps its first bus connection.
void refuses_and_writes_no_file(bool locked) {
  Session secretive = session;
  secretive.refresh_token = "rt-never-on-disk";
  const Tokens tokens{"ya29-never-on-disk", "1//r", 1767225600, std::nullopt};
  const ScopedEnv client("PELLUM_GOOGLE_CLIENT_ID", locked ? "1-locked.apps.googleusercontent.com"
                                                           : "1-absent.apps.googleusercontent.com");
  const auto stored = cloud_account::store_session(secretive);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().code, "cloud.keychain_denied");
  EXPECT_EQ(stored.error().detail, locked ? "keychain write denied" : "keychain write unavailable");
  EXPECT_EQ(cloud_account::load_session().error.value().code, "cloud.keychain_denied");
  EXPECT_EQ(desktop_calendar::google_calendar::save_tokens(program_settings(), "acct", tokens).error().text(),
            desktop_calendar::google_calendar::keyring_save_refused);
  EXPECT_EQ(desktop_calendar::google_calendar::read_tokens(program_settings(), "acct-2").error().text(),
            desktop_calendar::main::google_keyring_problem);
  for (const auto& path : files_under_home())
    EXPECT_EQ(read_all(path).find("never-on-disk"), std::string::npos) << path;
}

TEST(SystemKeyringCredentials, ALockedKeyringRefusesAndWritesNoFile) {
  DbusSession bus(DbusSession::Keyring::Unlocked);
  // Items stored before the keyring locked: reading them is refused, not signed out.
  const auto stored = cloud_account::store_session(session);
  ASSERT_TRUE(stored) << stored.error().code << ": " << stored.error().detail;
  {
    const ScopedEnv client("PELLUM_GOOGLE_CLIENT_ID", "1-before.apps.googleusercontent.com");
    ASSERT_TRUE(desktop_calendar::google_calendar::save_tokens(program_settings(), "acct-2",
                                                               Tokens{"a", "r", 1, std::nullopt}));
  }
  bus.lock_keyring();
  refuses_and_writes_no_file(true);
}

TEST(SystemKeyringCredentials, NoKeyringRefusesAndWritesNoFile) {
  DbusSession bus;
  refuses_and_writes_no_file(false);
}

}  // namespace
}  // namespace orvane::desktop_accounts
