// Kept children: what each stream is, where the child runs, that it leads a group of
// its own with a clean signal state and none of our descriptors but one handed to it,
// that a program that cannot start is the error of its exec, and the child on a
// terminal of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "orvane/storage/process.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane {
namespace {

namespace sp = storage::process;

std::string read_all(int fd) {
  std::string out;
  char buffer[512];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

TEST(SpawnKept, StreamsDirectoryGroupSignalsAndDescriptors) {
  test_support::TempDir dir;
  // Ignored here: the child must still start with every signal at its default.
  struct sigaction ignore{}, before{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGTERM, &ignore, &before);
  const int ours = ::open("/dev/null", O_RDONLY);  // not close-on-exec: still not the child's
  const std::string script =
      "read line; echo \"in:$line pwd:$(pwd) mark:$MARK\"; echo oops >&2;"
      "echo \"group:$(cut -d' ' -f5 /proc/$$/stat) ignored:$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status)\";"
      "ls /proc/$$/fd | tr '\\n' ' '";
  auto child = sp::spawn_kept({"/bin/sh", "-c", script}, {"MARK=given"}, dir.path(), {true, true, true});
  ::sigaction(SIGTERM, &before, nullptr);
  ::close(ours);
  ASSERT_TRUE(child) << child.error().text();
  ASSERT_EQ(::write(child->in.get(), "hello\n", 6), 6);
  child->in = base::util::UniqueFd();
  const std::string out = read_all(child->out.get());
  EXPECT_EQ(read_all(child->err.get()), "oops\n");
  EXPECT_EQ(reap(child->pid), 0);
  EXPECT_NE(out.find("in:hello pwd:" + dir.path().string() + " mark:given\n"), std::string::npos) << out;
  EXPECT_NE(out.find("group:" + std::to_string(child->pid) + " ignored:"), std::string::npos) << out;
  // The standard signals only: the C library keeps two real-time signals of its own,
  // which a parent may hand down ignored and no sigaction of ours can change.
  const auto ignored_at = out.find("ignored:");
  ASSERT_NE(ignored_at, std::string::npos) << out;
  const std::uint64_t ignored = std::stoull(out.substr(ignored_at + 8, 16), nullptr, 16);
  EXPECT_EQ(ignored & 0x7fffffffULL, 0u) << out;
  EXPECT_NE(out.find("\n0 1 2 "), std::string::npos) << out;
  EXPECT_EQ(out.find(" 3 "), std::string::npos) << "only the three streams: " << out;

  // Streams not asked for are the null device: nothing to read, writes go nowhere.
  auto quiet = sp::spawn_kept({"/bin/sh", "-c", "cat; echo gone >&2"}, {}, {}, {});
  ASSERT_TRUE(quiet);
  EXPECT_LT(quiet->in.get(), 0);
  EXPECT_LT(quiet->out.get(), 0);
  EXPECT_EQ(reap(quiet->pid), 0);
}

TEST(SpawnKept, AProgramThatCannotStartIsItsExecError) {
  test_support::TempDir dir;
  const auto plain = dir / "plain";
  test_support::write_text(plain, "not a program");
  const struct {
    std::vector<std::string> argv;
    std::filesystem::path cwd;
    IoErrorKind kind;
  } cases[] = {
      {{(dir / "absent").string()}, {}, IoErrorKind::NotFound},
      {{plain.string()}, {}, IoErrorKind::PermissionDenied},
      {{"/bin/true"}, dir / "no-such-folder", IoErrorKind::NotFound},
      {{}, {}, IoErrorKind::InvalidInput},
  };
  for (const auto& c : cases) {
    const auto child = sp::spawn_kept(c.argv, {}, c.cwd, {true, true, true});
    ASSERT_FALSE(child) << (c.argv.empty() ? "" : c.argv[0]);
    EXPECT_EQ(child.error().kind(), c.kind) << child.error().text();
  }
  // No child is left behind by a failed start.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

// One end of a socket pair, handed to the child; the other end stays here, non-blocking,
// so a copy of the child's end left open here reads as "would block", not end-of-file.
struct HandedPair {
  base::util::UniqueFd ours;
  base::util::UniqueFd theirs;
  HandedPair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds), 0);
    ours = base::util::UniqueFd(fds[0]);
    theirs = base::util::UniqueFd(fds[1]);
  }
  // Moves the child's end to the lowest free number from `at` up.
  void move_theirs(int at) { theirs = base::util::UniqueFd(::fcntl(theirs.get(), F_DUPFD_CLOEXEC, at)); }
  // What the child wrote, then whether every copy of its end is closed.
  std::pair<std::string, bool> drain() const {
    std::string got;
    char buffer[256];
    for (;;) {
      const ssize_t n = ::read(ours.get(), buffer, sizeof buffer);
      if (n > 0) {
        got.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return {got, n == 0};
    }
  }
};

// The lowest free descriptor number now.
int lowest_free() {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(fd);
  return fd;
}

TEST(SpawnKept, AHandedDescriptorIsTheChildsAtItsNumberAlone) {
  // Where the child's end starts: far from its number, or on it already (where dup2
  // would leave it close-on-exec).
  for (const bool on_its_number : {false, true}) {
    HandedPair pair;
    pair.move_theirs(on_its_number ? 7 : 20);
    const int as = on_its_number ? pair.theirs.get() : 3;
    ASSERT_LT(as, 10) << "the shell below redirects single digits";
    const std::string script = "echo hello >&" + std::to_string(as) + "; ls /proc/$$/fd";
    auto child = sp::spawn_kept({"/bin/sh", "-c", script}, {}, {}, {.out = true}, {std::move(pair.theirs), as});
    ASSERT_TRUE(child) << child.error().text();
    const std::string listed = read_all(child->out.get());
    EXPECT_EQ(reap(child->pid), 0);
    EXPECT_EQ(listed, "0\n1\n2\n" + std::to_string(as) + "\n") << "on its number: " << on_its_number;
    EXPECT_EQ(pair.drain(), std::pair(std::string("hello\n"), true)) << "our copy of the child's end is closed";
  }

  // A start that fails is still its exec's error, with the number handed on the spot
  // the error report would take; a handed number among the streams is refused. Ours
  // closes either way.
  const struct {
    std::string name;
    std::vector<std::string> argv;
    int as;  // -1: the number the error report would take
    IoErrorKind kind;
  } cases[] = {
      {"a missing program", {"/nonexistent/worker"}, 3, IoErrorKind::NotFound},
      {"a missing program, its number on the report's", {"/nonexistent/worker"}, -1, IoErrorKind::NotFound},
      {"a number among the streams", {"/bin/true"}, 2, IoErrorKind::InvalidInput},
  };
  for (const auto& c : cases) {
    HandedPair pair;
    pair.move_theirs(20);
    // The spawn opens the null device, then the report pipe's read and write ends.
    int as = c.as;
    if (as < 0) {
      std::vector<base::util::UniqueFd> probe;
      for (int i = 0; i < 2; ++i) probe.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
      as = lowest_free();
      probe.clear();
    }
    const auto child = sp::spawn_kept(c.argv, {}, {}, {}, {std::move(pair.theirs), as});
    ASSERT_FALSE(child) << c.name;
    EXPECT_EQ(child.error().kind(), c.kind) << c.name << ": " << child.error().text();
    EXPECT_EQ(pair.drain(), std::pair(std::string(), true)) << c.name;
  }
  const auto unhanded = sp::spawn_kept({"/bin/true"}, {}, {}, {}, {base::util::UniqueFd(), 3});
  ASSERT_FALSE(unhanded);
  EXPECT_EQ(unhanded.error().kind(), IoErrorKind::InvalidInput);
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "no child is left behind by a failed start";
}

TEST(SpawnKept, OnATerminalOfItsOwnTheChildLeadsASessionWithItsSize) {
  auto pty = sp::open_pty(24, 100);
  ASSERT_TRUE(pty) << pty.error().text();
  auto pid = sp::spawn_on_pty({"/bin/sh", "-c", "tty; stty size; echo \"leader:$(cut -d' ' -f6 /proc/$$/stat)\""},
                              {"PATH=/usr/bin:/bin"}, {}, *pty);
  ASSERT_TRUE(pid) << pid.error().text();
  EXPECT_LT(pty->terminal.get(), 0) << "our copy of the terminal side is closed";
  std::string out;
  char buffer[256];
  // The master reads EIO once the terminal side has no holder left.
  for (ssize_t n; (n = ::read(pty->master.get(), buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  EXPECT_EQ(reap(*pid), 0);
  EXPECT_NE(out.find("/dev/pts/"), std::string::npos) << out;
  EXPECT_NE(out.find("24 100"), std::string::npos) << out;
  EXPECT_NE(out.find("leader:" + std::to_string(*pid)), std::string::npos) << out;
}

}  // namespace
}  // namespace orvane
