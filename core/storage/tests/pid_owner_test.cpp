// Every pid file names its owner only while that same process lives: not this process at
// a new start, not a thread, a kernel thread, a process handed the pid after the file was
// written, a zombie or a dead pid. Each file of the data directory's list meets each of
// these, read by both readers (and the recording observation), claimed by every claim.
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
#include "orvane/test_support/data_dir.hpp"
#include "orvane/test_support/forked.hpp"
#include "orvane/test_support/processes.hpp"

namespace pid_owners {
namespace {

namespace fs = std::filesystem;
namespace pid = orvane::storage::pid;
namespace files = orvane::base::data_files;
using orvane::PidError;
using orvane::storage::PidGuard;
using orvane::test_support::ChildProcess;
using orvane::test_support::ForkedChild;
using orvane::test_support::PellumNamedSleep;
using orvane::test_support::Signal;
using orvane::test_support::dead_pid;
using orvane::test_support::own_pid;
using orvane::test_support::read_text;
using orvane::test_support::sleep_argv;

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

// One thing a pid file may name, laid into the file before each look.
struct Situation {
  std::string name;
  std::uint32_t pid = 0;
  bool names_owner = false;
  // Called with the file's path to lay it; by default the pid is written by hand.
  std::function<void(const fs::path&)> lay;
};

class PidOwners : public orvane::test_support::DataDirTest {
 protected:
  // Writes `pid` by hand, as an earlier process left it.
  static void write_pid(const fs::path& path, std::uint32_t pid) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::trunc) << pid;
  }
  // The file as one written a minute ago, before the process now holding its pid began.
  static void written_before(const fs::path& path) {
    timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
};

std::string refused_by(std::uint32_t pid) { return fmt::format("already recording (PID: {})", pid); }

TEST_F(PidOwners, EveryPidFileNamesItsOwnerOnlyWhileThatSameProcessLives) {
  PellumNamedSleep pellum_program;
  ChildProcess pellum_writer(pellum_program.argv());  // wrote its pid before this test looked

  // A thread of this process, and one of another live Pellum process (this test's own
  // program, forked).
  const AThreadOfThisProcess ours;
  const std::uint32_t our_thread = ours.id;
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
  const std::uint32_t dead = dead_pid();

  for (const std::string_view name : files::pid_files) {
    const fs::path path = file(std::string(name));
    const Claim claim = claim_of(name);
    SCOPED_TRACE(std::string(name));

    // A process started after the file was written, now holding the pid it named.
    ChildProcess reused_pellum(pellum_program.argv());
    ChildProcess reused_unrelated(sleep_argv());
    Held ours_held{path, claim, {}};

    const auto check = [&](const Situation& s) {
      SCOPED_TRACE(s.name);
      const auto lay = [&] {
        if (s.lay)
          s.lay(path);
        else
          write_pid(path, s.pid);
        ASSERT_EQ(read_text(path), std::to_string(s.pid));
      };
      const std::optional<std::uint32_t> expected = s.names_owner ? std::optional(s.pid) : std::nullopt;

      lay();
      EXPECT_EQ(pid::inspect_pid_file(path), expected) << "lenient reader";
      EXPECT_EQ(fs::exists(path), s.names_owner) << "lenient reader";
      lay();
      auto strict = pid::check_pid_file(path);
      ASSERT_TRUE(strict) << strict.error().text();
      EXPECT_EQ(*strict, expected) << "strict reader";
      EXPECT_EQ(fs::exists(path), s.names_owner) << "strict reader";
      if (name == files::recording_pid) {
        lay();
        auto observed = pid::check_recording_observed();
        ASSERT_TRUE(observed) << observed.error().text();
        EXPECT_EQ(observed->pid, expected) << "recording observation";
        EXPECT_EQ(fs::exists(path), s.names_owner) << "recording observation";
      }
      lay();
      EXPECT_EQ(ours_held.take(), s.names_owner ? refused_by(s.pid) : "ok") << "claim";
      EXPECT_EQ(read_text(path), std::to_string(s.names_owner ? s.pid : own_pid())) << "claim";
      if (!s.names_owner) {
        // Ours now, and named so to this process while it holds it.
        EXPECT_EQ(pid::inspect_pid_file(path), own_pid());
        ours_held.release();
        EXPECT_FALSE(fs::exists(path));
      }
    };

    std::vector<Situation> situations = {
        {"this process at a new start", own_pid(), false, {}},
        {"a thread of this process", our_thread, false, {}},
        {"a thread of another live Pellum process", their_thread, false, {}},
        {"a Pellum process handed the pid after the file was written", reused_pellum.pid(), false,
         [&](const fs::path& p) {
           write_pid(p, reused_pellum.pid());
           written_before(p);
         }},
        {"an unrelated process handed the pid after the file was written", reused_unrelated.pid(), false,
         [&](const fs::path& p) {
           write_pid(p, reused_unrelated.pid());
           written_before(p);
         }},
        {"a zombie", zombie.pid(), false, {}},
        {"a dead pid", dead, false, {}},
        {"a live Pellum process that wrote it without a lock", pellum_writer.pid(), true, {}},
    };
    if (const auto kernel = kernel_thread()) situations.push_back({"a kernel thread", *kernel, false, {}});
    for (const Situation& s : situations) check(s);
    fs::remove(path);

    // Its true owner in another process, claimed there and held until `done`.
    Signal claimed, done;
    ForkedChild owner([&] {
      Held held{path, claim, {}};
      if (held.take() != "ok") return 1;
      claimed.raise();
      done.wait();
      return 0;  // momentary and recording claims are left as a killed owner leaves them
    });
    ASSERT_TRUE(claimed.wait()) << "the owner in another process could not claim " << path;
    const std::uint32_t their_pid = static_cast<std::uint32_t>(owner.pid());
    check({"its owner in another process", their_pid, true, [](const fs::path&) {}});
    check({"its owner in another process, the clock set forward since", their_pid, true,
           [&](const fs::path& p) { written_before(p); }});
    done.raise();
    EXPECT_EQ(owner.wait(), 0);
    // Its owner gone, the file it left names nobody.
    if (fs::exists(path)) {
      EXPECT_EQ(pid::inspect_pid_file(path), std::nullopt);
    }
    fs::remove(path);
  }
}

// A status file that names its writer: the processing status this process wrote is
// live; one naming this process that it did not write was left by an earlier one.
TEST_F(PidOwners, TheProcessingStatusNamesOnlyAWriterThatLives) {
  const std::uint32_t dead = dead_pid();
  const auto by_hand = [&](std::uint32_t owner) {
    put("processing-status.json",
        fmt::format(R"({{"processing":true,"stage":"Transcribing","owner_pid":{},"mode":"meeting","job_count":1}})",
                    owner));
  };
  struct Case {
    std::string name;
    std::function<void()> lay;
    bool live;
  };
  const AThreadOfThisProcess ours;
  const std::uint32_t our_thread = ours.id;
  std::vector<Case> cases = {
      {"written by this process", [] { ASSERT_TRUE(pid::set_processing_status("Transcribing", {}, {}, {}, 1)); }, true},
      {"naming this process, left by an earlier one", [&] { by_hand(own_pid()); }, false},
      {"naming a thread", [&] { by_hand(our_thread); }, false},
      {"naming a dead pid", [&] { by_hand(dead); }, false},
  };
  if (const auto kernel = kernel_thread()) cases.push_back({"naming a kernel thread", [&] { by_hand(*kernel); }, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)pid::clear_processing_status();
    c.lay();
    EXPECT_EQ(pid::read_processing_status().processing, c.live);
    EXPECT_EQ(fs::exists(file("processing-status.json")), c.live);
  }
}

}  // namespace
}  // namespace pid_owners
