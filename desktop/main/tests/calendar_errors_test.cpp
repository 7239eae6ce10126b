// The calendar's failure sentences as the front-end receives them: the code each one
// gets, the provider of a network failure, and the id a polled status keeps.
#include "orvane/desktop_main/calendar_errors.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orvane/base/text/fnv1a.hpp"

namespace orvane::desktop_main::google_calendar {
namespace {

TEST(CalendarErrorCode, PhrasesPickTheCodeInRowOrder) {
  struct Case {
    std::string_view message;
    std::string_view code;
  };
  const Case cases[] = {
      {"Could not reach Google. Check your connection.", "network.offline"},
      {"Could not update Google Calendar. Check your connection.", "network.offline"},
      // The client rule comes before the reconnect rule.
      {"The Google OAuth client changed. Reconnect this account.", "calendar.setup_needed"},
      {"Google Calendar needs keyring access. Choose Allow access in Calendars.", "calendar.keychain_denied"},
      {"Google Calendar needs Keychain access. Choose Allow access in Calendars.", "calendar.keychain_denied"},
      {"THE SYSTEM KEYRING DENIED THE READ", "calendar.keychain_denied"},
      // The keyring word alone is not a refusal.
      {"Could not remove the account from the system keyring.", "calendar.save_failed"},
      {"Could not save the client in the system keyring.", "calendar.save_failed"},
      {"The system keyring didn’t let Pellum read the Google connection. Unlock the keyring when it asks for your "
       "password.",
       "calendar.read_failed"},
      {"Settings changed while connecting. Try again.", "calendar.save_failed"},
      {"A Google connection is already in progress.", "calendar.sign_in_failed"},
      {"That connected account was not found.", "calendar.reconnect"},
      {"Invalid Google credentials. Reconnect the account.", "calendar.reconnect"},
      {"The calendar event has no valid start time.", "calendar.event_invalid"},
      {"Calendar access is not granted.", "calendar.access_denied"},
      {"No calendar is connected.", "calendar.not_connected"},
      {"Could not update Google Calendar (500). Reconnect the account if this continues.", "calendar.reconnect"},
      {"Google Calendar returned an invalid response.", "calendar.read_failed"},
  };
  for (const Case& c : cases) EXPECT_EQ(calendar_error_code(c.message), c.code) << c.message;
}

TEST(CalendarUserError, ANetworkFailureNamesGoogleCalendarAndOthersNoProvider) {
  const UserError offline = calendar_user_error("Could not reach Google. Check your connection.");
  EXPECT_EQ(offline.code, "network.offline");
  EXPECT_EQ(offline.message, "Pellum couldn’t reach Google Calendar. Check your connection, then Retry.");
  EXPECT_EQ(offline.detail, "Could not reach Google. Check your connection.");
  const UserError reconnect = calendar_user_error("That connected account was not found.");
  EXPECT_EQ(reconnect.code, "calendar.reconnect");
  EXPECT_EQ(reconnect.message.find("{provider}"), std::string::npos);
}

TEST(CalendarStatusError, TheSameSentenceKeepsItsIdWhereCommandsGetFreshOnes) {
  const std::string_view message = "Could not reach Google. Check your connection.";
  const auto first = calendar_status_error(message);
  EXPECT_EQ(first, calendar_status_error(message));
  EXPECT_EQ(first["code"], "network.offline");
  const std::uint64_t h = base::text::fnv1a_64(message);
  EXPECT_EQ(first["id"], fmt::format("{:08x}", static_cast<std::uint32_t>((h >> 32) ^ (h & 0xffffffffu))));
  // Fixed across builds and restarts: the hash of the sentence, not a random draw.
  EXPECT_EQ(commands::derived_error_id(""), "4fd0bfc1");
  EXPECT_NE(calendar_user_error(message).id, calendar_user_error(message).id);
}

}  // namespace
}  // namespace orvane::desktop_main::google_calendar
