// The call-application vocabulary as tables of cases.
#include "orvane/config/call_apps.hpp"

#include <gtest/gtest.h>

namespace orvane::config::call_apps {
namespace {

TEST(CallApps, LookupAndCanonicalNames) {
  EXPECT_EQ(known_call_app("MSTeams")->name, "Microsoft Teams");
  EXPECT_EQ(known_call_app("MICROSOFT TEAMS (WORK OR SCHOOL)")->name, "Microsoft Teams");
  EXPECT_EQ(known_call_app(" msteams"), nullptr);
  EXPECT_EQ(known_call_app("signal-desktop")->name, "Signal");
  EXPECT_EQ(known_call_app("teams-for-linux")->name, "Microsoft Teams");
  EXPECT_EQ(known_call_app("telegram-desktop")->name, "Telegram");
  EXPECT_EQ(known_call_app("zoom")->name, "zoom.us");

  const std::pair<std::string_view, std::optional<std::string>> canonical[] = {
      {"  GOOGLE MEET ", "Google Meet"}, {"zoom", "Zoom"}, {"zoom.us", "Zoom"}, {"slack", "Slack"},
      {"", std::nullopt},                {"   ", std::nullopt}, {"Skype", std::nullopt}};
  for (const auto& [in, out] : canonical) EXPECT_EQ(canonical_call_app(in), out) << in;

  EXPECT_EQ(call_app_display_name("teams-web"), "Microsoft Teams");
  EXPECT_EQ(call_app_display_name("Teams-Web"), "Teams-Web");
  EXPECT_EQ(call_app_display_name("something"), "something");
  EXPECT_EQ(call_app_display_name("zoom.us"), "Zoom");
}

TEST(CallApps, MeetingLinks) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"https://teams.microsoft.com/l/meetup-join/x", "Microsoft Teams"},
      {"https://eu.teams.microsoft.com/l/x", "Microsoft Teams"},
      {"https://teams.live.com/meet/1", "Microsoft Teams"},
      {"https://meet.google.com/abc-defg-hij", "Google Meet"},
      {"https://x.meet.google.com/abc", std::nullopt},
      {"https://user:pw@ACME.zoom.us:443/j/1?pwd=x", "Zoom"},
      {"http://zoom.com/j/1", "Zoom"},
      {"https://acme.webex.com/meet", "Webex"},
      {"zoom.us/j/1", std::nullopt},
      {"https://notzoom.us/j/1", std::nullopt},
  };
  for (const auto& [url, app] : cases) EXPECT_EQ(call_app_for_meeting_url(url), app) << url;
}

TEST(CallApps, ProcessesAndPaths) {
  EXPECT_TRUE(process_matches_call_app("zoom.us", "/Applications/zoom.us.app/Contents/MacOS/zoom.us"));
  EXPECT_TRUE(process_matches_call_app("Signal", "/opt/Signal/signal-desktop"));
  EXPECT_TRUE(process_matches_call_app("Slack", "/usr/bin/Slack Helper"));
  EXPECT_FALSE(process_matches_call_app("Slack", "/usr/bin/myslackbot"));

  EXPECT_EQ(app_label_from_path("/Applications/zoom.us.app/Contents/MacOS/zoom.us"), "zoom.us");
  EXPECT_EQ(app_label_from_path("/Applications/Outer.app/Contents/Inner.app/x"), "Outer");
  EXPECT_EQ(app_label_from_path("/usr/bin/x.app/y"), std::nullopt);
  EXPECT_EQ(app_label_from_path("/x/com.apple.WebKit.WebContent"), "Safari");
  EXPECT_EQ(app_label_from_path("/opt/.app/x"), std::nullopt);

  const std::vector<std::string> ignored = {" zoom.us ", "Slack"};
  EXPECT_TRUE(ignored_by_person(ignored, "ZOOM.US"));
  EXPECT_FALSE(ignored_by_person(ignored, "Signal"));
}

TEST(CallApps, NewerKnownApps) {
  std::vector<std::string> apps = {"zoom.us"};
  EXPECT_FALSE(add_newer_known_apps(apps, 1));
  apps = {"zoom.us", "MSTeams", "slack"};
  EXPECT_TRUE(add_newer_known_apps(apps, 0));
  EXPECT_EQ(apps, (std::vector<std::string>{"zoom.us", "MSTeams", "slack", "Webex", "FaceTime", "WhatsApp", "Telegram",
                                            "Signal", "Discord"}));
}

TEST(CallApps, ResolveTakesTheFirstHint) {
  EXPECT_EQ(resolve_call_app({"teams", "zoom", std::nullopt, std::nullopt, std::nullopt, false}), "Microsoft Teams");
  EXPECT_EQ(resolve_call_app({"nothing", std::nullopt, "https://meet.google.com/x", std::nullopt, std::nullopt, false}),
            "Google Meet");
  EXPECT_EQ(resolve_call_app({std::nullopt, std::nullopt, std::nullopt, "zoom", "slack", false}), std::nullopt);
  EXPECT_EQ(resolve_call_app({std::nullopt, std::nullopt, std::nullopt, "unknown", "signal-desktop", true}), "Signal");
}

}  // namespace
}  // namespace orvane::config::call_apps
