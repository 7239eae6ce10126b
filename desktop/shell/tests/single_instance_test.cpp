// One program per data directory: a later start hands over its arguments, and a
// released socket (before a relaunch) lets the next start become the first.
#include "orvane/desktop_shell/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "orvane/test_support/env.hpp"

namespace orvane::desktop_shell {
namespace {

struct Received {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::vector<std::string>> starts;

  InstanceSocket::OnStart sink() {
    return [this](std::vector<std::string> arguments) {
      const std::lock_guard lock(mutex);
      starts.push_back(std::move(arguments));
      changed.notify_all();
    };
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return starts.size() >= n; });
  }
};

TEST(SingleInstance, ALaterStartHandsOverItsArguments) {
  test_support::TempDir dir;
  Received received;
  auto first = InstanceSocket::take(dir.path(), {"pellum-app"}, received.sink());
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_NE(*first, nullptr);
  struct stat st {};
  ASSERT_EQ(::stat(InstanceSocket::socket_path(dir.path()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto second = InstanceSocket::take(dir.path(), {"pellum-app", "pellum://open?x=1"},
                                     [](auto) { ADD_FAILURE() << "a forwarding start serves nothing"; });
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(*second, nullptr);
  ASSERT_TRUE(received.wait_for(1));
  EXPECT_EQ(received.starts[0], (std::vector<std::string>{"pellum-app", "pellum://open?x=1"}));
}

TEST(SingleInstance, AReleasedSocketLetsTheRelaunchBecomeTheFirst) {
  test_support::TempDir dir;
  Received old_received;
  auto old = InstanceSocket::take(dir.path(), {}, old_received.sink());
  ASSERT_TRUE(old && *old);
  (*old)->release();  // as before executing the program again
  EXPECT_FALSE(std::filesystem::exists(InstanceSocket::socket_path(dir.path())));

  Received fresh_received;
  auto fresh = InstanceSocket::take(dir.path(), {"pellum-app"}, fresh_received.sink());
  ASSERT_TRUE(fresh) << fresh.error().text();
  EXPECT_NE(*fresh, nullptr) << "the relaunch must not forward to the dying program";
  EXPECT_TRUE(old_received.starts.empty());
}

TEST(SingleInstance, AStaleSocketFileIsReplaced) {
  test_support::TempDir dir;
  // A socket file left by a program that was killed: nobody holds the lock.
  std::ofstream(InstanceSocket::socket_path(dir.path())) << "";
  Received received;
  auto first = InstanceSocket::take(dir.path(), {}, received.sink());
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_NE(*first, nullptr);
  auto second = InstanceSocket::take(dir.path(), {"again"}, [](auto) {});
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(*second, nullptr);
  ASSERT_TRUE(received.wait_for(1));
}

TEST(SingleInstance, SilentConnectionsDoNotHoldUpALaterStart) {
  test_support::TempDir dir;
  Received received;
  auto first = InstanceSocket::take(dir.path(), {}, received.sink());
  ASSERT_TRUE(first && *first);
  // Peers that connect and never write, as any local process may: more than the later
  // start's 10 s would wait for if each held the socket for its 2 s in turn.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = InstanceSocket::socket_path(dir.path()).string();
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  std::vector<int> silent;
  for (int i = 0; i < 8; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    silent.push_back(fd);
  }
  auto later = InstanceSocket::take(dir.path(), {"pellum-app", "https://meet.example/abc"}, [](auto) {});
  for (const int fd : silent) ::close(fd);
  ASSERT_TRUE(later) << later.error().text();
  EXPECT_EQ(*later, nullptr);
  ASSERT_TRUE(received.wait_for(1));
  EXPECT_EQ(received.starts[0], (std::vector<std::string>{"pellum-app", "https://meet.example/abc"}));
}

}  // namespace
}  // namespace orvane::desktop_shell
