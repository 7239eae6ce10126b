// How a calendar failure sentence reaches the front-end: a catalogue code picked by the
// fixed phrases the sentence holds, the sentence as the detail, and "Google Calendar"
// as the provider of a network failure. Command failures are logged with a fresh id;
// status records, which pages poll, carry an id derived from the sentence, so one
// failure shows as one stable error across polls and restarts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/error.hpp"
#include "orvane/base/json/nlohmann.hpp"

namespace orvane::desktop_main::google_calendar {

inline constexpr std::string_view provider_name = "Google Calendar";
inline constexpr std::string_view log_step = "calendar";

// One of calendar.keychain_denied, calendar.event_invalid, network.offline,
// calendar.setup_needed, calendar.reconnect, calendar.sign_in_failed,
// calendar.access_denied, calendar.not_connected, calendar.save_failed,
// calendar.read_failed.
std::string_view calendar_error_code(std::string_view message);

// The command's failure, logged under "calendar".
UserError calendar_user_error(std::string_view message);

// The failure as a status record carries it (null should it not convert); not logged.
nlohmann::ordered_json calendar_status_error(std::string_view message);

}  // namespace orvane::desktop_main::google_calendar

namespace orvane::desktop_main::commands {

// Eight lowercase hex digits: the 64-bit FNV-1a of the text, its halves XORed.
std::string derived_error_id(std::string_view detail);

// `UserError::make` with the id derived from `detail`; not logged.
UserError new_user_error(std::string_view code, std::optional<std::string_view> provider, std::string_view detail);

}  // namespace orvane::desktop_main::commands
