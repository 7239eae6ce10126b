// The small status records and display names: the floating window's capabilities as a
// value tree, the tool installer's failure texts, the calendar access names and the
// Google OAuth client identity.
#include "orvane/desktop_state/status_records.hpp"

#include <gtest/gtest.h>

namespace orvane::desktop_state {
namespace status_records_test {

TEST(WindowCapabilitiesTree, LinuxPromisesAsASortedTree) {
  // Whatever the desktop, a Linux window manager is kind 2 or 3.
  for (const std::uint8_t kind : {2, 3}) {
    const auto contract = copilot_coach::evaluate_copilot_window_contract({"GNOME", "Mutter", kind}, true);
    EXPECT_EQ(commands::window_capabilities_tree(contract.capabilities).dump(),
              R"({"always_on_top":"best_effort","content_protected":"unavailable","non_focusing":"best_effort"})");
  }
}

TEST(CliSetupErrorText, OneSentencePerFailure) {
  using E = cli_setup::CliSetupError;
  const std::pair<E, std::string> cases[] = {
      {E{E::MissingBinary{"aarch64", "/opt/Pellum/bin"}},
       "This Pellum build doesn't include a CLI binary for your architecture (aarch64). Reinstall Pellum from the "
       "official package for your architecture. (Looked in: /opt/Pellum/bin)"},
      {E{E::NoAppPath{}}, "Could not resolve the running app's bundle path."},
      {E{E::TemporaryLocation{}},
       "Pellum is running from a temporary location. Install Pellum, or move it out of the temporary folder, and "
       "try again."},
      {E{E::Io{"Permission denied"}}, "I/O error: Permission denied"},
      {E{E::Other{"The link target already exists."}}, "The link target already exists."},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.text(), text);
}

TEST(StatusDisplayNames, CalendarAccessCapitalisedAndNullWithout) {
  using calendar::CalendarAccess;
  using Access = json::OptionalCodec<google_calendar::CalendarAccessNameCodec>;
  const std::pair<CalendarAccess, std::string_view> names[] = {
      {CalendarAccess::FullAccess, "FullAccess"}, {CalendarAccess::WriteOnly, "WriteOnly"},
      {CalendarAccess::Denied, "Denied"},         {CalendarAccess::Restricted, "Restricted"},
      {CalendarAccess::NotDetermined, "NotDetermined"}, {CalendarAccess::Unknown, "Unknown"},
  };
  for (const auto& [access, name] : names) EXPECT_EQ(google_calendar::calendar_access_name(access), name);

  const std::optional<CalendarAccess> none;
  const auto text = [](std::optional<CalendarAccess> access) {
    return json::dump(json::write<std::optional<CalendarAccess>, Access>(access));
  };
  const auto read = [](std::string_view text) { return json::read<std::optional<CalendarAccess>, Access>(text); };
  EXPECT_EQ(text(std::nullopt), "null");
  EXPECT_EQ(text(CalendarAccess::FullAccess), R"("FullAccess")");
  // The helper's own words are not these names.
  EXPECT_EQ(read(R"("WriteOnly")"), CalendarAccess::WriteOnly);
  EXPECT_FALSE(read(R"("write-only")"));
}

TEST(StatusDisplayNames, OAuthClientSources) {
  using enum google_calendar::OAuthClientSource;
  EXPECT_EQ(google_calendar::oauth_client_source_name(Environment), "Environment");
  EXPECT_EQ(google_calendar::oauth_client_source_name(Bundled), "Bundled");
  EXPECT_EQ(google_calendar::oauth_client_identity(Saved, "123-abc.apps.googleusercontent.com"),
            "Saved:123-abc.apps.googleusercontent.com");
}

}  // namespace status_records_test
}  // namespace orvane::desktop_state
