// Connecting a Google account: Google's OAuth flow for installed applications with PKCE
// (S256) and a loopback redirect. The consent page opens in the user's browser, the
// browser comes back to a one-shot listener on 127.0.0.1, the code becomes tokens, the
// primary calendar names the account, and the tokens (keyring) and the account
// (settings) are committed together under the settings lock: when the settings cannot
// be saved, the keyring is put back as it was, so no token is left that no disconnect
// could reach. One connection runs at a time; the user may cancel it until its commit.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/json/record.hpp"
#include "orvane/desktop_calendar/calendar_error.hpp"
#include "orvane/desktop_calendar/google_access.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_dispatch/task_runtime.hpp"
#include "orvane/desktop_main/loopback_callback.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::desktop_calendar::google_calendar {

inline constexpr std::chrono::seconds callback_wait{180};
inline constexpr std::string_view callback_path = "/oauth/callback";
inline constexpr std::string_view scopes =
    "https://www.googleapis.com/auth/calendar.events.readonly "
    "https://www.googleapis.com/auth/calendar.calendarlist.readonly";

inline constexpr std::string_view connect_busy = "A Google connection is already in progress.";
inline constexpr std::string_view no_secure_connection = "Could not prepare a secure connection.";
inline constexpr std::string_view listener_unopened = "Could not open the local Google connection.";
inline constexpr std::string_view listener_unprepared = "Could not prepare the local connection.";
inline constexpr std::string_view wait_interrupted = "The local connection was interrupted.";
inline constexpr std::string_view connect_timed_out = "The Google connection timed out. Try again.";
inline constexpr std::string_view connection_unreceived = "Could not receive the local Google connection.";
inline constexpr std::string_view invalid_oauth_response = "Invalid OAuth response.";
inline constexpr std::string_view invalid_connection_path = "Invalid connection path.";
inline constexpr std::string_view state_mismatch = "The connection does not match the request. Try again.";
inline constexpr std::string_view connect_canceled = "The Google connection was canceled.";
inline constexpr std::string_view no_connection_code = "Google did not return a connection code.";
inline constexpr std::string_view no_primary_calendar = "The primary calendar for this account was not found.";
inline constexpr std::string_view settings_moved = "Settings changed while connecting. Try again.";
inline constexpr std::string_view no_offline_access =
    "Google did not allow offline access. Reconnect and allow read access.";
inline constexpr std::string_view account_unsaved = "Could not save the connected account.";

// The answer to the page: both fields are the account's id, its primary calendar's id.
struct ConnectedAccount {
  std::string id;
  std::string email;

  static const json::Record<ConnectedAccount>& json_record();
  bool operator==(const ConnectedAccount&) const = default;
};

struct ConnectServices {
  // The program's settings: the client is read from them and the account saved to them.
  // Required.
  std::shared_ptr<const desktop_state::Settings> settings;
  // The user's default browser; its refusal ends the connection with its own words.
  std::function<std::expected<void, CalendarError>(std::string_view url)> open_browser;
  std::function<void()> show_main_window;
  // Reads the calendars now that the account is in; unset, nothing is read here.
  std::function<std::optional<std::string>()> refresh_now;
  // Where the wait runs; none runs it in the caller.
  std::function<desktop_dispatch::TaskRuntime*()> runtime;
  desktop_main::loopback_callback::Clock wait_clock = desktop_main::loopback_callback::Clock::system();
  UnixClock now = unix_now;
};

// A query's pairs, form-decoded; a name given twice keeps its last value.
std::map<std::string, std::string> parse_callback_query(std::string_view query);

// Google's consent page for this client, redirect, state and code challenge.
std::string authorization_url(std::string_view client_id, std::string_view redirect_uri, std::string_view state,
                              std::string_view code_challenge);

// The whole answer to the browser's callback: "Almost there" or "Connection not completed".
std::string callback_page(bool approved);

// Serves the listener until the callback arrives (at most `callback_wait`) or
// `cancelled` answers true, answers it with the page, and gives the authorization code
// or why there is none. The listener is closed either way.
std::expected<std::string, CalendarError> wait_for_callback(desktop_main::loopback_callback::Listener listener,
                                                            std::string_view expected_state,
                                                            const desktop_main::loopback_callback::Clock& clock,
                                                            std::function<bool()> cancelled = {});

std::expected<ConnectedAccount, CalendarError> connect_account(const ConnectServices& services);

// Ends the connection in progress with `connect_canceled`: its wait stops and its
// listener closes, and nothing of it is stored unless its commit had already begun.
// Whether a connection was in progress.
bool cancel_connect();

}  // namespace orvane::desktop_calendar::google_calendar

namespace orvane::desktop_calendar {

// "cmd_google_calendar_connect": {id, email}, or the calendar's UserError;
// "cmd_google_calendar_cancel_connect": null, whether or not one was in progress.
void bind_google_connect_rows(desktop_dispatch::Rows& rows, google_calendar::ConnectServices services);

}  // namespace orvane::desktop_calendar
