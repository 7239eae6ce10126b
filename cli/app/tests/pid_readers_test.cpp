// Every command that reads a pid file, against every pid file it reads and what may lie
// in it: a file another process holds is a running activity (the command refuses, or
// says so), and a file nobody holds names no owner, whatever it says (text that is no
// pid, the pid of a process that runs on), so the command goes on as if it were not
// there, the file is cleaned or taken, and the command says what it held. What Pellum
// never makes at the name (a link to a file of the user's, a FIFO, a folder, a second
// name of a file another program holds) is no claim either: it is set aside, the file it
// leads to stays as it was, and the program that holds that file goes on. Each row runs
// the real program, within the test's own deadline.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine_home.hpp"
#include "orvane/base/data_files.hpp"
#include "program.hpp"
#include "standing_kinds.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/processes.hpp"
#include "orvane/test_support/pulse_server.hpp"

namespace orvane::cli_app {
namespace pid_readers {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Home;
using testing::Outcome;
using testing::Running;

// One command reading one pid file. `held`: what it says while another process holds
// the file. `free`: what it says when nobody does; empty when it then starts its own
// activity, which claims `claims` and is ended by the termination signal.
struct Reader {
  std::string name;
  std::vector<std::string> args;
  std::string held;
  std::string free;
  std::string claims;
};

struct File {
  std::string name;  // the pid file
  std::vector<Reader> readers;
  // A session file that names its owner by this pid file (a sensitive meeting's).
  bool owned_session = false;
};

const std::string not_recording = "No recording or live transcript in progress.";

const std::vector<File>& files() {
  static const std::vector<File> all = {
      {"recording.pid",
       {{"status", {"status"}, "\"recording\": true", "\"recording\": false", ""},
        {"stop", {"stop"}, "Stopping recording (PID ", not_recording, ""},
        {"extend", {"extend"}, "Recording extended", "No active recording to extend.", ""},
        {"record", {"record", "--mode", "quick-thought"}, "already recording (PID: ", "", "recording.pid"},
        {"live", {"live"}, "recording in progress \u2014 stop recording before starting live transcript", "",
         "live-transcript.pid"},
        {"dictate", {"dictate", "--stdout", "--note-only"}, "recording in progress \u2014 stop recording before dictating",
         "", "dictation.pid"}}},
      {"live-transcript.pid",
       {{"stop", {"stop"}, "Stopping live transcript (PID ", not_recording, ""},
        {"record", {"record", "--mode", "quick-thought"}, "live transcript in progress \u2014 run `pellum stop` first", "",
         "recording.pid"},
        {"live", {"live"}, "live transcript already active (PID: ", "", "live-transcript.pid"},
        {"dictate", {"dictate", "--stdout", "--note-only"}, "live transcript in progress \u2014 stop it before dictating",
         "", "dictation.pid"}}},
      {"dictation.pid",
       {{"live", {"live"}, "dictation in progress \u2014 stop dictation before starting live transcript", "",
         "live-transcript.pid"},
        {"dictate", {"dictate", "--stdout", "--note-only"}, "dictation already active (PID: ", "", "dictation.pid"}}},
      {"voice.pid",
       {{"record", {"record", "--mode", "quick-thought"}, "a voice session is open \u2014 close it before recording", "",
         "recording.pid"},
        {"live", {"live"}, "a voice session is open \u2014 close it before starting live transcript", "",
         "live-transcript.pid"},
        {"dictate", {"dictate", "--stdout", "--note-only"}, "a voice session is open \u2014 close it before dictating",
         "", "dictation.pid"}}},
      {"processing-worker.pid", {{"process-queue", {"process-queue"}, "already recording (PID: ", "", ""}}},
      {"copilot.pid", {{"coach status", {"coach", "status", "--json"}, "\"active\":true", "\"active\":false", ""}}},
      {"dashboard.pid",
       {{"dashboard", {"dashboard", "--no-open", "--port", "0"}, "Dashboard already running (PID ", "",
         "dashboard.pid"}}},
      {"sensitive-session.pid",
       {{"record", {"record", "--mode", "quick-thought"}, "sensitive meeting already active: Board", "",
         "recording.pid"}},
       true},
  };
  return all;
}

// What lies in the file: text a killed owner, a torn write or a copy of the data
// directory left, the pid of a process that runs on but holds nothing, or a holder; or
// what stands at the name instead of the file (`standing`).
enum class Lay { Garbage, AnUnlockedLivePid, Held, Standing };

struct Case {
  std::string name;
  File file;
  Lay lay;
  testing::standing::Kind standing = testing::standing::Kind::AFile;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const File& f : files()) {
    std::string name = f.name.substr(0, f.name.find('.'));
    std::erase(name, '-');
    for (const auto& [lay, word] : {std::pair{Lay::Garbage, "Garbage"}, std::pair{Lay::AnUnlockedLivePid, "UnlockedPid"},
                                    std::pair{Lay::Held, "Held"}})
      all.push_back({name + word, f, lay});
    for (const auto& kind : testing::standing::kinds())
      if (kind.kind != testing::standing::Kind::AFile) all.push_back({name + kind.name, f, Lay::Standing, kind.kind});
  }
  return all;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = 40s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// What a regular file at `path` holds; a FIFO, a folder or a link there holds nothing
// the test waits on.
std::string read_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return "";
  struct stat st{};
  std::string text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buffer[256];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

class PidReaders : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ORVANE_SKIP_PULSE_UNDER_TSAN();
    const std::string made = testing::set_up_engine_home(home);
    ASSERT_EQ(made, "") << made;
    std::ofstream(home.config(), std::ios::app) << "[consent]\nmode = \"off\"\n[dictation]\nmodel = \"test\"\n"
                                                << "[live_transcript]\nmodel = \"test\"\n";
  }

  // Lays what the case puts in the pid file; a holder is kept until the row is done.
  std::shared_ptr<void> lay(const File& file, Lay lay, testing::standing::Kind standing) {
    const fs::path path = home.data() / file.name;
    if (file.owned_session)
      std::ofstream(home.data() / "sensitive-session.json")
          << R"({"id":"sensitive-1","title":"Board","started_at":"2027-01-04T09:00:00+00:00","owner_pid":4242,)"
          << R"("markers":[]})";
    switch (lay) {
      case Lay::Garbage:
        std::ofstream(path, std::ios::trunc) << "abc\n";
        return nullptr;
      case Lay::AnUnlockedLivePid:
        std::ofstream(path, std::ios::trunc) << (file.owned_session ? std::to_string(4242) : std::to_string(stranger.pid()));
        return nullptr;
      case Lay::Held:
        return std::make_shared<orvane::test_support::LockHolder>(
            path, file.owned_session ? std::optional<std::string>("4242") : std::nullopt);
      case Lay::Standing:
        return std::make_shared<testing::standing::Laid>(standing, path, home.root() / "mine", "abc\n");
    }
    return nullptr;
  }

  // The reader's run: what it said, once it ended or, for one that started its own
  // activity, once that activity claimed its file and was ended by the signal.
  Outcome read(const Reader& reader, bool starts) {
    Running running = home.start(reader.args, {{"PULSE_SERVER", server.server()}});
    if (starts) {
      const fs::path own = home.data() / reader.claims;
      const bool claimed = wait_until([&] { return running.ended() || read_file(own) == std::to_string(running.pid); });
      const bool started = claimed && !running.ended();
      if (started) ::kill(running.pid, SIGTERM);
      if (!wait_until([&] { return running.ended(); }, 60s)) ::kill(running.pid, SIGKILL);
      Outcome outcome = running.finish();
      EXPECT_TRUE(started) << reader.name << " did not start its own activity\n" << outcome.err;
      return outcome;
    }
    if (!wait_until([&] { return running.ended(); }, 60s)) ::kill(running.pid, SIGKILL);
    return running.finish();
  }

  orvane::test_support::PulseServer server;
  orvane::test_support::ChildProcess stranger{orvane::test_support::sleep_argv()};
  Home home;
};

TEST_P(PidReaders, EveryReaderAsksTheFilesLockAlone) {
  const Case& c = GetParam();
  for (const Reader& reader : c.file.readers) {
    SCOPED_TRACE(c.file.name + " read by " + reader.name);
    const auto holder = lay(c.file, c.lay, c.standing);
    const bool held = c.lay == Lay::Held;
    const bool starts = !held && reader.free.empty() && !reader.claims.empty();
    const Outcome outcome = read(reader, starts);
    const std::string said = outcome.out + outcome.err;
    if (held) {
      EXPECT_TRUE(has(said, reader.held)) << said;
    } else {
      if (!reader.free.empty()) {
        EXPECT_TRUE(has(said, reader.free)) << said;
      }
      EXPECT_FALSE(has(said, reader.held)) << said;
      const fs::path path = home.data() / c.file.name;
      if (c.lay == Lay::Standing) {
        EXPECT_EQ(std::static_pointer_cast<testing::standing::Laid>(holder)->damage(), "") << said;
      } else {
        // The stale file is gone, or taken (and let go) by the reader's own activity, and
        // what it held is said.
        const std::string laid = c.lay == Lay::Garbage ? "abc\n"
                                 : c.file.owned_session ? "4242"
                                                        : std::to_string(stranger.pid());
        EXPECT_TRUE(!fs::exists(path) || read_file(path) != laid) << "a file nobody holds stays as it was";
        EXPECT_TRUE(has(said, "no process held it, so it named no owner (it held ") ||
                    has(said, "no process holds it, so it named no owner (it held "))
            << "what the stale file held is not said\n" << said;
      }
    }
    for (const auto& entry : fs::directory_iterator(home.data()))
      if (entry.path().filename().string().starts_with(c.file.name + ".broken-")) fs::remove_all(entry.path());
    fs::remove_all(home.data() / c.file.name);
    fs::remove(home.data() / "sensitive-session.json");
    fs::remove(home.data() / "recording.stop");
  }
  EXPECT_EQ(::kill(static_cast<pid_t>(stranger.pid()), 0), 0) << "the process an unlocked pid named was ended";
}

// The table holds every pid file the data directory declares, so the next one is read
// here without being named.
TEST(PidReaderTable, EveryPidFileHasItsReaders) {
  std::set<std::string> declared, covered;
  for (const auto name : base::data_files::pid_files) declared.insert(std::string(name));
  for (const File& file : files()) covered.insert(file.name);
  EXPECT_EQ(declared, covered) << "a pid file needs its readers here";
}

INSTANTIATE_TEST_SUITE_P(Files, PidReaders, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace pid_readers
}  // namespace orvane::cli_app
