// Contained `process` through a wrapper that plays the trusted bridge: it leads a process
// group of its own, starts `pellum` in it with the audio on descriptor 3, a supervision
// pipe on descriptor 4 and the group in ORVANE_MCP_OUTER_PROCESS_GROUP.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "program.hpp"

namespace orvane::cli_app {
namespace {

namespace fs = std::filesystem;
using testing::Home;
using testing::slurp;

enum class Supervision { Live, ByteWritten, Closed, RegularFile, Missing };

struct Bridge {
  std::vector<std::string> args;
  // "leader": the wrapper's own group; absent: no marker at all.
  std::optional<std::string> marker = "leader";
  Supervision supervision = Supervision::Live;
  std::string audio = "RIFF....WAVEfmt a small wave";
};

struct Contained {
  int wrapper_status = 0;
  pid_t child = -1;
  std::string err;
  std::string out;
};

std::string bytes_of(const Bridge& b) { return std::to_string(b.audio.size()); }

std::vector<std::string> process_args(const std::string& size, const std::string& format = "wav",
                                      const std::string& fd = "3") {
  return {"process", "label.wav", "--content-type", "meeting", "--authorized-input-fd", fd,
          "--authorized-input-bytes", size, "--authorized-input-format", format};
}

bool has_supervisor_thread(pid_t pid) {
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
    if (slurp(task.path() / "comm") == "orvane-supervis\n") return true;
  return false;
}

template <class F>
bool wait_until(F ready, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Runs the bridge; `release` is called once the child's pid is known and before the
// wrapper gives up descriptor 4's write end (the wrapper waits for the control pipe).
class Wrapper {
 public:
  Wrapper(const Home& home, const Bridge& bridge) : home_(home), bridge_(bridge) {}

  pid_t start() {
    const fs::path wav = home_.root() / "authorized.wav";
    std::ofstream(wav, std::ios::binary) << bridge_.audio;
    const fs::path err = home_.root() / "child.err", out = home_.root() / "child.out";
    // Built before fork: the wrapper only makes system calls.
    std::vector<std::string> argv = {"pellum"};
    argv.insert(argv.end(), bridge_.args.begin(), bridge_.args.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    int control[2], report[2];
    if (::pipe(control) != 0 || ::pipe(report) != 0) return -1;
    const pid_t leader = ::fork();
    if (leader != 0) {
      ::close(control[0]);
      ::close(report[1]);
      control_ = control[1];
      if (::read(report[0], &child_, sizeof child_) != sizeof child_) child_ = -1;
      ::close(report[0]);
      return leader_ = leader;
    }
    ::close(control[1]);
    ::close(report[0]);
    ::setpgid(0, 0);
    const std::string group = std::to_string(::getpid());
    int supervision[2];
    if (::pipe(supervision) != 0) ::_exit(120);
    if (bridge_.supervision == Supervision::ByteWritten) (void)!::write(supervision[1], "x", 1);
    if (bridge_.supervision == Supervision::Closed) ::close(supervision[1]);
    const pid_t child = ::fork();
    if (child == 0) {
      // Everything is first moved above the descriptors it ends on, then 3 and 4 last.
      const int audio = ::fcntl(::open(wav.c_str(), O_RDONLY), F_DUPFD, 20);
      const int watched = ::fcntl(supervision[0], F_DUPFD, 20);
      const int file = ::fcntl(::open(wav.c_str(), O_RDONLY), F_DUPFD, 20);
      const int null = ::fcntl(::open("/dev/null", O_RDONLY), F_DUPFD, 20);
      const int out_fd = ::fcntl(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), F_DUPFD, 20);
      const int err_fd = ::fcntl(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), F_DUPFD, 20);
      ::close(supervision[1]);
      ::close(control[0]);
      ::close(report[1]);
      ::dup2(null, 0);
      ::dup2(out_fd, 1);
      ::dup2(err_fd, 2);
      ::dup2(audio, 3);
      if (bridge_.supervision == Supervision::RegularFile) ::dup2(file, 4);
      else if (bridge_.supervision == Supervision::Missing) ::close(4);
      else ::dup2(watched, 4);
      ::setenv("HOME", home_.root().c_str(), 1);
      ::setenv("ORVANE_DATA_DIR", home_.data().c_str(), 1);
      ::setenv("ORVANE_HOME", home_.data().c_str(), 1);
      ::setenv("ORVANE_CONFIG_PATH", home_.config().c_str(), 1);
      ::unsetenv("ORVANE_CLI_RESTRICTED_POLICY");
      if (bridge_.marker)
        ::setenv("ORVANE_MCP_OUTER_PROCESS_GROUP", *bridge_.marker == "leader" ? group.c_str() : bridge_.marker->c_str(), 1);
      else
        ::unsetenv("ORVANE_MCP_OUTER_PROCESS_GROUP");
      ::execv(PELLUM_BINARY, raw.data());
      ::_exit(127);
    }
    ::close(supervision[0]);
    (void)!::write(report[1], &child, sizeof child);
    char byte = 0;
    (void)!::read(control[0], &byte, 1);  // the test's go-ahead: its end closed
    if (bridge_.supervision == Supervision::Live) ::close(supervision[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 100 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0));
  }

  pid_t child() const { return child_; }

  Contained finish() {
    if (control_ >= 0) ::close(control_);
    control_ = -1;
    Contained result;
    ::waitpid(leader_, &result.wrapper_status, 0);
    result.child = child_;
    result.err = slurp(home_.root() / "child.err");
    result.out = slurp(home_.root() / "child.out");
    return result;
  }

  ~Wrapper() {
    if (control_ >= 0) ::close(control_);
  }

 private:
  const Home& home_;
  Bridge bridge_;
  pid_t leader_ = -1;
  pid_t child_ = -1;
  int control_ = -1;
};

// The child ends on its own (refusals): the wrapper exits with its status.
Contained run_contained(const Home& home, const Bridge& bridge) {
  Wrapper wrapper(home, bridge);
  wrapper.start();
  // The wrapper keeps descriptor 4 open until the child has ended (a zombie of the wrapper).
  const std::string stat = "/proc/" + std::to_string(wrapper.child()) + "/stat";
  wait_until([&] { return wrapper.child() <= 0 || slurp(stat).find(") Z") != std::string::npos || !fs::exists(stat); });
  return wrapper.finish();
}

TEST(Contained, ClaimSucceedsAndClosingTheSupervisionPipeKillsTheGroup) {
  Home home;
  // The trace file as a FIFO nobody reads: the run blocks in its first trace line, right
  // after the claim, and stays there until the group is killed.
  fs::create_directories(home.data() / "logs");
  ASSERT_EQ(::mkfifo((home.data() / "logs" / "process-audio-trace.jsonl").c_str(), 0600), 0);
  Bridge bridge;
  bridge.args = process_args(bytes_of(bridge));
  Wrapper wrapper(home, bridge);
  const pid_t leader = wrapper.start();
  const pid_t child = wrapper.child();
  ASSERT_GT(child, 0);
  ASSERT_TRUE(wait_until([&] { return has_supervisor_thread(child); })) << slurp(home.root() / "child.err");
  // Descriptor 3 is gone (the claim took and closed it) while the run goes on.
  ASSERT_TRUE(wait_until([&] { return !fs::exists("/proc/" + std::to_string(child) + "/fd/3"); }));
  EXPECT_EQ(::kill(child, 0), 0);
  const Contained r = wrapper.finish();
  EXPECT_TRUE(WIFSIGNALED(r.wrapper_status) && WTERMSIG(r.wrapper_status) == SIGKILL)
      << "the bridge's own process dies with the group; status " << r.wrapper_status << " " << r.err;
  EXPECT_TRUE(wait_until([&] { return ::kill(-leader, 0) != 0; })) << "no member of the group survives";
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
}

TEST(Contained, RefusalsAtHandOff) {
  struct Case {
    std::string name;
    Bridge bridge;
    std::string error;
  };
  const Bridge base;
  const std::string size = bytes_of(base);
  auto with = [&](auto change) {
    Bridge b = base;
    b.args = process_args(size);
    change(b);
    return b;
  };
  const std::vector<Case> cases = {
      {"descriptor 4 named", with([&](Bridge& b) { b.args = process_args(size, "wav", "4"); }),
       "authorized process input descriptor must be fd 3"},
      {"marker without claim", with([](Bridge& b) { b.args = {"process", "label.wav"}; }),
       "outer process containment requires authorized input"},
      {"claim without marker", with([](Bridge& b) { b.marker.reset(); }),
       "authorized process input requires outer containment"},
      {"lone plus", with([](Bridge& b) { b.marker = "+"; }), "outer process containment marker was invalid"},
      {"lone minus", with([](Bridge& b) { b.marker = "-"; }), "outer process containment marker was invalid"},
      {"letters", with([](Bridge& b) { b.marker = "12a"; }), "outer process containment marker was invalid"},
      {"empty", with([](Bridge& b) { b.marker = ""; }), "outer process containment marker was invalid"},
      {"overflow", with([](Bridge& b) { b.marker = "2147483648"; }), "outer process containment marker was invalid"},
      {"minus zero", with([](Bridge& b) { b.marker = "-0"; }), "outer process containment topology was not verified"},
      {"group one", with([](Bridge& b) { b.marker = "+1"; }), "outer process containment topology was not verified"},
      {"no descriptor 4", with([](Bridge& b) { b.supervision = Supervision::Missing; }),
       "outer process supervisor capability was unavailable"},
      {"descriptor 4 a file", with([](Bridge& b) { b.supervision = Supervision::RegularFile; }),
       "outer process supervisor capability was invalid"},
      {"a byte already written", with([](Bridge& b) { b.supervision = Supervision::ByteWritten; }),
       "outer process supervisor capability was not live"},
      {"bridge end closed", with([](Bridge& b) { b.supervision = Supervision::Closed; }),
       "outer process supervisor capability was not live"},
      {"not a WAV", with([&](Bridge& b) { b.args = process_args(size, "mp3"); }),
       "authorized process input rejected: private processing currently supports bounded WAV input only"},
      {"one byte short of the proof", with([&](Bridge& b) { b.args = process_args(std::to_string(b.audio.size() + 1)); }),
       "authorized process input rejected: inherited source must be an exact caller-owned single-link file"},
      {"unknown content type",
       with([&](Bridge& b) {
         b.args = process_args(size);
         b.args[3] = "Meeting";
       }),
       "unknown content type: Meeting. Use 'meeting' or 'memo'."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    const Contained r = run_contained(home, c.bridge);
    ASSERT_TRUE(WIFEXITED(r.wrapper_status)) << r.wrapper_status;
    EXPECT_EQ(WEXITSTATUS(r.wrapper_status), 1);
    EXPECT_EQ(r.err, "Error: " + c.error + "\n");
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace orvane::cli_app
