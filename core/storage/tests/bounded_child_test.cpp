#include <gtest/gtest.h>

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bounded_child/snapshot.hpp"
#include "orvane/storage/bounded_child.hpp"
#include "process/threads.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using storage::bounded_child::BoundedCommand;
using storage::bounded_child::BoundedOutput;
using storage::bounded_child::ByteSink;
using storage::bounded_child::ByteSource;
using storage::bounded_child::ChildError;
using storage::bounded_child::ChildLimits;
using storage::bounded_child::StdoutPolicy;
using storage::bounded_child::StringSource;
using test_support::ScopedEnv;
using test_support::TempDir;

using Run = std::expected<BoundedOutput, ChildError>;

constexpr ChildLimits roomy{1 << 20, 20s};

Run run(BoundedCommand command, const ChildLimits& limits = roomy, std::uint64_t max_stdout = 1 << 20) {
  return std::move(command).run(nullptr, StdoutPolicy::Capture{max_stdout}, limits, false);
}

BoundedCommand sh(const std::string& script) {
  BoundedCommand command("/bin/sh");
  command.arg("-c").arg(script);
  return command;
}

std::string shown(const Run& r) { return r ? "ran: " + r->stdout_bytes : "error: " + r.error().text(); }

// Gone, or dead and waiting for init (which inherited it) to reap it.
bool process_gone(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    const std::string stat = test_support::read_text("/proc/" + std::to_string(pid) + "/stat");
    const auto state = stat.rfind(") ");
    if (state == std::string::npos || stat[state + 2] == 'Z') return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Every child this process started has been reaped.
bool no_children_left() {
  siginfo_t info{};
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
}

using orvane::test_support::ScopedCwd;
using orvane::test_support::write_script;

// ---- Byte sources and sinks ----------------------------------------------------------

class FailingSource : public ByteSource {
 public:
  std::expected<std::size_t, IoError> read(std::span<char>) override {
    return std::unexpected(IoError(IoErrorKind::Other, "source broke"));
  }
};

struct SinkLog {
  std::string bytes;
  int flushes = 0;
  bool destroyed = false;
};

class RecordingSink : public ByteSink {
 public:
  explicit RecordingSink(std::shared_ptr<SinkLog> log, bool fail = false) : log_(std::move(log)), fail_(fail) {}
  ~RecordingSink() override { log_->destroyed = true; }
  std::expected<void, IoError> write_all(std::string_view bytes) override {
    if (fail_) return std::unexpected(IoError::from_errno(ENOSPC));
    log_->bytes.append(bytes);
    return {};
  }
  std::expected<void, IoError> flush() override {
    ++log_->flushes;
    return {};
  }

 private:
  std::shared_ptr<SinkLog> log_;
  bool fail_;
};

// ---- How a child ends ------------------------------------------------------------------

TEST(BoundedChild, ReportsHowTheChildEnded) {
  struct Case {
    std::string script;
    int status;
    std::optional<int> exit_code, signal;
    std::string out, err;
  };
  const Case cases[] = {
      {"printf 'to out'; printf 'to err' >&2", 0, 0, std::nullopt, "to out", "to err"},
      {"echo failing >&2; exit 3", 3 << 8, 3, std::nullopt, "", "failing\n"},
      {"echo before; kill -TERM $$", SIGTERM, std::nullopt, SIGTERM, "before\n", ""},
      // Standard input is the null device: a reader sees end of file at once.
      {"cat; echo read-nothing", 0, 0, std::nullopt, "read-nothing\n", ""},
  };
  for (const auto& c : cases) {
    auto r = run(sh(c.script));
    ASSERT_TRUE(r) << c.script << ": " << r.error().text();
    EXPECT_EQ(r->status, c.status) << c.script;
    EXPECT_EQ(r->exit_code(), c.exit_code) << c.script;
    EXPECT_EQ(r->signal(), c.signal) << c.script;
    EXPECT_EQ(r->stdout_bytes, c.out) << c.script;
    EXPECT_EQ(r->stderr_bytes, c.err) << c.script;
    EXPECT_FALSE(r->timed_out) << c.script;
  }
  EXPECT_TRUE(no_children_left());
}

TEST(BoundedChild, ArgumentsArriveUnsplitAndUninterpreted) {
  BoundedCommand command("/bin/sh");
  const std::vector<std::string> rest = {"sh", "two words", "$HOME", "*", "", "--", "-rf"};
  command.arg("-c").arg("printf '[%s]' \"$@\"").args(rest);
  EXPECT_EQ(shown(run(std::move(command))), "ran: [two words][$HOME][*][][--][-rf]");
}

TEST(BoundedChild, WorkingDirectoryIsEnteredOrTheStartFails) {
  BoundedCommand inside = sh("pwd");
  inside.working_directory = "/usr";
  EXPECT_EQ(shown(run(std::move(inside))), "ran: /usr\n");

  BoundedCommand missing = sh("pwd");
  missing.working_directory = "/no/such/folder";
  auto r = run(std::move(missing));
  ASSERT_FALSE(r);
  EXPECT_TRUE(is_child_spawn_failure(r.error()));

  BoundedCommand relative = sh("pwd");
  relative.working_directory = "usr";
  EXPECT_FALSE(run(std::move(relative)));
}

TEST(BoundedChild, ChildLeadsItsOwnProcessGroup) {
  auto r = run(sh("echo $$; cut -d' ' -f5 /proc/$$/stat"));
  ASSERT_TRUE(r);
  const auto nl = r->stdout_bytes.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(r->stdout_bytes.substr(0, nl + 1), r->stdout_bytes.substr(nl + 1));
  EXPECT_NE(std::stoi(r->stdout_bytes), ::getpgrp());
}

TEST(BoundedChild, InheritedDescriptorsStayOutUnlessAskedFor) {
  // Opened without close-on-exec on purpose: the run itself must keep it from the child.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  const std::string script =
      "for fd in 0 1 2 " + std::to_string(leaked) + "; do [ -e /proc/$$/fd/$fd ] && echo $fd; done; true";
  auto closed = run(sh(script));
  BoundedCommand inheriting = sh(script);
  inheriting.close_inherited_descriptors = false;
  auto kept = run(std::move(inheriting));
  ::close(leaked);
  EXPECT_EQ(shown(closed), "ran: 0\n1\n2\n");
  EXPECT_EQ(shown(kept), "ran: 0\n1\n2\n" + std::to_string(leaked) + "\n");
}

TEST(BoundedChild, SignalStateOfTheParentIsNotInherited) {
  // An ignored SIGPIPE would leave a child writing into a closed pipe; a blocked
  // signal would never reach it; a hang-up the parent was started ignoring (`nohup`) is
  // no choice of the child's.
  struct sigaction ignore{};
  struct sigaction previous{}, previous_hup{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &previous_hup), 0);
  sigset_t usr1, old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);
  BoundedCommand grep("/bin/grep");
  grep.arg("-E").arg("^Sig(Ign|Blk)").arg("/proc/self/status");
  auto r = run(std::move(grep));
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &previous, nullptr);
  ::sigaction(SIGHUP, &previous_hup, nullptr);
  ASSERT_TRUE(r) << r.error().text();
  std::istringstream lines(r->stdout_bytes);
  std::string name, mask;
  while (lines >> name >> mask) {
    const auto bits = std::stoull(mask, nullptr, 16);
    if (name == "SigBlk:") {
      EXPECT_EQ(bits, 0u);
    }
    // Signals 32 and 33 belong to the C library's threads and cannot be set through it:
    // what the environment gave them passes through, every other signal is default.
    if (name == "SigIgn:") {
      EXPECT_EQ(bits & ~((1ull << 31) | (1ull << 32)), 0u) << r->stdout_bytes;
    }
  }
}

TEST(BoundedChild, InterruptingSignalsDoNotBreakTheRun) {
  // A handler installed without SA_RESTART makes reads, waits and polls fail with EINTR.
  struct sigaction on_alarm{};
  struct sigaction previous{};
  on_alarm.sa_handler = [](int) {};
  sigemptyset(&on_alarm.sa_mask);
  ASSERT_EQ(::sigaction(SIGALRM, &on_alarm, &previous), 0);
  itimerval every_ms{{0, 1000}, {0, 1000}};
  ::setitimer(ITIMER_REAL, &every_ms, nullptr);
  auto r = run(sh("sleep 0.3; echo done; echo also >&2"));
  itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &previous, nullptr);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 0);
  EXPECT_EQ(r->stdout_bytes, "done\n");
  EXPECT_EQ(r->stderr_bytes, "also\n");
}

// ---- Wall clock and process group ------------------------------------------------------

TEST(BoundedChild, TimeoutKillsTheWholeGroup) {
  // The grandchild's pid goes to stderr: a timed-out run keeps the stderr tail only.
  auto r = run(sh("sleep 30 & echo $! >&2; echo written; wait"), {64, 300ms});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->status, SIGKILL);
  EXPECT_EQ(r->stdout_bytes, "");
  EXPECT_TRUE(process_gone(std::stoi(r->stderr_bytes)));
  EXPECT_TRUE(no_children_left());
}

TEST(BoundedChild, BudgetsThatRunOutBeforeTheChild) {
  const std::pair<std::string, ChildLimits> cases[] = {
      {"exec >&- 2>&-; sleep 30", {64, 300ms}},  // nothing left to read
      {"sleep 30", {64, 1ns}},                   // passed by the first look
  };
  for (const auto& [script, limits] : cases) {
    auto r = run(sh(script), limits);
    ASSERT_TRUE(r) << script;
    EXPECT_TRUE(r->timed_out) << script;
    EXPECT_EQ(r->status, SIGKILL) << script;
  }
}

TEST(BoundedChild, DescendantsInTheGroupDoNotHoldTheRun) {
  // The background sleep keeps stdout open; the group is killed once the child exits,
  // so the run ends with the child's own status instead of at the wall clock.
  auto r = run(sh("sleep 30 & echo $!; exit 4"));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->exit_code(), 4);
  EXPECT_TRUE(process_gone(std::stoi(r->stdout_bytes)));
}

TEST(BoundedChild, DescendantThatLeftTheGroupRunsIntoTheBudget) {
  TempDir dir;
  const fs::path pid_file = dir / "pid";
  // The child waits until the descendant has left its group, then exits.
  const std::string p = pid_file.string();
  auto r = run(sh("setsid sh -c 'echo $$ > " + p + "; exec sleep 30' & while [ ! -s " + p +
                  " ]; do sleep 0.01; done; exit 0"),
               {64, 500ms});
  const pid_t escaped = std::stoi(test_support::read_text(pid_file));
  ::kill(escaped, SIGKILL);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->exit_code(), 0);  // the child itself had exited
}

// A clipboard tool forks a server that must outlive it: in a session of its own, with
// output on the null device, the run ends with the tool's status and the server lives.
TEST(BoundedChild, OwnSessionLeavesWhatTheChildStartedBehind) {
  TempDir dir;
  const std::string p = (dir / "pid").string();
  auto command = sh("sleep 30 & echo $! > " + p + "; echo lost; exit 3");
  command.own_session = true;
  auto r = std::move(command).run(std::make_unique<StringSource>("in"), StdoutPolicy::Capture{64}, roomy, true);
  const pid_t server = std::stoi(test_support::read_text(p));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->exit_code(), 3);
  EXPECT_EQ(r->stdout_bytes, "");
  EXPECT_EQ(::kill(server, 0), 0);
  EXPECT_EQ(::getsid(server), r->pid);
  EXPECT_NE(::getsid(server), ::getsid(0));
  ::kill(server, SIGKILL);
  EXPECT_TRUE(process_gone(server));

  // A time-out still ends the whole group.
  auto stuck = sh("sleep 30 & echo $! > " + p + "; wait");
  stuck.own_session = true;
  auto t = run(std::move(stuck), {64, 300ms});
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_TRUE(t->timed_out);
  EXPECT_TRUE(process_gone(std::stoi(test_support::read_text(p))));
}

// ---- Output budgets ---------------------------------------------------------------------

TEST(BoundedChild, StdoutBudget) {
  struct Case {
    std::string script;
    std::uint64_t budget;
    std::string want;
  };
  const std::string over = "error: child stdout resource budget exceeded";
  const Case cases[] = {
      {"printf 1234567890", 10, "ran: 1234567890"},
      {"printf 1234567890", 0, over},
      // Killed at once: waiting for the sleep would end the run as timed out instead.
      {"printf 12345678901; sleep 30", 10, over},
      {"yes", 65536, over},
      {"exec yes", 0, over},
  };
  for (const auto& c : cases) {
    auto r = run(sh(c.script), {64, 20s}, c.budget);
    EXPECT_EQ(shown(r), c.want) << c.script;
    if (!r) {
      EXPECT_EQ(r.error().kind(), IoErrorKind::Other);
    }
  }
  EXPECT_TRUE(no_children_left());
}

TEST(BoundedChild, StderrKeepsItsTail) {
  struct Case {
    std::string script;
    std::uint64_t tail;
    std::string want;
  };
  const Case cases[] = {
      {"printf 1234567890 >&2", 0, ""},
      {"printf 1234567890 >&2", 4, "7890"},
      {"printf 1234567890 >&2", 10, "1234567890"},
      {"head -c 300000 /dev/zero >&2; printf end >&2", 3, "end"},
  };
  for (const auto& c : cases) {
    auto r = run(sh(c.script), {c.tail, 20s});
    ASSERT_TRUE(r) << c.script;
    EXPECT_EQ(r->stderr_bytes, c.want) << c.script;
  }
  // A flood on stderr costs no memory beyond the tail; only the wall clock ends it.
  auto flood = run(sh("exec yes 'last line' >&2"), {10, 300ms});
  ASSERT_TRUE(flood);
  EXPECT_TRUE(flood->timed_out);
  EXPECT_EQ(flood->stderr_bytes.size(), 10u);
}

TEST(BoundedChild, StreamedStdoutGoesToTheSink) {
  struct Case {
    std::string script;
    std::uint64_t budget;
    bool failing_sink;
    std::string want;
    std::string in_sink;
  };
  const Case cases[] = {
      {"printf 'pcm bytes'", 9, false, "ran: ", "pcm bytes"},
      {"head -c 600000 /dev/zero", 600000, false, "ran: ", std::string(600000, '\0')},
      {"printf 'pcm bytes!'; sleep 30", 9, false, "error: private audio output resource budget exceeded", ""},
      {"printf 'pcm bytes'", 9, true, "error: No space left on device (os error 28)", ""},
  };
  for (const auto& c : cases) {
    auto log = std::make_shared<SinkLog>();
    auto r =
        sh(c.script).run(nullptr, StdoutPolicy::Stream{std::make_unique<RecordingSink>(log, c.failing_sink), c.budget},
                         {64, 20s}, false);
    EXPECT_EQ(shown(r), c.want) << c.script;
    EXPECT_EQ(log->bytes, c.in_sink) << c.script;
    EXPECT_EQ(log->flushes, r ? 1 : 0) << c.script;
    EXPECT_TRUE(log->destroyed) << c.script;
  }
}

// A sink that blocks until released, so its pump cannot notice the cancel flag.
class StuckSink : public ByteSink {
 public:
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
  };
  explicit StuckSink(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  std::expected<void, IoError> write_all(std::string_view) override {
    std::unique_lock lock(gate_->mutex);
    gate_->opened.wait(lock, [&] { return gate_->open; });
    return {};
  }
  std::expected<void, IoError> flush() override { return {}; }

 private:
  std::shared_ptr<Gate> gate_;
};

TEST(BoundedChild, StuckPumpIsLeftBehindAfterTheCleanupDeadline) {
  auto gate = std::make_shared<StuckSink::Gate>();
  auto r = sh("echo audio; sleep 30")
               .run(nullptr, StdoutPolicy::Stream{std::make_unique<StuckSink>(gate), 1 << 20}, {64, 100ms}, false);
  {
    std::lock_guard lock(gate->mutex);
    gate->open = true;
  }
  gate->opened.notify_all();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->status, SIGKILL);
  EXPECT_TRUE(no_children_left());
}

// ---- Standard input ---------------------------------------------------------------------

TEST(BoundedChild, StdinSource) {
  struct Case {
    std::string script;
    std::unique_ptr<ByteSource> source;
    bool tolerate;
    std::string want;
    IoErrorKind kind = IoErrorKind::Other;
  };
  const std::string big(8 << 20, 'x');
  Case cases[] = {
      {"cat", std::make_unique<StringSource>("fed through stdin"), false, "ran: fed through stdin"},
      {"wc -c", std::make_unique<StringSource>(big), false, "ran: " + std::to_string(big.size()) + "\n"},
      {"head -c 1 >/dev/null; echo read-one", std::make_unique<StringSource>(big), true, "ran: read-one\n"},
      {"head -c 1 >/dev/null", std::make_unique<StringSource>(big), false, "error: Broken pipe (os error 32)",
       IoErrorKind::BrokenPipe},
      {"cat >/dev/null; sleep 30", std::make_unique<FailingSource>(), true, "error: source broke"},
  };
  for (auto& c : cases) {
    auto r = sh(c.script).run(std::move(c.source), StdoutPolicy::Capture{1 << 20}, {64, 20s}, c.tolerate);
    EXPECT_EQ(shown(r), c.want) << c.script;
    if (!r) {
      EXPECT_EQ(r.error().kind(), c.kind) << c.script;
      EXPECT_FALSE(storage::bounded_child::is_child_spawn_failure(r.error())) << c.script;
    }
  }
  EXPECT_TRUE(no_children_left());
}

// ---- Refusals and start failures --------------------------------------------------------

TEST(BoundedChild, RefusesBeforeAnythingStarts) {
  TempDir dir;
  const std::string marker = (dir / "started").string();
  struct Case {
    std::function<void(BoundedCommand&)> spoil;
    std::string text;
  };
  const Case cases[] = {
      {[](BoundedCommand& c) { c.arg(std::string("a\0b", 3)); }, "child argument contains an interior NUL byte"},
      {[](BoundedCommand& c) { c.env("BAD=NAME", "v"); }, "child environment key contains '='"},
      {[](BoundedCommand& c) { c.env("NAME", std::string("v\0w", 3)); },
       "child environment entry contains an interior NUL byte"},
      {[](BoundedCommand& c) { c.env(std::string("N\0M", 3), "v"); },
       "child environment entry contains an interior NUL byte"},
      {[](BoundedCommand& c) { c.env_clear().env("PATH", std::string("/bin\0", 5)); },
       "child executable path contains an interior NUL byte"},
  };
  for (const auto& c : cases) {
    BoundedCommand command("touch");
    command.arg(marker);
    c.spoil(command);
    auto r = run(std::move(command));
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.text);
    EXPECT_EQ(r.error().kind(), IoErrorKind::InvalidInput) << c.text;
    EXPECT_TRUE(storage::bounded_child::is_child_spawn_failure(r.error())) << c.text;
  }
  auto nul_program = run(BoundedCommand(std::string("/bin/s\0h", 8)));
  ASSERT_FALSE(nul_program);
  EXPECT_EQ(nul_program.error().text(), "child executable path contains an interior NUL byte");

  auto zero = run(sh("touch " + marker), {64, 0ns});
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().text(), "child wall-clock budget must be positive");
  EXPECT_EQ(zero.error().kind(), IoErrorKind::InvalidInput);
  EXPECT_FALSE(fs::exists(marker));
}

TEST(BoundedChild, StartFailuresTellMissingFromForbidden) {
  TempDir dir;
  write_script(dir / "not-executable", "true", 0644);
  write_script(dir / "bad-interpreter", "", 0755);
  test_support::write_text(dir / "bad-interpreter", "#!/nonexistent/interpreter\n");
  struct Case {
    fs::path program;
    IoErrorKind kind;
  };
  const Case cases[] = {
      {dir / "missing", IoErrorKind::NotFound},
      {dir / "bad-interpreter", IoErrorKind::NotFound},
      {dir / "not-executable", IoErrorKind::PermissionDenied},
      {dir.path(), IoErrorKind::PermissionDenied},
      {dir / "not-executable" / "below-a-file", IoErrorKind::NotFound},
  };
  for (const auto& c : cases) {
    auto r = run(BoundedCommand(c.program.native()));
    ASSERT_FALSE(r) << c.program;
    EXPECT_EQ(r.error().kind(), c.kind) << c.program << ": " << r.error().text();
    EXPECT_TRUE(storage::bounded_child::is_child_spawn_failure(r.error())) << c.program;
  }
  EXPECT_TRUE(no_children_left());
}

TEST(BoundedChild, ExecutableSearch) {
  TempDir dir;
  write_script(dir / "bin" / "tool", "echo bin");
  write_script(dir / "other" / "tool", "echo other");
  write_script(dir / "tool", "echo cwd");
  write_script(dir / "rel" / "tool", "echo rel");
  write_script(dir / "noexec" / "tool", "echo noexec", 0644);
  test_support::write_text(dir / "afile", "");
  const std::string d = dir.path().string();
  ScopedCwd cwd(dir.path());
  ScopedEnv parent_path("PATH", d + "/bin:/usr/bin:/bin");

  struct Case {
    std::string label;
    std::string program;
    std::function<void(BoundedCommand&)> setup;
    std::string want;
  };
  const auto path = [](std::string value) { return [value](BoundedCommand& c) { c.env("PATH", value); }; };
  const Case cases[] = {
      {"inherited PATH", "tool", [](BoundedCommand&) {}, "ran: bin\n"},
      {"child's PATH wins", "tool", path(d + "/other"), "ran: other\n"},
      {"cleared: only the child's PATH counts", "tool", [](BoundedCommand& c) { c.env_clear(); },
       "error: No such file or directory (os error 2)"},
      {"cleared: the standard path", "sh", [](BoundedCommand& c) { c.env_clear().arg("-c").arg("echo std"); },
       "ran: std\n"},
      {"empty entry is the working directory", "tool", path(":/nonexistent"), "ran: cwd\n"},
      {"relative entry", "tool", path("rel"), "ran: rel\n"},
      {"relative program", "./tool", [](BoundedCommand&) {}, "ran: cwd\n"},
      {"EACCES then ENOENT", "tool", path(d + "/noexec:" + d + "/missing"), "error: Permission denied (os error 13)"},
      {"EACCES then a good one", "tool", path(d + "/noexec:" + d + "/other"), "ran: other\n"},
      {"ENOTDIR goes on", "tool", path(d + "/afile:" + d + "/other"), "ran: other\n"},
  };
  for (const auto& c : cases) {
    BoundedCommand command(c.program);
    c.setup(command);
    EXPECT_EQ(shown(run(std::move(command))), c.want) << c.label;
  }
}

TEST(BoundedChild, Environment) {
  ScopedEnv inherited("PELLUM_TEST_INHERITED", "from parent");
  ScopedEnv replaced("PELLUM_TEST_REPLACED", "old");
  const std::string show =
      "printf '%s|%s|%s' \"$PELLUM_TEST_INHERITED\" \"$PELLUM_TEST_REPLACED\" \"$PELLUM_TEST_ADDED\"";

  BoundedCommand on_top = sh(show);
  on_top.env("PELLUM_TEST_REPLACED", "new").env("PELLUM_TEST_ADDED", "added");
  EXPECT_EQ(shown(run(std::move(on_top))), "ran: from parent|new|added");

  BoundedCommand cleared = sh(show);
  cleared.env("PELLUM_TEST_ADDED", "dropped").env_clear().env("PELLUM_TEST_REPLACED", "only");
  EXPECT_EQ(shown(run(std::move(cleared))), "ran: |only|");

  BoundedCommand listed("/usr/bin/env");
  listed.env_clear().env("B", "2").env("A", "1").env("a", "3");
  EXPECT_EQ(shown(run(std::move(listed))), "ran: A=1\nB=2\na=3\n");
}

// ---- Pumps that cannot start --------------------------------------------------------------

TEST(BoundedChild, PumpThatCannotStartStillEndsWithTheChildReaped) {
  for (std::string_view point : {"bounded_child: start stdout pump", "bounded_child: start stderr pump"}) {
    storage::process::seam::ScopedHook hook([point](std::string_view reached) {
      if (reached == point) throw std::system_error(EAGAIN, std::generic_category());
    });
    auto r = run(sh("sleep 30"));
    ASSERT_FALSE(r) << point;
    EXPECT_EQ(r.error().kind(), IoErrorKind::WouldBlock) << point;
    EXPECT_FALSE(storage::bounded_child::is_child_spawn_failure(r.error())) << point;
    EXPECT_TRUE(no_children_left()) << point;
  }
}

// ---- Errors -----------------------------------------------------------------------------

TEST(BoundedChildErrors, ContextKeepsKindAndSpawnFailure) {
  const ChildError plain = IoError(IoErrorKind::Other, "child stdout resource budget exceeded");
  const ChildError spawn(storage::bounded_child::ChildSpawnFailure{IoError::from_errno(ENOENT), std::nullopt});

  const auto plain_more = storage::bounded_child::with_context(plain, "while probing");
  EXPECT_EQ(plain_more.text(), "child stdout resource budget exceeded; while probing");
  EXPECT_EQ(plain_more.kind(), IoErrorKind::Other);
  EXPECT_FALSE(storage::bounded_child::is_child_spawn_failure(plain_more));

  EXPECT_EQ(spawn.text(), "No such file or directory (os error 2)");
  const auto spawn_more = storage::bounded_child::with_context(storage::bounded_child::with_context(spawn, "qmd"), "search");
  EXPECT_EQ(spawn_more.text(), "No such file or directory (os error 2); qmd; search");
  EXPECT_EQ(spawn_more.kind(), IoErrorKind::NotFound);
  EXPECT_EQ(spawn_more.cause().os_code(), ENOENT);
  ASSERT_TRUE(storage::bounded_child::is_child_spawn_failure(spawn_more));
  EXPECT_EQ(spawn_more.spawn_failure()->debug_text(),
            "ChildSpawnFailure { source: \"No such file or directory (os error 2); qmd\", context: Some(\"search\") }");
  EXPECT_EQ(spawn.spawn_failure()->debug_text(),
            "ChildSpawnFailure { source: \"No such file or directory (os error 2)\", context: None }");
}

// ---- Worker snapshots ---------------------------------------------------------------------

// An ELF shell: a snapshot runs through /proc/self/fd/N, which a script's interpreter
// could not open again once exec closed the descriptor.
fs::path shell_binary() { return fs::canonical("/bin/sh"); }

storage::bounded_child::BoundWorkerExecutable must_bind(const fs::path& path) {
  auto snapshot = storage::bounded_child::bind_worker_executable(path);
  if (!snapshot) throw std::runtime_error(snapshot.error().text());
  return std::move(*snapshot);
}

Run run_worker(const storage::bounded_child::BoundWorkerExecutable& snapshot, const std::string& script) {
  auto command = BoundedCommand::for_bound_worker(snapshot);
  if (!command) return std::unexpected(command.error());
  command->arg("-c").arg(script);
  return run(std::move(*command));
}

TEST(WorkerSnapshot, RunsTheFileAsItWasWhenBound) {
  TempDir dir;
  const fs::path copy = dir / "worker";
  fs::copy_file(shell_binary(), copy);
  auto snapshot = must_bind(copy);
  EXPECT_EQ(snapshot.length(), fs::file_size(copy));
  EXPECT_EQ(snapshot.path(), "/proc/self/fd/" + std::to_string(snapshot.fd()));
  EXPECT_EQ(::fcntl(snapshot.fd(), F_GETFD), FD_CLOEXEC);
  // The source may change or go; the snapshot is what runs.
  test_support::write_text(copy, "#!/bin/sh\necho replaced\n");
  fs::remove(copy);
  EXPECT_EQ(shown(run_worker(snapshot, "echo from snapshot")), "ran: from snapshot\n");
  EXPECT_TRUE(snapshot.verify());
  // Sealed: not even root can write it.
  const int writer = ::open(snapshot.path().c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  EXPECT_EQ(::write(writer, "x", 1), -1);
  EXPECT_EQ(errno, EPERM);
  ::close(writer);
}

TEST(WorkerSnapshot, BindRefusals) {
  TempDir dir;
  write_script(dir / "plain", "true", 0644);
  fs::create_symlink(shell_binary(), dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0700), 0);
  struct Case {
    fs::path path;
    std::string text;
  };
  const Case cases[] = {
      {"", "bound worker executable path must be absolute"},
      {"bin/sh", "bound worker executable path must be absolute"},
      {dir / "plain", "bound worker executable was not executable"},
      {dir.path(), "bound worker executable was not a regular file"},
      {dir / "fifo", "bound worker executable was not a regular file"},
      {dir / "link", "Too many levels of symbolic links (os error 40)"},
      {dir / "missing", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto snapshot = storage::bounded_child::bind_worker_executable(c.path);
    ASSERT_FALSE(snapshot) << c.path;
    EXPECT_EQ(snapshot.error().text(), c.text) << c.path;
  }
}

// A 64-bit ELF file that is only its headers, one loaded segment and a dynamic section
// naming `run_path` under `tag`: what the run path reader reads, not something to run.
fs::path elf_with_run_path(const fs::path& path, const std::string& run_path, std::int64_t tag = DT_RUNPATH) {
  constexpr std::uint64_t base = 0x400000, dynamic_at = sizeof(Elf64_Ehdr) + 2 * sizeof(Elf64_Phdr);
  constexpr std::uint64_t strings_at = dynamic_at + 4 * sizeof(Elf64_Dyn);
  const std::string strings = std::string(1, '\0') + run_path + '\0';
  Elf64_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS64;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_EXEC;
  header.e_machine = EM_X86_64;
  header.e_phoff = sizeof(Elf64_Ehdr);
  header.e_phentsize = sizeof(Elf64_Phdr);
  header.e_phnum = 2;
  const Elf64_Phdr load{PT_LOAD, PF_R, 0, base, base, strings_at + strings.size(), strings_at + strings.size(), 0x1000};
  const Elf64_Phdr dynamic{PT_DYNAMIC, PF_R, dynamic_at, base + dynamic_at, base + dynamic_at, 4 * sizeof(Elf64_Dyn),
                           4 * sizeof(Elf64_Dyn), 8};
  Elf64_Dyn entries[4]{};
  entries[0].d_tag = DT_STRTAB, entries[0].d_un.d_ptr = base + strings_at;
  entries[1].d_tag = DT_STRSZ, entries[1].d_un.d_val = strings.size();
  entries[2].d_tag = run_path.empty() ? DT_NULL : tag, entries[2].d_un.d_val = 1;
  std::string file(reinterpret_cast<const char*>(&header), sizeof header);
  file.append(reinterpret_cast<const char*>(&load), sizeof load).append(reinterpret_cast<const char*>(&dynamic), sizeof dynamic);
  file.append(reinterpret_cast<const char*>(entries), sizeof entries).append(strings);
  test_support::write_text(path, file);
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
  return path;
}

// Started as /proc/self/fd/N, a snapshot would read `$ORIGIN` there: its run path is
// resolved where it was bound from and leads the child's library path instead.
TEST(WorkerSnapshot, ItsRunPathIsResolvedWhereItWasBound) {
  TempDir dir;
  const std::string origin = fs::canonical(dir.path()).string();
  struct Case {
    std::string run_path;
    std::int64_t tag;
    std::string library_path;
  } cases[] = {
      {"$ORIGIN/../lib/pellum", DT_RUNPATH, origin + "/../lib/pellum"},
      {"${ORIGIN}/lib:/opt/pellum/lib", DT_RUNPATH, origin + "/lib:/opt/pellum/lib"},
      {"$ORIGIN/a:$ORIGIN/b", DT_RPATH, origin + "/a:" + origin + "/b"},
      {"$LIB/x:relative::/usr/lib/pellum", DT_RUNPATH, "/usr/lib/pellum"},
      {"", DT_RUNPATH, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run_path);
    const auto snapshot = must_bind(elf_with_run_path(dir / "program", c.run_path, c.tag));
    EXPECT_EQ(snapshot.library_path(), c.library_path);
  }
  // A program that is no ELF file has none; one without a run path starts as before.
  EXPECT_EQ(must_bind(write_script(dir / "script", "true")).library_path(), "");
  auto shell = BoundedCommand::for_bound_worker(must_bind(shell_binary()));
  ASSERT_TRUE(shell);
  shell->env_clear().arg("-c").arg("echo \"[${LD_LIBRARY_PATH-unset}]\"");
  EXPECT_EQ(shown(run(std::move(*shell))), "ran: [unset]\n");
}

TEST(WorkerSnapshot, SizeBudget) {
  TempDir dir;
  const fs::path program = write_script(dir / "program", "true");
  const auto size = fs::file_size(program);
  EXPECT_TRUE(storage::bounded_child::bind_worker_executable_within(program, size));
  auto over = storage::bounded_child::bind_worker_executable_within(program, size - 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "worker executable exceeded its immutable snapshot budget");
  EXPECT_EQ(over.error().kind(), IoErrorKind::InvalidData);
}

TEST(WorkerSnapshot, RefusesASwappedOrWritableSnapshot) {
  TempDir dir;
  const std::string changed = "worker executable changed after its authority was bound";
  const std::string mutable_ = "worker executable snapshot was not immutable";
  auto other = must_bind(fs::canonical("/usr/bin/env"));
  const fs::path plain = write_script(dir / "plain", "true", 0500);
  const int plain_fd = ::open(plain.c_str(), O_RDONLY | O_CLOEXEC);

  struct Case {
    std::string label;
    std::function<void(const storage::bounded_child::BoundWorkerExecutable&)> tamper;
    std::string text;
  };
  const Case cases[] = {
      {"another snapshot under its number", [&](const auto& s) { ::dup3(other.fd(), s.fd(), O_CLOEXEC); }, changed},
      {"a plain file under its number", [&](const auto& s) { ::dup3(plain_fd, s.fd(), O_CLOEXEC); }, mutable_},
      {"a write bit", [](const auto& s) { ::fchmod(s.fd(), 0700); }, mutable_},
  };
  for (const auto& c : cases) {
    // Refused by verify, by for_bound_worker, and by a run of a command made before.
    auto snapshot = must_bind(shell_binary());
    auto made_before = BoundedCommand::for_bound_worker(snapshot);
    ASSERT_TRUE(made_before);
    c.tamper(snapshot);
    EXPECT_EQ(snapshot.verify().error().text(), c.text) << c.label;
    EXPECT_EQ(BoundedCommand::for_bound_worker(snapshot).error().text(), c.text) << c.label;
    auto r = run(std::move(*made_before));
    ASSERT_FALSE(r) << c.label;
    EXPECT_EQ(r.error().text(), c.text) << c.label;
    EXPECT_EQ(r.error().kind(), IoErrorKind::PermissionDenied) << c.label;
    EXPECT_TRUE(storage::bounded_child::is_child_spawn_failure(r.error())) << c.label;
  }
  ::close(plain_fd);
}

TEST(WorkerSnapshot, CheckedAgainAfterTheStart) {
  auto snapshot = must_bind(shell_binary());
  auto other = must_bind(fs::canonical("/usr/bin/env"));
  storage::process::seam::ScopedHook hook([&](std::string_view point) {
    if (point == "bounded_child: spawned") ::dup3(other.fd(), snapshot.fd(), O_CLOEXEC);
  });
  auto r = run_worker(snapshot, "sleep 30");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "worker executable changed after its authority was bound");
  EXPECT_TRUE(storage::bounded_child::is_child_spawn_failure(r.error()));
  EXPECT_TRUE(no_children_left());
}

TEST(WorkerSnapshot, VerifiesFromManyThreadsAtOnce) {
  auto snapshot = must_bind(shell_binary());
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i)
        if (!snapshot.verify()) ++failures;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(WorkerSnapshot, CurrentProgram) {
  auto snapshot = storage::bounded_child::bind_current_worker_executable();
  ASSERT_TRUE(snapshot) << snapshot.error().text();
  auto command = BoundedCommand::for_bound_worker(*snapshot);
  ASSERT_TRUE(command);
  command->arg("--gtest_list_tests").arg("--gtest_filter=WorkerSnapshot.CurrentProgram");
  auto r = run(std::move(*command));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 0);
  EXPECT_NE(r->stdout_bytes.find("CurrentProgram"), std::string::npos) << r->stdout_bytes;
}

}  // namespace
}  // namespace orvane
