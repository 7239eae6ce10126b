// The calendar's failure sentences sorted into catalogue codes by their phrases.
#include "orvane/desktop_main/calendar_errors.hpp"

#include <fmt/format.h>

#include <array>
#include <initializer_list>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/fnv1a.hpp"

namespace orvane::desktop_main::google_calendar {
namespace {

struct Rule {
  std::initializer_list<std::string_view> any;
  std::string_view code;
};

bool holds_any(std::string_view text, std::initializer_list<std::string_view> phrases) {
  for (std::string_view phrase : phrases)
    if (text.find(phrase) != std::string_view::npos) return true;
  return false;
}

// In order; the first that matches wins. The keyring rule needs its word and one of its
// refusals besides, so "Could not remove the account from the system keyring." is a
// save failure, not a refusal.
const std::array<Rule, 8> rules{{
    {{"invalid or oversized", "valid start time", "valid end time", "ends before it starts"}, "calendar.event_invalid"},
    {{"reach google", "check your connection", "could not update google calendar. check"}, "network.offline"},
    {{"oauth client", "client id", "client file", "credentials file", "desktop oauth", "client changed"},
     "calendar.setup_needed"},
    {{"reconnect", "invalid google credentials", "account changed", "was not found"}, "calendar.reconnect"},
    {{"connection was canceled", "timed out", "does not match the request", "connection is already in progress",
      "local connection", "local google connection", "invalid oauth", "invalid connection path",
      "could not start the google connection", "could not prepare"},
     "calendar.sign_in_failed"},
    {{"not authorized", "access denied", "calendar access", "denied"}, "calendar.access_denied"},
    {{"no calendar", "not connected", "choose google calendar or the system calendar",
      "choose google calendar or macos"},
     "calendar.not_connected"},
    {{"could not save", "could not remove", "could not disconnect", "could not change", "settings changed"},
     "calendar.save_failed"},
}};

std::optional<std::string_view> provider_for(std::string_view code) {
  if (code == "network.offline") return provider_name;
  return std::nullopt;
}

}  // namespace

std::string_view calendar_error_code(std::string_view message) {
  const std::string lower = base::text::ascii_lower(message);
  // The keyring is this platform's word for the store the sentences once called Keychain.
  if (holds_any(lower, {"keyring", "keychain"}) &&
      holds_any(lower, {"denied", "couldn", "could not read", "refused", "allow"}))
    return "calendar.keychain_denied";
  for (const Rule& rule : rules)
    if (holds_any(lower, rule.any)) return rule.code;
  return "calendar.read_failed";
}

UserError calendar_user_error(std::string_view message) {
  const std::string_view code = calendar_error_code(message);
  UserError error = UserError::make(code, provider_for(code), message);
  error.log(std::string(log_step));
  return error;
}

nlohmann::ordered_json calendar_status_error(std::string_view message) {
  const std::string_view code = calendar_error_code(message);
  try {
    nlohmann::ordered_json value;
    to_json(value, commands::new_user_error(code, provider_for(code), message));
    return value;
  } catch (const nlohmann::json::exception&) {
    return nullptr;
  }
}

}  // namespace orvane::desktop_main::google_calendar

namespace orvane::desktop_main::commands {

std::string derived_error_id(std::string_view detail) {
  const std::uint64_t hash = base::text::fnv1a_64(detail);
  return fmt::format("{:08x}", static_cast<std::uint32_t>((hash >> 32) ^ (hash & 0xffffffffu)));
}

UserError new_user_error(std::string_view code, std::optional<std::string_view> provider, std::string_view detail) {
  UserError error = UserError::make(code, provider, detail);
  error.id = derived_error_id(detail);
  return error;
}

}  // namespace orvane::desktop_main::commands
