// Every pid file names a holder only while some process holds its lock, whatever it says:
// not this process at a new start, a thread, a kernel thread, a live process of any
// program that wrote it or was handed its pid, a zombie, a dead pid or text that is no
// pid; and always its holder, even one in another pid namespace. Each file of the data
// directory's list meets each of these, read by the reader (and the recording
// observation), claimed by every claim.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/core.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "orvane/base/data_files.hpp"
#include "orvane/storage/pid.hpp"
#include "orvane/test_support/captured_log.hpp"
#include "orvane/test_support/data_dir.hpp"
#include "orvane/test_support/forked.hpp"
#include "orvane/test_support/processes.hpp"
#include "pid/internal.hpp"

namespace pid_owners {
namespace {

namespace fs = std::filesystem;
namespace pid = orvane::storage::pid;
namespace files = orvane::base::data_files;
using orvane::PidError;
using orvane::storage::PidGuard;
using orvane::test_support::CapturedWarnings;
using orvane::test_support::ChildProcess;
using orvane::test_support::ForkedChild;
using orvane::test_support::LockHolder;
using orvane::test_support::PellumNamedSleep;
using orvane::test_support::Signal;
using orvane::test_support::dead_pid;
using orvane::test_support::own_pid;
using orvane::test_support::read_text;
using orvane::test_support::sleep_argv;
using orvane::test_support::write_text;

std::uint32_t thread_id() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

// A kernel thread: kthreadd where this /proc shows it, else the first other one found.
std::optional<std::uint32_t> kernel_thread() {
  const auto flags_of = [](const std::string& stat) -> unsigned long {
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string word;
    for (int i = 0; i < 7 && fields >> word; ++i) {
    }
    return std::stoul(word);
  };
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    if (!stat.empty() && (flags_of(stat) & 0x00200000) != 0) return static_cast<std::uint32_t>(std::stoul(name));
  }
  return std::nullopt;
}

// A thread of this process, running until the value goes.
struct AThreadOfThisProcess {
  std::promise<std::uint32_t> started;
  Signal end;
  std::thread thread{[this] {
    started.set_value(thread_id());
    end.wait();
  }};
  const std::uint32_t id = started.get_future().get();
  ~AThreadOfThisProcess() {
    end.raise();
    thread.join();
  }
};

// How each file's owner claims it: `recording.pid` by the recording claim, `dictation.pid`
// (and `voice.pid`, which nothing claims yet) momentarily, the rest by a guard.
enum class Claim { Recording, Momentary, Guard };
Claim claim_of(std::string_view file) {
  if (file == files::recording_pid) return Claim::Recording;
  if (file == files::dictation_pid || file == files::voice_pid) return Claim::Momentary;
  return Claim::Guard;
}

// This process's claim of `path`, kept until `release`.
struct Held {
  fs::path path;
  Claim claim = Claim::Guard;
  std::optional<PidGuard> guard;

  std::string take() {
    std::expected<void, PidError> done;
    if (claim == Claim::Recording) {
      done = pid::create();
    } else if (claim == Claim::Momentary) {
      done = pid::create_pid_file(path);
    } else if (auto g = pid::create_pid_guard(path); g) {
      guard.emplace(std::move(*g));
    } else {
      done = std::unexpected(g.error());
    }
    return done ? "ok" : done.error().text();
  }
  void release() {
    guard.reset();
    if (claim == Claim::Recording) (void)pid::remove();
    if (claim == Claim::Momentary) (void)pid::remove_pid_file(path);
  }
};

class PidOwners : public orvane::test_support::DataDirTest {};

std::string refused_by(std::uint32_t pid) { return fmt::format("already recording (PID: {})", pid); }

// What a pid file may hold, laid into it before each look: a text written by hand (what
// a killed owner, a copied data directory or a crash left), or a holder of its lock.
struct Situation {
  std::string name;
  std::string text;  // written by hand, with no lock held
  // The pid the holder is read as when somebody holds the file; none when nobody does.
  std::optional<std::uint32_t> held_as;
  // Lays a holder of the file's lock instead of the text, kept until the value goes.
  std::function<std::shared_ptr<void>(const fs::path&)> hold;
  // What the reader's warning says the file held as it removed it; empty when it is held.
  std::string said;
};

TEST_F(PidOwners, EveryPidFileNamesAHolderOnlyWhileItsLockIsHeld) {
  PellumNamedSleep pellum_program;
  ChildProcess pellum_writer(pellum_program.argv());  // wrote its pid before this test looked
  ChildProcess unrelated(sleep_argv());

  // A thread of this process, and one of another live Pellum process (this test's own
  // program, forked).
  const AThreadOfThisProcess ours;
  int tid_pipe[2];
  ASSERT_EQ(::pipe(tid_pipe), 0);
  ForkedChild threaded([&] {
    std::thread([&] {
      const std::uint32_t tid = thread_id();
      (void)!::write(tid_pipe[1], &tid, sizeof tid);
      ::pause();
    }).detach();
    ::pause();
    return 0;
  });
  std::uint32_t their_thread = 0;
  ASSERT_EQ(::read(tid_pipe[0], &their_thread, sizeof their_thread), static_cast<ssize_t>(sizeof their_thread));

  ChildProcess zombie(pellum_program.argv());
  ::kill(static_cast<pid_t>(zombie.pid()), SIGKILL);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(zombie.pid()), &info, WEXITED | WNOWAIT), 0);

  const auto text = [](std::uint32_t pid) { return std::to_string(pid); };
  const auto a_pid = [](std::uint32_t pid) { return fmt::format("PID {}", pid); };
  const std::uint32_t dead = dead_pid();
  std::vector<Situation> situations = {
      {"this process at a new start", text(own_pid()), std::nullopt, {}, a_pid(own_pid())},
      {"a thread of this process", text(ours.id), std::nullopt, {}, a_pid(ours.id)},
      {"a thread of another live Pellum process", text(their_thread), std::nullopt, {}, a_pid(their_thread)},
      {"a live Pellum process that wrote it without a lock", text(pellum_writer.pid()), std::nullopt, {},
       a_pid(pellum_writer.pid())},
      {"a live process of another program", text(unrelated.pid()), std::nullopt, {}, a_pid(unrelated.pid())},
      {"a zombie", text(zombie.pid()), std::nullopt, {}, a_pid(zombie.pid())},
      {"a dead pid", text(dead), std::nullopt, {}, a_pid(dead)},
      {"nothing", "", std::nullopt, {}, "no PID"},
      {"letters", "abc\n", std::nullopt, {}, "\"abc?\", which is no PID"},
      {"a negative number", "-5\n", std::nullopt, {}, "\"-5?\", which is no PID"},
      {"digits and letters", "12abc", std::nullopt, {}, "\"12abc\", which is no PID"},
      {"bytes that are not UTF-8", "\xff\xfe", std::nullopt, {}, "unreadable (stream did not contain valid UTF-8)"},
      {"a long text that is no pid", std::string(40, 'x'), std::nullopt, {},
       "\"" + std::string(32, 'x') + "\u2026\", which is no PID"},
      {"another process holding it", "", 0,
       [](const fs::path& p) { return std::make_shared<LockHolder>(p); }, ""},
      {"another process holding it with text that is no pid", "", 0,
       [](const fs::path& p) { return std::make_shared<LockHolder>(p, "abc"); }, ""},
  };
  if (const auto kernel = kernel_thread())
    situations.push_back({"a kernel thread", text(*kernel), std::nullopt, {}, a_pid(*kernel)});
  // A holder in another pid namespace writes a pid that means nothing here.
  if (LockHolder::namespaces_possible())
    situations.push_back({"its owner in another pid namespace", "", 0,
                          [](const fs::path& p) { return std::make_shared<LockHolder>(p, std::nullopt, true); }, ""});

  // Laid by hand from the first row on: a text written where no folder stands is no row.
  fs::create_directories(data_);
  for (const std::string_view name : files::pid_files) {
    const fs::path path = file(std::string(name));
    const Claim claim = claim_of(name);
    SCOPED_TRACE(std::string(name));
    Held ours_held{path, claim, {}};

    for (const Situation& s : situations) {
      SCOPED_TRACE(s.name);
      // Laid afresh before every look; a holder is kept until the rows are done.
      std::shared_ptr<void> holder;
      const auto lay = [&] {
        if (s.hold) {
          if (!holder) holder = s.hold(path);
          return;
        }
        write_text(path, s.text);
      };
      // The pid a holder wrote is read as it wrote it.
      const auto held_as = [&]() -> std::optional<std::uint32_t> {
        if (!s.held_as) return std::nullopt;
        const auto number = orvane::storage::pid::detail::classify_pid_text(read_text(path));
        return number.kind == orvane::storage::pid::detail::PidText::Kind::Number ? number.pid : 0;
      };

      lay();
      const std::optional<std::uint32_t> expected = held_as();
      std::optional<orvane::storage::Holder> found;
      {
        const CapturedWarnings warned;
        found = pid::holder(path);
        // A file that goes is named with what it held, so the user can tell what went.
        const std::string removed =
            fmt::format("removed {}: no process holds it, so it named no owner (it held {})", path.string(), s.said);
        if (s.held_as) {
          EXPECT_EQ(warned.text(), "") << "reader";
        } else {
          EXPECT_NE(warned.text().find(removed), std::string::npos) << "reader: " << warned.text();
        }
      }
      EXPECT_EQ(found ? std::optional(found->pid) : std::nullopt, expected) << "reader";
      if (found) {
        EXPECT_FALSE(found->ours) << "reader";
      }
      EXPECT_EQ(fs::exists(fs::symlink_status(path)), s.held_as.has_value()) << "reader: a stale file is cleaned";
      if (name == files::recording_pid) {
        lay();
        auto observed = pid::check_recording_observed();
        ASSERT_TRUE(observed) << observed.error().text();
        EXPECT_EQ(observed->owner ? std::optional(observed->owner->pid) : std::nullopt, expected) << "observation";
        EXPECT_EQ(fs::exists(path), s.held_as.has_value()) << "observation";
      }
      lay();
      const std::string before = read_text(path);
      EXPECT_EQ(ours_held.take(), s.held_as ? refused_by(*expected) : "ok") << "claim";
      EXPECT_EQ(read_text(path), s.held_as ? before : std::to_string(own_pid())) << "claim";
      if (!s.held_as) {
        // Ours now, and named so to this process while it holds it.
        const auto now = pid::holder(path);
        ASSERT_TRUE(now);
        EXPECT_EQ(now->pid, own_pid());
        EXPECT_TRUE(now->ours);
        ours_held.release();
        EXPECT_FALSE(fs::exists(path));
        continue;
      }
      // Its holder gone, the file it left names nobody and is taken.
      holder.reset();
      EXPECT_EQ(pid::holder(path), std::nullopt) << "after the holder's death";
      EXPECT_EQ(ours_held.take(), "ok") << "after the holder's death";
      ours_held.release();
    }
    fs::remove(path);
  }
}

// The processing status tells of processing only while a worker holds its lock, whoever
// wrote it and whatever pid it names: this process, a process that lives on holding
// nothing (a recorder that queued, the desktop), a thread or a dead pid. With no worker
// the file goes; with one, even in a pid namespace of its own, it stays.
TEST_F(PidOwners, TheProcessingStatusTellsOfProcessingOnlyWhileAWorkerHoldsItsLock) {
  ChildProcess lives_on(sleep_argv());
  const AThreadOfThisProcess ours;
  const std::uint32_t our_thread = ours.id;
  const std::uint32_t dead = dead_pid();
  const auto by_hand = [&](std::uint32_t owner) {
    return [this, owner] {
      put("processing-status.json",
          fmt::format(R"({{"processing":true,"stage":"Transcribing","owner_pid":{},"mode":"meeting","job_count":1}})",
                      owner));
    };
  };
  const auto written_here = [] { ASSERT_TRUE(pid::set_processing_status("Transcribing", {}, {}, {}, 1)); };
  enum class Worker { None, AnotherProcess, InItsOwnNamespace, ThisProcess };
  struct Case {
    std::string name;
    std::function<void()> lay;
    Worker worker;
    bool live;
  };
  std::vector<Case> cases = {
      {"written by this process, no worker", written_here, Worker::None, false},
      {"naming a process that lives on, no worker", by_hand(lives_on.pid()), Worker::None, false},
      {"naming this process, no worker", by_hand(own_pid()), Worker::None, false},
      {"naming a thread, no worker", by_hand(our_thread), Worker::None, false},
      {"naming a dead pid, no worker", by_hand(dead), Worker::None, false},
      {"naming a dead pid, a worker holds its lock", by_hand(dead), Worker::AnotherProcess, true},
      {"written by this process, its own worker", written_here, Worker::ThisProcess, true},
  };
  if (const auto kernel = kernel_thread())
    cases.push_back({"naming a kernel thread, no worker", by_hand(*kernel), Worker::None, false});
  if (LockHolder::namespaces_possible())
    cases.push_back({"naming a process that lives on, a worker in its own pid namespace", by_hand(lives_on.pid()),
                     Worker::InItsOwnNamespace, true});
  const fs::path worker_file = file(std::string(files::processing_worker_pid));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)pid::clear_processing_status();
    std::shared_ptr<void> worker;
    if (c.worker == Worker::AnotherProcess) worker = std::make_shared<LockHolder>(worker_file);
    if (c.worker == Worker::InItsOwnNamespace) worker = std::make_shared<LockHolder>(worker_file, std::nullopt, true);
    if (c.worker == Worker::ThisProcess) {
      auto guard = pid::create_pid_guard(worker_file);
      ASSERT_TRUE(guard);
      worker = std::make_shared<PidGuard>(std::move(*guard));
    }
    c.lay();
    EXPECT_EQ(pid::read_processing_status().processing, c.live);
    EXPECT_EQ(fs::exists(file("processing-status.json")), c.live);
  }
}

}  // namespace
}  // namespace pid_owners
