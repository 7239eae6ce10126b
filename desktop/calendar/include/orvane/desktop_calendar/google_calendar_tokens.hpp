// Which Google desktop OAuth client is in force, and each connected account's OAuth
// tokens in the user's keyring: service "Pellum Google Calendar OAuth" (behind the
// build's prefix), the account's id as the account, `Tokens` as compact JSON; the
// account "client-registration" holds a saved client's secret. Each item's read or
// write outcome is kept per client and account, so a refused keyring is not asked
// again on every calendar refresh until the settings change. Every change of the
// Google settings holds the settings lock and ends by moving the settings generation,
// so a long read that began before it refuses to commit. Tokens never reach a file, a
// log line or a reply.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/base/json/record.hpp"
#include "orvane/desktop_calendar/calendar_error.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::desktop_calendar::google_calendar {

inline constexpr std::string_view token_service = "Pellum Google Calendar OAuth";
inline constexpr std::string_view client_registration = "client-registration";
inline constexpr std::string_view client_id_variable = "PELLUM_GOOGLE_CLIENT_ID";
inline constexpr std::string_view client_secret_variable = "PELLUM_GOOGLE_CLIENT_SECRET";
// The domain Google gives every OAuth client identifier.
inline constexpr std::string_view client_id_suffix = ".apps.googleusercontent.com";

struct Tokens {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_at = 0;  // seconds since 1970, UTC
  std::optional<std::string> client_id;

  static const json::Record<Tokens>& json_record();
  bool operator==(const Tokens&) const = default;
};

// The failure texts. The read refusal is the tray calendar's `google_keyring_problem`.
inline constexpr std::string_view no_client =
    "Google Calendar needs a desktop OAuth client for Pellum. Set PELLUM_GOOGLE_CLIENT_ID and enable Calendar API "
    "in Google Cloud. The system calendar will not be used.";
inline constexpr std::string_view invalid_client_id = "The Google desktop OAuth client ID is invalid.";
inline constexpr std::string_view invalid_client_credentials =
    "Invalid Google client credentials. Configure the desktop OAuth client again.";
inline constexpr std::string_view invalid_credentials = "Invalid Google credentials. Reconnect the account.";
inline constexpr std::string_view save_failed = "Could not save credentials.";
inline constexpr std::string_view keyring_save_refused =
    "The system keyring didn’t let Pellum save the Google connection. Unlock the keyring when it asks for your "
    "password, then choose Connect a Google account again.";
inline constexpr std::string_view enter_client_id = "Enter the ID of a Google desktop OAuth client for Pellum.";
inline constexpr std::string_view settings_save_failed = "Could not save Google settings.";
inline constexpr std::string_view disconnect_accounts_first =
    "Disconnect Google accounts before changing the OAuth client.";
inline constexpr std::string_view client_keyring_failed = "Could not save the client in the system keyring.";
inline constexpr std::string_view client_file_unopened = "Could not open the Google client file.";
inline constexpr std::string_view client_file_unfit = "Choose a Google desktop OAuth client JSON file.";
inline constexpr std::string_view client_file_unread = "Could not read the Google client file.";
inline constexpr std::string_view client_file_not_json = "The Google credentials file is not valid JSON.";
inline constexpr std::string_view client_not_desktop = "The client must be a Desktop app, not a Web application.";
inline constexpr std::string_view client_file_without_id = "The file doesn’t contain a desktop client ID.";
inline constexpr std::string_view disconnect_failed = "Could not disconnect the account.";
inline constexpr std::string_view account_not_found = "That connected account was not found.";
inline constexpr std::string_view account_keyring_failed = "Could not remove the account from the system keyring.";
inline constexpr std::string_view disconnect_save_failed = "Could not save the account disconnection.";

// The longest client identifier taken, and the largest client file read.
inline constexpr std::size_t max_client_id_bytes = 512;
inline constexpr std::uintmax_t max_client_file_bytes = 65'536;

// Where the identifier in force came from; the names key the token cache.
enum class ClientSource { Environment, Saved, Bundled };
std::string_view client_source_name(ClientSource source);

struct GoogleOAuthClient {
  std::string client_id;
  std::optional<std::string> client_secret;
  ClientSource source = ClientSource::Bundled;

  bool operator==(const GoogleOAuthClient&) const = default;
};

// The build's own client (the build settings PELLUM_GOOGLE_BUILT_IN_CLIENT_ID and
// _SECRET; empty unless whoever builds names one). Never logged or shown.
struct BuiltInClient {
  std::string client_id;
  std::string client_secret;
};
const BuiltInClient& built_in_client();

// Tests give the process another built-in client for the scope.
class ScopedBuiltInClient {
 public:
  explicit ScopedBuiltInClient(BuiltInClient client);
  ~ScopedBuiltInClient();
  ScopedBuiltInClient(const ScopedBuiltInClient&) = delete;
  ScopedBuiltInClient& operator=(const ScopedBuiltInClient&) = delete;

 private:
  BuiltInClient client_;
  const BuiltInClient* previous_;
};

// At most 512 bytes, Google's suffix, and before it one or more ASCII letters, digits
// and hyphens.
bool valid_client_id(std::string_view client_id);

// The settings below are the program's: the saved client and the connected accounts
// are read from them (and saved to their file), never from a file of their own.

// The environment's identifier, else the saved one, else the built-in one, each
// trimmed; the first that is not empty is checked and used.
std::expected<std::pair<std::string, ClientSource>, CalendarError> resolve_client_id(
    const desktop_state::Settings& settings);
// The same over calendar settings already read.
std::expected<std::pair<std::string, ClientSource>, CalendarError> resolve_client_id(
    const config::CalendarConfig& calendar);
// The identifier with its secret: the environment's secret for the environment's
// identifier, the saved secret for the saved one, the built-in for the built-in.
std::expected<GoogleOAuthClient, CalendarError> resolve_oauth_client(const desktop_state::Settings& settings);
// "<source name>:<identifier>".
std::expected<std::string, CalendarError> token_cache_key(const desktop_state::Settings& settings);

// The item's text through the cache; a refused or missing item gives the keyring's
// read text, and that answer is kept until the settings generation moves.
std::expected<std::string, CalendarError> read_keychain_item(const desktop_state::Settings& settings,
                                                             std::string_view account);
std::expected<Tokens, CalendarError> read_tokens(const desktop_state::Settings& settings, std::string_view account_id);
// Writes the tokens and keeps the outcome as the account's cached read.
std::expected<void, CalendarError> save_tokens(const desktop_state::Settings& settings, std::string_view account_id,
                                               const Tokens& tokens);
// Removes the account's item and every cached read of it, whatever the client.
std::expected<void, CalendarError> delete_tokens(std::string_view account_id);

// Saves the client identifier (and its secret) as the configured client.
std::expected<void, CalendarError> save_oauth_client(const desktop_state::Settings& settings,
                                                     std::string_view client_id,
                                                     std::optional<std::string_view> client_secret);
// Reads Google's "installed" client file and saves the client it names.
std::expected<void, CalendarError> import_credentials(const desktop_state::Settings& settings,
                                                      const std::filesystem::path& path);
// Forgets one connected account: its tokens, its entry in the settings, the Google
// events and the saved feed.
std::expected<void, CalendarError> disconnect_account(const desktop_state::Settings& settings,
                                                      std::string_view account_id);

// The Google settings generation and the lock every change of those settings holds.
std::uint64_t settings_generation();
std::mutex& settings_lock();
// Moves the generation and drops the cached read failures once for it.
void bump_settings_generation();
// Under the settings lock, moves the generation.
void invalidate_cache();
// Drops every cached failure (a new connection attempt asks the keyring again).
void drop_cached_failures();

}  // namespace orvane::desktop_calendar::google_calendar

namespace orvane::desktop_calendar {

// "cmd_google_calendar_configure" {clientId, clientSecret?},
// "cmd_google_calendar_import_credentials" {path},
// "cmd_google_calendar_disconnect" {accountId}: null, or the calendar's UserError.
// The client and the accounts are saved through `settings`.
void bind_google_client_rows(desktop_dispatch::Rows& rows, std::shared_ptr<const desktop_state::Settings> settings);

}  // namespace orvane::desktop_calendar
