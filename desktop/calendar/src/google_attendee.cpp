// Google attendee entries and composite calendar keys.
#include "orvane/desktop_calendar/google_attendee.hpp"

#include <algorithm>

#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::desktop_calendar::google_calendar {

namespace {

// RFC 5321's longest path; anything longer is not an address a mail system delivers.
constexpr std::size_t longest_address = 320;

const json::Json* string_entry(const json::Json& entry, const char* key) {
  const auto found = entry.find(key);
  return found != entry.end() && found->is_string() ? &*found : nullptr;
}

// Trimmed as UTF-8; a text that is not valid UTF-8 loses only its ASCII blanks.
std::string_view trimmed(const std::string& text) { return base::text::trim_raw(text); }

std::optional<std::string> address_of(const json::Json& entry) {
  const json::Json* email = string_entry(entry, "email");
  if (email == nullptr) return std::nullopt;
  const std::string_view address = trimmed(email->get_ref<const std::string&>());
  if (address.find('@') == std::string_view::npos || address.size() > longest_address) return std::nullopt;
  return base::text::to_lower(address);
}

}  // namespace

std::optional<GoogleAttendee> deserialize_attendee(const json::Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  GoogleAttendee attendee;
  attendee.email = address_of(entry);
  const json::Json* display = string_entry(entry, "displayName");
  const std::string_view name = display ? trimmed(display->get_ref<const std::string&>()) : std::string_view{};
  if (!name.empty())
    attendee.name = std::string(name);
  else if (attendee.email)
    attendee.name = *attendee.email;
  else
    return std::nullopt;
  const auto self = entry.find("self");
  attendee.is_self = self != entry.end() && self->is_boolean() && self->get<bool>();
  return attendee;
}

std::optional<CalendarKeyParts> split_calendar_key(std::string_view key, const std::vector<std::string>& accounts) {
  const auto at = key.find("::");
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view account = key.substr(0, at);
  if (std::find(accounts.begin(), accounts.end(), account) == accounts.end()) return std::nullopt;
  return CalendarKeyParts{std::string(account), std::string(key.substr(at + 2)), std::string(key)};
}

bool not_excluded(std::string_view key, const std::optional<std::set<std::string>>& excluded) {
  return !excluded || excluded->find(std::string(key)) == excluded->end();
}

}  // namespace orvane::desktop_calendar::google_calendar
