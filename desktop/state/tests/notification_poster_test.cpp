// The notice poster's channels: where the session bus has no notification daemon, the
// notice shows in the shell's message window; a channel that shows it ends the road.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "orvane/desktop_state/notification_copy.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/program_end.hpp"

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

// Notices posted one after another are shown in that order, however long the first one's
// channel takes to answer, and the posting never waits for a channel: those posted while
// the first is still out wait for its sender, where a sender of their own would show them
// beside it, before it.
TEST(NotificationPoster, NoticesPostedInTurnAreShownInTurn) {
  for (int i = 0; i < 3000 && test_support::threads_named("notices") > 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(test_support::threads_named("notices"), 0u) << "a sender of an earlier test still at work";
  std::promise<void> reached, answer;
  const auto answered = answer.get_future().share();
  std::mutex mutex;
  std::vector<std::string> shown;
  const auto slow_first = [&](const std::string& title, const std::string&) {
    if (title == "Sensitive meeting started") {
      reached.set_value();
      answered.wait();
    }
    const std::lock_guard lock(mutex);
    shown.push_back(title);
    return true;
  };
  notify_in_order(slow_first, "Sensitive meeting started", "Body.");
  reached.get_future().wait();
  for (const char* title : {"Sensitive meeting saved", "Recording saved"}) notify_in_order(slow_first, title, "Body.");
  EXPECT_EQ(test_support::threads_named("notices"), 1u) << "notices posted meanwhile got a sender of their own";
  answer.set_value();
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    {
      const std::lock_guard lock(mutex);
      if (shown.size() == 3 || std::chrono::steady_clock::now() > deadline) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  const std::lock_guard lock(mutex);
  EXPECT_EQ(shown, (std::vector<std::string>{"Sensitive meeting started", "Sensitive meeting saved", "Recording saved"}));
}

}  // namespace
}  // namespace orvane::desktop_state::commands
