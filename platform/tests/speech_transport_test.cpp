// The speech worker's channel: whole messages either way, the ends of a stream that
// stop a reader, the peer's credentials, and a started child's environment.
#include "orvane/platform/speech_transport.hpp"
#include "orvane/storage/process.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace orvane::platform::speech_transport {
namespace {

// The transport as the programs build it: its workers started through storage.
WorkerTransport& workers() {
  static const auto transport = speech_worker_transport(storage::process::start_worker);
  return *transport;
}

struct Pair {
  int fds[2] = {-1, -1};
  Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
  ~Pair() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  void close(int i) {
    ::close(fds[i]);
    fds[i] = -1;
  }
};

TEST(SpeechTransport, MessagesAndTheEndsOfAStream) {
  {
    Pair p;
    ASSERT_TRUE(send_message(p.fds[0], std::string("\0abc", 4)));
    ASSERT_TRUE(send_message(p.fds[0], ""));
    EXPECT_EQ(receive_message(p.fds[1]), std::string("\0abc", 4));
    EXPECT_EQ(receive_message(p.fds[1]), "");
    p.close(0);
    EXPECT_EQ(receive_message(p.fds[1]).error(), ReceiveFailure::closed);
  }
  struct Case {
    std::string name;
    std::string bytes;
    std::size_t limit;
    ReceiveFailure failure;
  };
  const Case cases[] = {
      {"half a length", std::string("\x05\x00", 2), 100, ReceiveFailure::closed},
      {"a body cut short",
       std::string("\x05\x00\x00\x00"
                   "ab",
                   6),
       100, ReceiveFailure::closed},
      {"over the limit", std::string("\x65\x00\x00\x00", 4), 100, ReceiveFailure::oversized},
      {"a length of 4 GiB - 1", std::string("\xff\xff\xff\xff", 4), max_message_bytes, ReceiveFailure::oversized},
  };
  for (const auto& c : cases) {
    Pair p;
    ASSERT_EQ(::write(p.fds[0], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    p.close(0);
    auto r = receive_message(p.fds[1], c.limit);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.failure) << c.name;
  }
  Pair p;
  p.close(1);
  EXPECT_FALSE(send_message(p.fds[0], "x")) << "a peer gone is an error, not SIGPIPE";
}

TEST(SpeechTransport, PeerCredentials) {
  Pair p;
  auto peer = peer_credentials(p.fds[0]);
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->uid, ::getuid());
  EXPECT_EQ(peer->pid, ::getpid());
  EXPECT_TRUE(peer_is_trusted(p.fds[0], std::nullopt));
  EXPECT_TRUE(peer_is_trusted(p.fds[0], ::getpid()));
  EXPECT_FALSE(peer_is_trusted(p.fds[0], ::getpid() + 1));
  EXPECT_FALSE(peer_credentials(STDERR_FILENO + 1000)) << "not a socket";
}

TEST(SpeechTransport, APeerOfAnotherUserIsNotTrusted) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can connect as another user";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = "pellum-transport-test-" + std::to_string(::getpid());
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setuid(nobody->pw_uid) != 0) _exit(2);
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), size) != 0) _exit(3);
    char byte;
    (void)!::read(s, &byte, 1);  // until the test closes its end
    _exit(0);
  }
  const int accepted = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  EXPECT_EQ(peer_credentials(accepted)->uid, nobody->pw_uid);
  EXPECT_FALSE(peer_is_trusted(accepted, std::nullopt));
  EXPECT_FALSE(peer_is_trusted(accepted, child));
  ::close(accepted);
  ::close(listener);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The started child has only its socket on descriptor 3, /dev/null as its standard
// streams, no environment and nothing blocked: read from /proc while it sleeps.
TEST(SpeechTransport, AStartedWorkerGetsAClearedStart) {
  const std::string args[] = {"30"};
  ::setenv("PELLUM_TRANSPORT_SECRET", "x", 1);
  sigset_t blocked, before;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &before);
  auto channel = workers().start("/bin/sleep", args);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::unsetenv("PELLUM_TRANSPORT_SECRET");
  ASSERT_TRUE(channel) << channel.error().text();
  const std::filesystem::path proc = "/proc/" + std::to_string(channel->pid());
  // Until the exec has happened; the fork's copy of this program would not tell.
  std::error_code ec;
  for (int i = 0; i < 10'000 && std::filesystem::read_symlink(proc / "exe", ec).filename() != "sleep"; ++i)
    ::usleep(1000);
  ASSERT_EQ(std::filesystem::read_symlink(proc / "exe", ec).filename(), "sleep");
  for (int fd = 0; fd < 3; ++fd)
    EXPECT_EQ(std::filesystem::read_symlink(proc / "fd" / std::to_string(fd), ec), "/dev/null");
  EXPECT_TRUE(std::filesystem::read_symlink(proc / "fd" / "3", ec).string().starts_with("socket:"));
  // The loader opens and closes libraries in the child for a moment after the exec;
  // a descriptor the transport leaked would stay.
  const auto fd_list = [&] {
    std::vector<std::string> fds;
    for (const auto& entry : std::filesystem::directory_iterator(proc / "fd", ec))
      fds.push_back(entry.path().filename());
    std::ranges::sort(fds);
    return fds;
  };
  std::vector<std::string> fds = fd_list();
  for (int i = 0; i < 10'000 && fds.size() != 4; ++i) {
    ::usleep(1000);
    fds = fd_list();
  }
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2", "3"}));
  std::ifstream environ(proc / "environ");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(environ), {}), "");
  std::ifstream status(proc / "status");
  std::string line, sigblk;
  while (std::getline(status, line))
    if (line.starts_with("SigBlk:")) sigblk = line;
  EXPECT_EQ(sigblk, "SigBlk:\t0000000000000000");
  channel->kill();
  channel->wait_exited();
  EXPECT_EQ(channel->reap(), 128 + SIGKILL);
  EXPECT_FALSE(workers().start("relative/program")) << "relative paths are refused";
}

// Nothing is a started worker unless it ran: a program that cannot start, or a
// transport built without a way to start one, is the start's error.
TEST(SpeechTransport, AWorkerThatCannotStartIsAnError) {
  const auto unstarted = speech_worker_transport(nullptr);
  const struct {
    std::string name;
    WorkerTransport& transport;
    std::filesystem::path program;
    std::string text;
  } cases[] = {
      {"a missing program", workers(), "/nonexistent/worker", "the worker could not be started: No such file or directory"},
      {"no starter", *unstarted, "/bin/sleep", "the worker could not be started: no starter was given"},
  };
  for (const auto& c : cases) {
    const auto channel = c.transport.start(c.program);
    ASSERT_FALSE(channel) << c.name;
    EXPECT_EQ(channel.error().text(), c.text) << c.name;
  }
}

}  // namespace
}  // namespace orvane::platform::speech_transport
