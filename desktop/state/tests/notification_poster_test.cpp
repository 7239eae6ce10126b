// The notice poster's channels: where the session bus has no notification daemon, the
// notice shows in the shell's message window; a channel that shows it ends the road. A
// notice whose cause ended is withdrawn through the channel that showed it, and a
// message window shown because the service answered too late goes once the service
// shows the next notice.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "orvane/desktop_state/notification_copy.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/notification_service.hpp"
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
    return [&tried, name, shows](const std::string&, const std::string&) -> std::optional<ShownNotice> {
      tried.push_back(name);
      if (!shows) return std::nullopt;
      return ShownNotice{};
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
    return std::optional<ShownNotice>(ShownNotice{});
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

bool eventually(const std::function<bool()>& done) {
  for (const auto until = std::chrono::steady_clock::now() + 30s; !done(); std::this_thread::sleep_for(10ms))
    if (std::chrono::steady_clock::now() > until) return false;
  return true;
}

// Withdrawn by what it was posted with, whichever channel showed it: the service's copy
// is closed by its id, the message window by its title; a notice it does not name stays.
TEST(NotificationPoster, ANoticeWhoseCauseEndedIsWithdrawnWhereverItShows) {
  const std::string refusal = "Recording in progress \u2014 stop recording before dictating";
  for (const bool service_up : {true, false}) {
    SCOPED_TRACE(service_up ? "the notification service" : "the message window");
    const test_support::DbusSession bus;
    std::optional<test_support::NotificationService> service;
    if (service_up) ASSERT_TRUE(service.emplace().owned());
    desktop_test_support::FakeShell shell;
    const auto send = notification_channels({desktop_notifications(2s), message_window([&] { return &shell; })});
    notify_in_order(send, "Sensitive meeting saved", "Body.");
    notify_in_order(send, "Dictation", refusal);
    withdraw_notices([&](std::string_view title, std::string_view body) { return title == "Dictation" && body == refusal; });
    if (service_up) {
      ASSERT_TRUE(eventually([&] { return service->shown().size() == 1; })) << service->received().size();
      EXPECT_EQ(service->shown()[0].title, "Sensitive meeting saved");
      EXPECT_EQ(service->received().size(), 2u);
    } else {
      ASSERT_TRUE(eventually([&] { return !shell.closed_messages().empty(); }));
      EXPECT_EQ(shell.closed_messages(), std::vector<std::string>{"Dictation"});
    }
  }
}

// The service too slow for the first notice: it shows in a message window, then the
// service shows the next, and the window the slow answer left goes.
TEST(NotificationPoster, AMessageWindowASlowServiceLeftGoesOnceTheServiceShowsTheNext) {
  const test_support::DbusSession bus;
  test_support::NotificationService service;
  ASSERT_TRUE(service.owned());
  desktop_test_support::FakeShell shell;
  const auto send = notification_channels({desktop_notifications(300ms), message_window([&] { return &shell; })});
  service.hold_answers(true);
  notify(send, "Recording saved", "Your notes are ready.");
  EXPECT_EQ(shell.messages(), (Messages{{"Recording saved", "Your notes are ready."}}));
  service.hold_answers(false);
  notify(send, "Sensitive meeting started", "Body.");
  EXPECT_EQ(service.received().size(), 2u);
  EXPECT_EQ(shell.messages().size(), 1u);
  EXPECT_EQ(shell.closed_messages(), std::vector<std::string>{"Recording saved"});
  EXPECT_FALSE(shell.message_up());
}

}  // namespace
}  // namespace orvane::desktop_state::commands
