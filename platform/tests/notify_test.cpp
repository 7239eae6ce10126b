// Desktop notices on a private session bus with a fake notification service; no bus,
// and a service that never answers.
#include "orvane/platform/notify.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/notification_service.hpp"

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;

TEST(Notify, ANoticeReachesTheServiceWithItsBodyEscaped) {
  test_support::DbusSession bus;
  test_support::NotificationService service;
  ASSERT_TRUE(send_notification("Pellum", "Mic <b> & \"you\"", 2000ms));
  EXPECT_EQ(service.received(),
            (std::vector<std::pair<std::string, std::string>>{{"Pellum", "Mic &lt;b&gt; &amp; &quot;you&quot;"}}));
}

TEST(Notify, AServiceThatNeverAnswersCostsTheTimeoutOnly) {
  test_support::DbusSession bus;
  test_support::NotificationService service(true);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(send_notification("Pellum", "hello", 300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
}

TEST(Notify, NoBusIsAnError) {
  test_support::TempDir dir;
  test_support::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "none").string());
  EXPECT_FALSE(send_notification("Pellum", "hello", 300ms));
}

}  // namespace
}  // namespace orvane::platform
