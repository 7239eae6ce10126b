// The OAuth tokens of each connected Google account in the user's keyring: service
// "Pellum Google Calendar OAuth" (behind the build's prefix), the account's identifier
// as the account, `Tokens` as compact JSON. Each read's outcome is kept per account
// until the cache is invalidated, so a refused keyring is not asked again on every
// calendar refresh. Tokens never reach a file, a log line or a reply.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/json/record.hpp"

namespace orvane::desktop::google_calendar {

inline constexpr std::string_view token_service = "Pellum Google Calendar OAuth";

struct Tokens {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_at = 0;  // seconds since 1970, UTC
  std::optional<std::string> client_id;

  static const json::Record<Tokens>& json_record();
  bool operator==(const Tokens&) const = default;
};

// The failure texts.
inline constexpr std::string_view invalid_credentials = "Invalid Google credentials. Reconnect the account.";
inline constexpr std::string_view save_failed = "Could not save credentials.";
inline constexpr std::string_view keyring_save_refused =
    "The system keyring didn’t let Pellum save the Google connection. Unlock the keyring when it asks for your "
    "password, then choose Connect a Google account again.";
// The read refusal is the tray calendar's `google_keyring_problem`.

// Writes the tokens and keeps them as the account's cached read.
std::expected<void, std::string> store_tokens(std::string_view account_id, const Tokens& tokens);

// The account's tokens, through the cache; none when no item is stored. A keyring that
// refuses gives the keyring's read text, a value that does not read as `Tokens` the
// reconnect text.
std::expected<std::optional<Tokens>, std::string> load_tokens(std::string_view account_id);

// Removes the account's item and its cached read.
std::expected<void, std::string> delete_tokens(std::string_view account_id);

// Forgets every cached read: the next one goes to the keyring.
void invalidate_token_cache();

}  // namespace orvane::desktop::google_calendar
