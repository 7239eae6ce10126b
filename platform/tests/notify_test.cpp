// Desktop notices on a private session bus with a fake notification service, shown and
// closed again; no bus, and a service that never answers.
#include "orvane/platform/notify.hpp"

#include <gtest/gtest.h>

#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/notification_service.hpp"

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;

// Each notice is closed by the id the service gave it, and only that one.
TEST(Notify, ANoticeReachesTheServiceWithItsBodyEscapedAndIsClosedByItsId) {
  test_support::DbusSession bus;
  test_support::NotificationService service;
  ASSERT_TRUE(service.owned());
  const auto first = send_notification("Pellum", "Mic <b> & \"you\"", 2000ms);
  const auto second = send_notification("Pellum", "Recording", 2000ms);
  ASSERT_TRUE(first && second);
  ASSERT_EQ(service.received().size(), 2u);
  EXPECT_EQ(service.received()[0].title, "Pellum");
  EXPECT_EQ(service.received()[0].body, "Mic &lt;b&gt; &amp; &quot;you&quot;");
  EXPECT_EQ(service.received()[0].id, *first);
  ASSERT_TRUE(close_notification(*first, 2000ms));
  const auto shown = service.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].id, *second);
}

TEST(Notify, AServiceThatNeverAnswersCostsTheTimeoutOnly) {
  test_support::DbusSession bus;
  test_support::NotificationService service;
  service.hold_answers(true);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(send_notification("Pellum", "hello", 300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
}

TEST(Notify, NoBusIsAnError) {
  test_support::TempDir dir;
  test_support::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "none").string());
  EXPECT_FALSE(send_notification("Pellum", "hello", 300ms));
  EXPECT_FALSE(close_notification(1, 300ms));
}

}  // namespace
}  // namespace orvane::platform
