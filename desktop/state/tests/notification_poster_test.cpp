// The notice poster's channels: where the session bus has no notification daemon, the
// notice shows in the shell's message window; a channel that shows it ends the road.
#include <gtest/gtest.h>

#include "orvane/desktop_state/notification_copy.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"
#include "orvane/test_support/dbus_session.hpp"

namespace orvane::desktop_state::commands {
namespace {

using namespace std::chrono_literals;
using Messages = std::vector<std::pair<std::string, std::string>>;

TEST(NotificationPoster, WithoutANotificationDaemonTheNoticeShowsInAMessageWindow) {
  const test_support::DbusSession bus;  // no service owns org.freedesktop.Notifications
  desktop_test_support::FakeShell shell;
  const auto send = notification_channels({desktop_notifications(2s), message_window([&] { return &shell; })});
  notify(send, "Standup", "Your notes are ready.");
  EXPECT_EQ(shell.messages(), (Messages{{"Standup", "Your notes are ready."}}));
}

TEST(NotificationPoster, TheFirstChannelThatShowsTheNoticeEndsTheRoad) {
  desktop_test_support::FakeShell shell;
  std::vector<std::string> tried;
  const auto channel = [&](std::string name, bool shows) -> SendNotification {
    return [&tried, name, shows](const std::string&, const std::string&) {
      tried.push_back(name);
      return shows;
    };
  };
  notify(notification_channels({channel("bus", false), channel("window", true), channel("never", true)}), "T", "B");
  EXPECT_EQ(tried, (std::vector<std::string>{"bus", "window"}));

  // No shell (before the loop runs or after it ended): the window channel fails.
  EXPECT_FALSE(message_window([]() -> Shell* { return nullptr; })("T", "B"));
  EXPECT_TRUE(shell.messages().empty());
}

}  // namespace
}  // namespace orvane::desktop_state::commands
