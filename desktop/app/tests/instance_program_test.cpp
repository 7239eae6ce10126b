// A later start of the real `pellum-app-dev` hands its meeting link to the running one
// even while other local processes hold silent connections to the instance socket.
// Under Xvfb with a session bus.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "app_home.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
using testing::AppHome;
using namespace std::chrono_literals;

int connect_silently(const fs::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket.c_str(), socket.native().size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(InstanceProgram, SilentConnectionsDoNotMakeALaterStartFail) {
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  home.use_cores(1);
  fs::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n";
  const std::map<std::string, std::optional<std::string>> env = {{"DISPLAY", x.display()},
                                                                 {"XDG_RUNTIME_DIR", home.runtime_dir().string()}};
  auto first = home.start(PELLUM_APP_DEV_BINARY, {"pellum-app-dev"}, env);
  ASSERT_GT(first.pid, 0);
  const fs::path socket = home.data() / "pellum-app.sock";
  ASSERT_TRUE(testing::wait_for([&] { return fs::exists(socket); }, 60s));

  std::vector<int> silent;
  for (int i = 0; i < 3; ++i) silent.push_back(connect_silently(socket));
  auto later = home.start(PELLUM_APP_DEV_BINARY, {"pellum-app-dev", "https://meet.google.com/abc-defg-hij"}, env);
  ASSERT_GT(later.pid, 0);
  int status = 0;
  const bool ended = testing::wait_for([&] { return ::waitpid(later.pid, &status, WNOHANG) == later.pid; }, 60s);
  for (const int fd : silent) ::close(fd);
  if (!ended) ::kill(later.pid, SIGKILL);
  const testing::Outcome handed = later.finish();
  // The hand-over is answered before the running program's loop takes the link.
  std::string seen;
  const auto link_opened = [](const std::string& err) {
    return err.find("[links] 1 link opened") != std::string::npos;
  };
  const bool opened = ended && testing::read_until(first.err, seen, link_opened);
  ::kill(first.pid, SIGTERM);
  testing::Outcome running = first.finish();
  running.err.insert(0, seen);

  for (const int fd : silent) EXPECT_GE(fd, 0);
  ASSERT_TRUE(ended) << "the later start did not end";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << handed.err;
  EXPECT_TRUE(opened) << running.err;
}

}  // namespace
}  // namespace orvane::desktop_app
