// A valid access token for a connected Google account: the stored one while it has more
// than a minute left, else one refreshed at Google's token endpoint and stored again.
// One refresh runs per account at a time and everyone who needs that account's token
// meanwhile waits for its answer, so a refresh token Google rotates is never dropped by
// a second refresh that commits last. The token endpoint's refusals become one line on
// standard error (status and error class only) and one sentence for the user.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/desktop_calendar/calendar_error.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::desktop_calendar::google_calendar {

// A token counts as valid while it expires later than now plus this margin.
inline constexpr std::int64_t expiry_margin_seconds = 60;
// The lifetime of a token whose answer gave none that can be read.
inline constexpr std::int64_t default_lifetime_seconds = 3600;

inline constexpr std::string_view client_changed = "The Google OAuth client changed. Reconnect this account.";
inline constexpr std::string_view unreachable = "Could not reach Google. Check your connection.";
inline constexpr std::string_view invalid_token_answer = "Invalid response from Google.";
inline constexpr std::string_view no_authorization = "Google did not return valid authorization.";
inline constexpr std::string_view account_changed = "The Google account changed during the update.";
inline constexpr std::string_view secret_missing_text =
    "Google requires the matching desktop client secret. Install a complete Google-enabled Pellum build or "
    "configure the matching OAuth registration.";
inline constexpr std::string_view client_rejected_text =
    "Google rejected Pellum’s app credentials. Your account is fine; this is a problem with Pellum, not with you.";
inline constexpr std::string_view grant_rejected_text =
    "Google rejected this sign-in; it may have expired or been revoked. Connect the account again.";
inline constexpr std::string_view not_authorized_text =
    "Google did not authorize the account. Check the OAuth client or reconnect the account.";

// Seconds since 1970 as the token store counts them.
using UnixClock = std::function<std::int64_t()>;
std::int64_t unix_now();

using FormFields = std::vector<std::pair<std::string, std::string>>;

// When a token answer's access token expires: `now` plus its integer `expires_in`, else
// plus the default lifetime; saturated at the type's ends.
std::int64_t token_expiry(std::int64_t now, const json::Json& answer);

// One form POST to the token endpoint ("<oauth>/token"): the answer's JSON, or the
// sentence for the user.
std::expected<json::Json, CalendarError> token_request(const FormFields& fields);

// "invalid_grant", "access_denied", "invalid_client", "invalid_request",
// "unauthorized_client", "other" (any other error text, never copied), or "none".
std::string_view token_error_class(const json::Json* body);
std::string_view token_error_message(const json::Json* body);

// The account's access token, refreshed when it has a minute or less left; a refreshed
// token is stored only while `settings` still name the account.
std::expected<std::string, CalendarError> access_token(const desktop_state::Settings& settings,
                                                      std::string_view account_id, const UnixClock& now = unix_now);

}  // namespace orvane::desktop_calendar::google_calendar
