// Every file the processes share by name in the data directory, beside the pid files
// (whose readers have their own table), against what may stand at its name, on the real
// program: each command that writes or reads it says what it says with a file there,
// as it would with nothing there, within the test's own deadline (a FIFO waited on ends
// the row, not the test). What Pellum never makes at the name (a link to a file of the
// user's, a FIFO, a folder, a second name of a file another program holds) is set aside,
// the file it leads to keeps its bytes, and the program that holds that file goes on.
// The rows are the data directory's own table, so a file added to it fails here until
// it has the commands that use it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine_home.hpp"
#include "orvane/base/data_files.hpp"
#include "orvane/test_support/processes.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "program.hpp"
#include "recording_audio.hpp"
#include "standing_kinds.hpp"

namespace orvane::cli_app {
namespace shared_files_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Home;
using testing::Outcome;
using testing::Running;
using testing::wait_until;
using testing::standing::Kind;
using testing::standing::Laid;

// One command that writes or reads the file. A command that starts an activity of its
// own (a recording, a live transcript) is ended by the termination signal once it did
// its part with the file, which `done` tells from the data directory.
struct Use {
  std::string name;
  std::vector<std::string> args;
  bool while_recording = false;  // another process holds the recording meanwhile
  std::string says;              // what it says; empty for one that starts an activity
  std::function<bool(const fs::path& data)> done = {};
  std::string says_of_a_file = {};  // what it says of the file a killed run left, when that differs
};

// What a file at the name holds, as a killed run left it.
constexpr std::string_view left = "left by a killed run\n";

struct File {
  std::string_view name;
  std::vector<Use> uses;
};

// The recording began capturing, past the files its start writes.
bool capturing(const fs::path& data) { return fs::exists(data / "current.wav"); }

// A regular file of one name stands at `name`, holding what the command wrote.
std::function<bool(const fs::path&)> wrote(std::string_view name) {
  return [name = std::string(name)](const fs::path& data) {
    struct stat st{};
    return ::lstat((data / name).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_size > 0 &&
           testing::standing::read_all(data / name) != left;
  };
}

// Nobody holds the processing worker's lock: the worker a recording started is done.
bool no_worker(const fs::path& data) {
  const int fd = ::open((data / "processing-worker.pid").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return true;
  const bool free = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

const Use record = {"record", {"record", "--mode", "quick-thought"}, false, "", capturing};
const Use status = {"status", {"status"}, true, "\"recording\": true"};

const std::vector<File>& files() {
  namespace df = base::data_files;
  static const std::vector<File> all = {
      {df::recording_stop, {{"stop", {"stop"}, true, "Stopping recording (PID "}}},
      {df::extend_sentinel, {{"extend", {"extend"}, true, "Recording extended"}}},
      {df::mic_mute,
       {{"mic-toggle", {"mic-toggle"}, false, "mic muted", {}, "mic unmuted"},
        {"mic-toggle --state on", {"mic-toggle", "--state", "on"}, true, "mic muted"},
        {"status", {"status"}, true, "\"mic_muted\": false", {}, "\"mic_muted\": true"}}},
      {df::current_notes, {{"note", {"note", "Budget is approved"}, true, "Budget is approved"}}},
      {df::current_context,
       {{"record --context", {"record", "--mode", "quick-thought", "--context", "Agenda"}, false, "",
         wrote(df::current_context)}}},
      {df::current_note, {record}},
      {df::current_call_app, {record}},
      {df::recording_start, {{"record", record.args, false, "", wrote(df::recording_start)}}},
      {df::current_consent, {record}},
      {df::recording_metadata, {{"record", record.args, false, "", wrote(df::recording_metadata)}, status}},
      {df::recording_sources, {status}},
      {df::processing_status, {status}},
      {df::live_transcript_status, {{"live", {"live"}, false, "", wrote(df::live_transcript_status)}}},
      {df::capture_relay, {{"record", record.args, false, "", wrote(df::capture_relay)}}},
      {df::desktop_app_status, {{"stop", {"stop"}, true, "Stopping recording (PID "}, record}},
  };
  return all;
}

struct Case {
  std::string name;
  const File* file;
  Kind kind;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const File& file : files())
    for (const auto& kind : testing::standing::kinds()) {
      std::string name{file.name.substr(file.name.rfind('/') + 1)};
      name = name.substr(0, name.find('.'));
      std::erase_if(name, [](char c) { return c == '-' || c == '_'; });
      all.push_back({name + kind.name, &file, kind.kind});
    }
  return all;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class SharedFiles : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ORVANE_SKIP_PULSE_UNDER_TSAN();
    const std::string made = testing::set_up_engine_home(home);
    ASSERT_EQ(made, "") << made;
    std::ofstream(home.config(), std::ios::app) << "[consent]\nmode = \"off\"\n[live_transcript]\nmodel = \"test\"\n";
  }

  // The use's run, bounded by the row's deadline: what it said once it ended, or, for
  // one that starts an activity, once it did its part and was ended by the signal.
  Outcome run(const Use& use, bool& in_time) {
    Running running = home.start(use.args, {{"PULSE_SERVER", server.server()}});
    if (use.done) {
      in_time = wait_until([&] { return running.ended() || use.done(home.data()); }, 40s);
      const bool started = in_time && !running.ended();
      if (started) ::kill(running.pid, SIGTERM);
      if (!wait_until([&] { return running.ended(); }, 60s)) ::kill(running.pid, SIGKILL);
      Outcome outcome = running.finish();
      EXPECT_TRUE(started) << use.name << " did not do its part\n" << outcome.err;
      return outcome;
    }
    in_time = wait_until([&] { return running.ended(); }, 40s);
    if (!in_time) ::kill(running.pid, SIGKILL);
    return running.finish();
  }

  // Clears the data directory for the next use, so that each finds only what is laid.
  void clear() {
    for (const auto& entry : fs::directory_iterator(home.data()))
      if (entry.path().filename() != "models") fs::remove_all(entry.path());
  }

  orvane::test_support::PulseServer server;
  Home home;
};

TEST_P(SharedFiles, EachCommandTakesItsFileAsWhatStandsThere) {
  const Case& c = GetParam();
  for (const Use& use : c.file->uses) {
    SCOPED_TRACE(std::string(c.file->name) + " used by " + use.name);
    // A recording of another process, which ends as a recording ends at a stop: its file
    // goes with it.
    const std::string claim = (home.data() / "recording.pid").string();
    std::unique_ptr<orvane::test_support::LockHolder> recording;
    if (use.while_recording)
      recording = std::make_unique<orvane::test_support::LockHolder>(claim, std::nullopt, false, [&claim] {
        return ::unlink(claim.c_str()) == 0 ? 0 : 1;
      });
    const Laid laid(c.kind, home.data() / c.file->name, home.root() / "mine", std::string(left));
    bool in_time = false;
    const Outcome outcome = run(use, in_time);
    const std::string said = outcome.out + outcome.err;
    EXPECT_TRUE(in_time) << use.name << " did not end within the deadline\n" << said;
    // One that starts an activity is ended before it captured anything; that it got as far
    // as its part with the file is what it is asked.
    if (!use.done) {
      EXPECT_EQ(outcome.code(), 0) << said;
      const bool of_a_file = c.kind == Kind::AFile && !use.says_of_a_file.empty();
      EXPECT_TRUE(has(said, of_a_file ? use.says_of_a_file : use.says)) << said;
    }
    EXPECT_EQ(laid.damage(), "") << said;
    recording.reset();
    EXPECT_TRUE(wait_until([&] { return no_worker(home.data()); }, 60s)) << "the recording's worker did not end";
    clear();
  }
}

INSTANTIATE_TEST_SUITE_P(Files, SharedFiles, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// The table holds every shared file the data directory declares but the pid files, so
// the next one is used here without being named.
TEST(SharedFileTable, EveryFileHasTheCommandsThatUseIt) {
  std::set<std::string_view> declared, covered;
  for (const auto name : base::data_files::shared_files) declared.insert(name);
  for (const auto name : base::data_files::pid_files) declared.erase(name);
  for (const File& file : files()) {
    covered.insert(file.name);
    EXPECT_FALSE(file.uses.empty()) << file.name;
  }
  EXPECT_EQ(declared, covered) << "a shared file needs the commands that use it here";
}

}  // namespace
}  // namespace shared_files_test
}  // namespace orvane::cli_app
