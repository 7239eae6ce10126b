// The real program under a private X server and session bus starts its permission
// monitor once the window shell runs.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app_home.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;

int threads_named(pid_t pid, std::string_view name) {
  int count = 0;
  std::error_code error;
  for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", error)) {
    // A thread that ends between the listing and the read reads as no name.
    std::ifstream in(task.path() / "comm");
    std::string comm;
    if (std::getline(in, comm) && comm == name) ++count;
  }
  return count;
}

TEST(NoticesProgram, TheSetUpStartsThePermissionMonitor) {
  orvane::test_support::Xvfb x;
  orvane::test_support::DbusSession bus;
  testing::AppHome home;
  auto running = home.start(PELLUM_APP_DEV_BINARY, {"pellum-app-dev"},
                            {{"DISPLAY", x.display()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  ASSERT_GT(running.pid, 0);
  // WebKit starts slowly on a busy machine; the set-up runs once the loop does.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (threads_named(running.pid, "permission-mon") == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Threads the monitor starts itself (the key monitor's probe) inherit its name.
  EXPECT_GE(threads_named(running.pid, "permission-mon"), 1);
  ::kill(running.pid, SIGTERM);
  const testing::Outcome r = running.finish();
  EXPECT_EQ(r.code(), 0) << r.err;
}

}  // namespace
}  // namespace orvane::desktop_app
