#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/core.h>

#include <algorithm>
#include <barrier>
#include <fcntl.h>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvane/storage/pid.hpp"
#include "pid/internal.hpp"
#include "orvane/test_support/data_dir.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/processes.hpp"

namespace {

namespace fs = std::filesystem;
namespace pid = orvane::storage::pid;
using orvane::IoErrorKind;
using orvane::PidError;
using orvane::storage::PidGuard;
using orvane::test_support::ChildProcess;
using orvane::test_support::LockHolder;
using orvane::test_support::PellumNamedSleep;
using orvane::test_support::dead_pid;
using orvane::test_support::read_text;
using orvane::test_support::sleep_argv;
using orvane::test_support::write_text;

using orvane::test_support::inode_of;
using orvane::test_support::mode_of;
using orvane::test_support::own_pid;

// "ok", or the error's text.
template <class T>
std::string outcome(const std::expected<T, PidError>& result) {
  return result ? "ok" : result.error().text();
}

std::string refused_by(std::uint32_t pid) { return fmt::format("already recording (PID: {})", pid); }

class PidFiles : public orvane::test_support::DataDirTest {};

enum class Variant { Guard, Momentary, Recording };

const char* name_of(Variant v) {
  return v == Variant::Guard ? "guard" : v == Variant::Momentary ? "momentary" : "recording";
}

// Claims `recording.pid` with one of the three claims; a guard is kept in `held`.
std::expected<void, PidError> claim(Variant variant, const fs::path& path, std::optional<PidGuard>& held) {
  switch (variant) {
    case Variant::Guard: {
      auto guard = pid::create_pid_guard(path);
      if (!guard) return std::unexpected(guard.error());
      held.emplace(std::move(*guard));
      return {};
    }
    case Variant::Momentary:
      return pid::create_pid_file(path);
    case Variant::Recording:
      return pid::create();
  }
  return {};
}

constexpr Variant all_variants[] = {Variant::Guard, Variant::Momentary, Variant::Recording};

TEST(PidText, ReadersAcceptMoreThanWritersProduce) {
  using Kind = pid::detail::PidText::Kind;
  struct Case {
    std::string text;
    Kind kind;
    std::uint32_t pid;
  };
  const Case cases[] = {
      {"4711", Kind::Number, 4711},
      {" +123\n", Kind::Number, 123},
      {"007", Kind::Number, 7},
      {"\u00a0 42\u2003\r\n", Kind::Number, 42},  // Unicode white space trims too
      {"4294967295", Kind::Number, 4294967295u},
      {"", Kind::Empty, 0},
      {" \t\n", Kind::Empty, 0},
      {"4294967296", Kind::NotANumber, 0},
      {"-5", Kind::NotANumber, 0},
      {"+", Kind::NotANumber, 0},
      {"-", Kind::NotANumber, 0},
      {"++1", Kind::NotANumber, 0},
      {"12 3", Kind::NotANumber, 0},
      {"12abc", Kind::NotANumber, 0},
      {"0x10", Kind::NotANumber, 0},
  };
  for (const auto& c : cases) {
    const auto parsed = pid::detail::classify_pid_text(c.text);
    EXPECT_EQ(parsed.kind, c.kind) << '"' << c.text << '"';
    EXPECT_EQ(parsed.pid, c.pid) << '"' << c.text << '"';
  }
}

TEST_F(PidFiles, ClaimCreatesPrivateDirectoriesAndWritesBareDigits) {
  ::umask(022);
  const fs::path path = data_ / "nested" / "dictation.pid";
  ASSERT_EQ(outcome(pid::create_pid_file(path)), "ok");
  EXPECT_EQ(read_text(path), std::to_string(::getpid()));
  EXPECT_EQ(mode_of(data_), 0700u);
  EXPECT_EQ(mode_of(data_ / "nested"), 0700u);
  EXPECT_EQ(mode_of(path), 0600u);
}

TEST_F(PidFiles, GuardRefusesEveryOtherClaimUntilDropped) {
  const fs::path path = file("copilot.pid");
  {
    auto guard = pid::create_pid_guard(path);
    ASSERT_TRUE(guard) << guard.error().text();
    EXPECT_EQ(guard->path(), path);
    // The lock refuses before the file is even read; the content stays ours.
    EXPECT_EQ(outcome(pid::create_pid_guard(path)), refused_by(own_pid()));
    EXPECT_EQ(outcome(pid::create_pid_file(path)), refused_by(own_pid()));
    EXPECT_EQ(read_text(path), std::to_string(::getpid()));

    PidGuard moved = std::move(*guard);
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(path));
  auto again = pid::create_pid_guard(path);
  EXPECT_TRUE(again) << again.error().text();
}

TEST_F(PidFiles, StaleOrEmptyContentIsTakenOverInPlace) {
  const fs::path path = file("recording.pid");
  // Ids no process can have count as not running: 0, 1 (init), and beyond pid_max,
  // including values that would turn negative as a pid_t.
  const std::string contents[] = {std::to_string(dead_pid()), "0", "", " \n\t", "1", "2147483648", "4294967295"};
  for (Variant variant : all_variants) {
    for (const auto& content : contents) {
      SCOPED_TRACE(fmt::format("{} claim over \"{}\"", name_of(variant), content));
      put(path, content);
      const ino_t before = inode_of(path);
      std::optional<PidGuard> held;
      ASSERT_EQ(outcome(claim(variant, path, held)), "ok");
      EXPECT_EQ(read_text(path), std::to_string(::getpid()));
      EXPECT_EQ(inode_of(path), before);
      held.reset();
      fs::remove(path);
    }
  }
}

// Whoever holds the lock owns the file, whatever it says; nobody else does, whatever
// process its pid names now.
TEST_F(PidFiles, OnlyTheHolderOfTheLockRefusesAClaim) {
  PellumNamedSleep pellum_program;
  ChildProcess pellum(pellum_program.argv());
  ChildProcess unrelated(sleep_argv());
  const fs::path path = file("recording.pid");
  struct Case {
    std::string owner;
    std::optional<std::uint32_t> by_hand;  // a pid written without a lock
    std::optional<std::string> held;       // what another process holding the lock wrote
  };
  const std::vector<Case> cases = {
      {"an unrelated process, unlocked", unrelated.pid(), std::nullopt},
      {"a pellum process, unlocked", pellum.pid(), std::nullopt},
      // What a killed run of this program left when this one was handed its pid.
      {"this process, without its claim", own_pid(), std::nullopt},
      {"another process holding it with its pid in it", std::nullopt, std::string()},
      {"another process holding it with no pid in it", std::nullopt, ""},
      {"another process holding it with text that is no pid", std::nullopt, "abc"},
  };
  for (const auto& c : cases) {
    for (Variant variant : all_variants) {
      SCOPED_TRACE(fmt::format("{} claim, owner: {}", name_of(variant), c.owner));
      std::optional<LockHolder> holder;
      if (c.by_hand) put(path, std::to_string(*c.by_hand));
      const bool own_pid_in_it = c.held && c.owner.ends_with("its pid in it");
      if (c.held) holder.emplace(path, own_pid_in_it ? std::nullopt : c.held);
      const std::string before = read_text(path);
      std::optional<PidGuard> held;
      const std::string expected = !holder ? "ok" : refused_by(own_pid_in_it ? holder->pid() : 0);
      EXPECT_EQ(outcome(claim(variant, path, held)), expected);
      EXPECT_EQ(read_text(path), holder ? before : std::to_string(own_pid()));
      held.reset();
      holder.reset();
      (void)pid::remove_pid_file(path);
      fs::remove(path);
    }
  }
}

// What stands at a pid file's name that is no file was never a claim: it goes aside,
// kept as it was, and both the reader and the claim go on. A link is never followed.
TEST_F(PidFiles, WhatIsNoFileAtTheNameIsSetAsideAndTheNameTaken) {
  const fs::path target = tmp_ / "elsewhere.txt";
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> lay;
  };
  const std::vector<Case> cases = {
      {"a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }},
      {"a link", [&](const fs::path& p) { fs::create_symlink(target, p); }},
      {"a dangling link", [&](const fs::path& p) { fs::create_symlink(tmp_ / "nowhere", p); }},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    for (bool claim_it : {false, true}) {
      SCOPED_TRACE(fmt::format("{}, {}", c.name, claim_it ? "claimed" : "read"));
      write_text(target, "keep me");
      const fs::path path = file("voice.pid");
      c.lay(path);
      if (claim_it) {
        EXPECT_EQ(outcome(pid::create_pid_file(path)), "ok");
        EXPECT_EQ(read_text(path), std::to_string(own_pid()));
        EXPECT_EQ(outcome(pid::remove_pid_file(path)), "ok");
      } else {
        EXPECT_EQ(pid::holder(path), std::nullopt);
      }
      EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
      EXPECT_EQ(read_text(target), "keep me");
      int kept = 0;
      for (const auto& entry : fs::directory_iterator(data_))
        if (entry.path().filename().string().starts_with("voice.pid.broken-")) {
          ++kept;
          fs::remove_all(entry.path());
        }
      EXPECT_EQ(kept, 1) << "set aside once, kept";
    }
  }
}

// A pid file with a second name is no claim, even while another program holds the file
// it names (a hard link to a running `pellum watch`'s or dashboard's file): the holder of
// an inode reached through another name owns nothing here. Every reader sees no holder
// and sets the name aside, a claim makes a file of its own without writing into the
// other, and the other program's file and lock stay as they were.
TEST_F(PidFiles, ASecondNameOfAHeldFileIsNoClaim) {
  const fs::path theirs = tmp_ / "watch.pid";
  LockHolder watcher(theirs);
  const std::string held = read_text(theirs);
  const fs::path path = file("recording.pid");
  fs::create_directories(path.parent_path());
  const struct {
    std::string name;
    std::function<std::string()> ask;
    std::string answer;
  } readers[] = {
      {"the reader", [&] { return pid::holder(path) ? "held" : "free"; }, "free"},
      {"a lock file's reader", [&] { return pid::lock_held(path) ? "held" : "free"; }, "free"},
      {"the observation", [&] { auto o = pid::check_recording_observed(); return o && o->owner ? "held" : "free"; }, "free"},
      {"a claim", [&] {
         const std::string claimed = outcome(pid::create_pid_file(path));
         const std::string wrote = read_text(path);
         (void)pid::remove_pid_file(path);
         return claimed == "ok" && wrote == std::to_string(own_pid()) ? "claimed" : claimed;
       },
       "claimed"},
  };
  for (const auto& reader : readers) {
    SCOPED_TRACE(reader.name);
    fs::create_hard_link(theirs, path);
    EXPECT_EQ(reader.ask(), reader.answer);
    EXPECT_EQ(read_text(theirs), held);
    EXPECT_TRUE(fs::exists(theirs));
    EXPECT_EQ(::kill(static_cast<pid_t>(watcher.pid()), 0), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)) && fs::equivalent(path, theirs));
    for (const auto& entry : fs::directory_iterator(data_))
      if (entry.path().filename().string().starts_with("recording.pid.broken-")) fs::remove(entry.path());
    fs::remove(path);
  }
}

// The reader: whatever a file nobody holds says, it names no holder and goes; a file
// somebody holds names its holder, whatever it says.
TEST_F(PidFiles, TheReaderFindsAHolderOnlyInALockedFile) {
  ChildProcess unrelated(sleep_argv());
  const std::string live = std::to_string(unrelated.pid());
  struct Case {
    std::string name;
    std::optional<std::string> content;  // none: no file
    std::uint32_t held_pid;              // what a holder of the same text is read as
  };
  const Case cases[] = {
      {"missing", std::nullopt, 0},
      {"a live process's pid", live, unrelated.pid()},
      {"a dead pid", "4194304", 4194304},
      {"recorded 0", "0", 0},
      {"init", "1", 1},
      {"empty", "", 0},
      {"letters", "pellum", 0},
      {"a negative number", "-5", 0},
      {"digits and letters", "12abc", 0},
      {"oversized", std::string(5000, ' ') + live, 0},
      {"not UTF-8", "\xff" + live, 0},
  };
  const fs::path path = file("live-transcript.pid");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path);
    if (c.content) put(path, *c.content);
    EXPECT_EQ(pid::holder(path), std::nullopt);
    EXPECT_FALSE(fs::exists(path)) << "a file nobody holds is cleaned";
    if (!c.content) continue;
    // The same text in a file another process holds names that holder.
    LockHolder holder(path, *c.content);
    const auto found = pid::holder(path);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->pid, c.held_pid);
    EXPECT_FALSE(found->ours);
    EXPECT_TRUE(fs::exists(path));
    holder.kill();
    EXPECT_EQ(pid::holder(path), std::nullopt) << "the holder's death lets it go";
    EXPECT_FALSE(fs::exists(path));
  }
}

// A claim at work holds the lock before it writes: the reader counts it, and leaves
// its file in place.
TEST_F(PidFiles, ReaderCountsAClaimThatHoldsTheLockBeforeItWrites) {
  const fs::path path = file("processing-worker.pid");
  put(path, std::to_string(dead_pid()));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);

  EXPECT_TRUE(pid::holder(path).has_value());
  EXPECT_TRUE(fs::exists(path)) << "removed from under a claim in progress";

  ::close(fd);
  EXPECT_EQ(pid::holder(path), std::nullopt);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(PidFiles, RemovalOfAMissingFileSucceeds) {
  EXPECT_EQ(outcome(pid::remove_pid_file(file("dictation.pid"))), "ok");
  EXPECT_EQ(outcome(pid::remove()), "ok");
  put(file("recording.pid"), "123");
  EXPECT_EQ(outcome(pid::remove()), "ok");
  EXPECT_FALSE(fs::exists(file("recording.pid")));
}

TEST_F(PidFiles, DroppingAGuardLeavesANewOwnersFileAlone) {
  const fs::path path = file("dashboard.pid");
  std::optional<PidGuard> first(*pid::create_pid_guard(path));
  // Someone removes the file; the next claimant creates a new one at the same name.
  fs::remove(path);
  auto second = pid::create_pid_guard(path);
  ASSERT_TRUE(second) << second.error().text();
  const ino_t second_file = inode_of(path);

  first.reset();
  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ(inode_of(path), second_file);
  EXPECT_EQ(outcome(pid::create_pid_file(path)), refused_by(own_pid()));
}

// A guard being dropped unlinks its file and then closes it. A claimant that opened the
// file just before gets the lock on the unlinked file, while a third claim has already
// created and locked a new one: the claimant must notice and try again.
TEST_F(PidFiles, ClaimThatLocksAnUnlinkedFileStartsAgain) {
  const fs::path path = file("copilot.pid");
  std::optional<PidGuard> dropped(*pid::create_pid_guard(path));
  std::optional<PidGuard> newcomer;
  int opened = 0;
  auto race = [&] {
    if (++opened != 1) return;
    dropped.reset();
    auto guard = pid::create_pid_guard(path);
    ASSERT_TRUE(guard) << guard.error().text();
    newcomer.emplace(std::move(*guard));
  };

  auto late = pid::detail::claim_file(path, race);
  EXPECT_FALSE(late) << "two owners of one pid file";
  if (!late) {
    EXPECT_EQ(late.error().text(), refused_by(own_pid()));
  }
  EXPECT_EQ(opened, 2);
  ASSERT_TRUE(newcomer);
  EXPECT_EQ(read_text(path), std::to_string(::getpid()));
}

TEST_F(PidFiles, TwoThreadsClaimingAtOnceHaveOneWinner) {
  const fs::path path = file("processing-worker.pid");
  constexpr int claimants = 8;
  for (Variant variant : {Variant::Guard, Variant::Momentary}) {
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(fmt::format("{} round {}", name_of(variant), round));
      std::barrier start(claimants);
      std::vector<std::optional<PidGuard>> held(claimants);
      std::vector<std::string> results(claimants);
      std::vector<std::thread> threads;
      for (int i = 0; i < claimants; ++i)
        threads.emplace_back([&, i] {
          start.arrive_and_wait();
          results[i] = outcome(claim(variant, path, held[i]));
        });
      for (auto& t : threads) t.join();

      int winners = 0;
      for (const auto& r : results) {
        if (r == "ok")
          ++winners;
        else
          EXPECT_TRUE(r == refused_by(own_pid()) || r == refused_by(0)) << r;
      }
      EXPECT_EQ(winners, 1);
      held.clear();
      fs::remove(path);
    }
  }
}

// Each child claims when the parent lets them all go, reports a byte ('1' won, '0'
// lost, 'e' anything else) and keeps its claim until the parent has every answer.
TEST_F(PidFiles, TwoProcessesClaimingAtOnceHaveOneWinner) {
  const fs::path path = file("dashboard.pid");
  constexpr int claimants = 6;
  for (Variant variant : {Variant::Guard, Variant::Momentary}) {
    for (int round = 0; round < 5; ++round) {
      SCOPED_TRACE(fmt::format("{} round {}", name_of(variant), round));
      int go[2], answers[2], done[2];
      ASSERT_EQ(::pipe(go), 0);
      ASSERT_EQ(::pipe(answers), 0);
      ASSERT_EQ(::pipe(done), 0);
      std::vector<pid_t> children;
      for (int i = 0; i < claimants; ++i) {
        const pid_t child = ::fork();
        if (child == 0) {
          ::close(go[1]);
          ::close(done[1]);
          char c;
          (void)::read(go[0], &c, 1);
          std::optional<PidGuard> held;
          auto result = claim(variant, path, held);
          const bool refused = !result && std::holds_alternative<PidError::AlreadyRecording>(result.error().value);
          const char answer = result ? '1' : refused ? '0' : 'e';
          (void)::write(answers[1], &answer, 1);
          (void)::read(done[0], &c, 1);
          ::_exit(0);
        }
        children.push_back(child);
      }
      ::close(go[0]);
      ::close(go[1]);  // every child's read returns now
      std::string all;
      for (int i = 0; i < claimants; ++i) {
        char answer = 'x';
        ASSERT_EQ(::read(answers[0], &answer, 1), 1);
        all += answer;
      }
      ::close(done[1]);
      for (pid_t child : children) ::waitpid(child, nullptr, 0);
      for (int fd : {answers[0], answers[1], done[0]}) ::close(fd);

      EXPECT_EQ(std::count(all.begin(), all.end(), '1'), 1) << all;
      EXPECT_EQ(std::count(all.begin(), all.end(), '0'), claimants - 1) << all;
      fs::remove(path);
    }
  }
}

TEST(ProcessLiveness, IdsFromFilesAreProbedOnlyWhenAProcessCouldHaveThem) {
  ChildProcess unrelated(sleep_argv());
  PellumNamedSleep pellum_program;
  ChildProcess pellum(pellum_program.argv());
  // A Pellum program killed outright whose parent has not yet collected it.
  ChildProcess killed(pellum_program.argv());
  ::kill(killed.pid(), SIGKILL);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(killed.pid()), &info, WEXITED | WNOWAIT), 0);
  // A thread of this program: kill() reaches it by its id, yet it is no process.
  std::promise<std::uint32_t> tid;
  std::promise<void> end;
  std::thread thread([&] {
    tid.set_value(static_cast<std::uint32_t>(::syscall(SYS_gettid)));
    end.get_future().wait();
  });
  const std::uint32_t thread_id = tid.get_future().get();
  struct Case {
    std::string name;
    std::uint32_t pid;
    bool alive;
  };
  std::vector<Case> cases = {
      {"this process", own_pid(), true},
      {"a thread of this process", thread_id, false},
      {"pellum process", pellum.pid(), true},
      {"unrelated process", unrelated.pid(), true},
      {"exited process", dead_pid(), false},
      {"killed, not yet collected by its parent", killed.pid(), false},
      {"0: our own process group", 0, false},
      {"1: init", 1, false},
      {"negative as pid_t", 2147483648u, false},
      {"largest u32", 4294967295u, false},
  };
  if (read_text("/proc/2/comm") == "kthreadd\n") cases.push_back({"a kernel thread", 2, false});
  for (const auto& c : cases) EXPECT_EQ(pid::process_alive(c.pid), c.alive) << c.name;
  end.set_value();
  thread.join();
}

// A process that may not be signalled (EPERM) is alive. Needs root to start a probe
// under another user.
TEST(ProcessLiveness, ProcessWeMayNotSignalIsAlive) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to probe as another user";
  const std::uint32_t parent = own_pid();
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(pid::process_alive(parent) ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The stop's signal reaches the process that holds the file, and nothing a pid in it
// names: not a live process in a file nobody holds, not this process, not a holder gone.
TEST_F(PidFiles, TheSignalReachesOnlyTheHolderOfTheFile) {
  const fs::path path = file("recording.pid");
  ChildProcess unrelated(sleep_argv());
  put(path, std::to_string(unrelated.pid()));
  const orvane::storage::Holder unheld{unrelated.pid(), false, {}};
  EXPECT_EQ(pid::terminate_holder(path, unheld).error().kind(), IoErrorKind::NotFound);
  fs::remove(path);

  ASSERT_EQ(outcome(pid::create()), "ok");
  const auto ours = pid::holder(path);
  ASSERT_TRUE(ours && ours->ours);
  EXPECT_FALSE(pid::terminate_holder(path, *ours)) << "this process is never signalled";
  ASSERT_EQ(outcome(pid::remove()), "ok");

  // A holder that wrote another process's pid: the signal goes to the holder.
  LockHolder holder(path, std::to_string(unrelated.pid()));
  const auto held = pid::holder(path);
  ASSERT_TRUE(held);
  ASSERT_TRUE(pid::terminate_holder(path, *held));
  const int status = holder.wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_EQ(::kill(static_cast<pid_t>(unrelated.pid()), 0), 0) << "the pid in the file was signalled";
  // Gone, it holds nothing: the file it left is no holder's to signal.
  EXPECT_EQ(pid::holding_of(path, *held), pid::Holding::Abandoned);
  EXPECT_EQ(pid::terminate_holder(path, *held).error().kind(), IoErrorKind::NotFound);
  fs::remove(path);

  // Another user's holder is named, never signalled, even by root, who could signal it.
  if (::geteuid() != 0) return;
  LockHolder theirs(path, std::nullopt, false, {}, 65534);
  const auto their_hold = pid::holder(path);
  ASSERT_TRUE(their_hold);
  const auto refused = pid::terminate_holder(path, *their_hold);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), IoErrorKind::PermissionDenied) << refused.error().text();
  // The first fatal signal decides how a process ends: had the refusal signalled it, the
  // kill after it would not be what ended it.
  ::kill(static_cast<pid_t>(theirs.pid()), SIGKILL);
  const int theirs_ended = theirs.wait();
  EXPECT_TRUE(WIFSIGNALED(theirs_ended) && WTERMSIG(theirs_ended) == SIGKILL) << "another user's holder was signalled";
}

}  // namespace
