// The real `pellum-app` ends cleanly on SIGTERM at any moment of its start-up, the
// second or more before the loop's own signal sources exist included. Under Xvfb with
// a session bus.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

#include "app_home.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
using testing::AppHome;
using namespace std::chrono_literals;

TEST(EarlyQuitProgram, ASigtermAtAnyMomentOfStartUpEndsTheProgramWithStatusZero) {
  test_support::Xvfb x;
  test_support::DbusSession session;
  // Counted from the moment the program has begun its own start-up (its data directory
  // appears, the first thing it makes): from there to well past the loop's start.
  for (int start = 0; start < 20; ++start) {
    const auto delay = std::chrono::milliseconds(start * 40);
    SCOPED_TRACE(::testing::Message() << "SIGTERM " << delay.count() << " ms into start-up");
    AppHome home;
    auto app = home.start(PELLUM_APP_BINARY, {"pellum-app"},
                          {{"DISPLAY", x.display()},
                           {"DBUS_SESSION_BUS_ADDRESS", session.address()},
                           {"XDG_RUNTIME_DIR", home.runtime_dir().string()}});
    ASSERT_GT(app.pid, 0);
    int status = 0;
    bool ended = false;
    bool begun = false;
    // Looked for every millisecond: the window in question opens right there.
    for (const auto deadline = std::chrono::steady_clock::now() + 60s;
         !ended && !begun && std::chrono::steady_clock::now() < deadline;) {
      ended = ::waitpid(app.pid, &status, WNOHANG) == app.pid;
      begun = fs::exists(home.data());
      if (!ended && !begun) std::this_thread::sleep_for(1ms);
    }
    if (!ended) {
      std::this_thread::sleep_for(delay);
      ::kill(app.pid, SIGTERM);
    }
    const std::string err = testing::drain(app.err);
    testing::drain(app.out);
    if (!ended) ::waitpid(app.pid, &status, 0);
    ASSERT_TRUE(begun || ended) << "no start-up within 60 s";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                : "status " + std::to_string(WEXITSTATUS(status)))
        << "\n"
        << err;
  }
}

}  // namespace
}  // namespace orvane::desktop_app
