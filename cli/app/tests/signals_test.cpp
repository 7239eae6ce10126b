// Ctrl-C, the termination signal and a hang-up reaching each long-running command of the
// release program, started as a user starts it. With each signal at its default, each
// ends the command as its Ctrl-C does: a recording and the watcher stop and finish, the
// others end by the signal. Started with the signal ignored (`nohup`, `trap '' HUP`, a
// background job's Ctrl-C), the signal stays ignored, twice over, and the command runs
// on until another signal ends it as that one would. An ignored signal the command took
// would be taken before that other one: each is sent only once the one before it is no
// longer pending.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine_home.hpp"
#include "program.hpp"
#include "provider_stub.hpp"
#include "recording_audio.hpp"
#include "support_audio.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::cli_app::signals_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;

// A signal mask of `pid`'s main thread, from its /proc status ("SigBlk", "ShdPnd"); none
// once the process is gone.
std::optional<std::uint64_t> mask_of(pid_t pid, const std::string& field) {
  const std::string status = slurp(fs::path("/proc") / std::to_string(pid) / "status");
  const auto at = status.find("\n" + field + ":\t");
  if (at == std::string::npos) return std::nullopt;
  return std::stoull(status.substr(at + field.size() + 3, 16), nullptr, 16);
}

bool holds(std::optional<std::uint64_t> mask, int signal) { return mask && ((*mask >> (signal - 1)) & 1) != 0; }

// Without reaping it, so its status is still there to collect.
bool has_exited(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// One run of a command: its home, what it talks to, its words, its streams.
struct Session {
  Home home;
  std::optional<orvane::test_support::PulseServer> sound;
  std::unique_ptr<orvane::test_support::ProviderStub> provider;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  fs::path err = home.root() / "stderr.txt";
  int in = -1;  // the test's end of its standard input, held open
  Running running;
  std::string out;  // its standard output read so far
  bool asked = false;

  // What arrived on its standard output since the last look, without waiting.
  const std::string& output() {
    for (;;) {
      pollfd p{running.out, POLLIN, 0};
      char buffer[4096];
      if (::poll(&p, 1, 0) <= 0) return out;
      const ssize_t n = ::read(running.out, buffer, sizeof buffer);
      if (n <= 0) return out;
      out.append(buffer, static_cast<std::size_t>(n));
    }
  }
};

// A long-running command: how it is set up, when it is under way, and how its Ctrl-C
// ends it (a stop message and status 0, or the signal itself).
struct Command {
  std::string name;
  std::function<void(Session&)> prepare;
  // Under way, its signals in the hands of the command.
  std::function<bool(Session&)> under_way;
  std::optional<std::string> stop_message;  // none: its Ctrl-C ends it by the signal
  // After it ended: what it must have left behind, and what must be over first.
  std::function<void(Session&)> after = [](Session&) {};
};

void PrintTo(const Command& command, std::ostream* os) { *os << command.name; }

struct Case {
  std::string name;
  int signal;
  bool ignored;
};

class Signals : public ::testing::TestWithParam<Command> {
 protected:
  // Sent, then waited for until no longer pending: a command that held it took it.
  static void send(pid_t pid, int signal) {
    ASSERT_EQ(::kill(pid, signal), 0);
    EXPECT_TRUE(wait_until([&] { return !holds(mask_of(pid, "ShdPnd"), signal); }, 60s));
  }

  // Ended, within a deadline a loaded machine meets; killed otherwise.
  static Outcome ended(Running& running) {
    const bool done = wait_until([&] { return has_exited(running.pid); }, 120s);
    if (!done) ::kill(running.pid, SIGKILL);
    Outcome outcome = running.finish();
    EXPECT_TRUE(done) << "the command did not end";
    return outcome;
  }
};

TEST_P(Signals, EndAsCtrlCDoesUnlessIgnoredAtStart) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  const Command& command = GetParam();
  const std::vector<Case> cases = {
      {"Ctrl-C", SIGINT, false},
      {"the termination signal", SIGTERM, false},
      {"a hang-up", SIGHUP, false},
      {"Ctrl-C ignored at start", SIGINT, true},
      {"the termination signal ignored at start", SIGTERM, true},
      {"a hang-up ignored at start", SIGHUP, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(command.name + ", " + c.name);
    Session run;
    command.prepare(run);
    int in[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    run.in = in[1];
    const int err = ::open(run.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (c.ignored) run.home.run_with_ignored({c.signal});
    run.running = run.home.start(run.args, run.env, std::nullopt, false, in[0], err);
    ::close(in[0]);
    ::close(err);
    const pid_t pid = run.running.pid;
    const bool under_way = wait_until([&] { return command.under_way(run); }, 90s);
    EXPECT_TRUE(under_way) << slurp(run.err);
    // What ends it: the case's signal, or, once that was ignored twice, another.
    int ending = c.signal;
    if (under_way && c.ignored) {
      EXPECT_FALSE(holds(mask_of(pid, "SigBlk"), c.signal)) << "a signal ignored at start is held for the command";
      send(pid, c.signal);
      send(pid, c.signal);
      EXPECT_FALSE(has_exited(pid)) << "ended by a signal ignored at its start";
      ending = c.signal == SIGINT ? SIGTERM : SIGINT;
    }
    if (under_way) ::kill(pid, ending);
    const Outcome outcome = ended(run.running);
    ::close(run.in);
    const std::string said = slurp(run.err);
    if (command.stop_message) {
      EXPECT_EQ(outcome.code(), 0) << outcome.status << "\n" << said;
      const auto stopping = said.find(*command.stop_message);
      EXPECT_NE(stopping, std::string::npos) << said;
      EXPECT_EQ(said.find(*command.stop_message, stopping + 1), std::string::npos) << "asked to stop twice:\n" << said;
      EXPECT_EQ(said.find("Force quit."), std::string::npos) << said;
    } else {
      EXPECT_TRUE(WIFSIGNALED(outcome.status) && WTERMSIG(outcome.status) == ending)
          << "ended by " << (WIFSIGNALED(outcome.status) ? strsignal(WTERMSIG(outcome.status)) : "an exit")
          << ", not by " << strsignal(ending) << "\n"
          << said;
    }
    command.after(run);
  }
}

// The command line's own signal thread has started: the signals it takes are held for it.
bool signal_thread_started(pid_t pid) {
  const auto blocked = mask_of(pid, "SigBlk");
  return holds(blocked, SIGINT) || holds(blocked, SIGTERM);
}

const Command commands[] = {
    {"Watch",
     [](Session& run) {
       fs::create_directories(run.home.root() / "inbox");
       run.args = {"watch", (run.home.root() / "inbox").string()};
     },
     [](Session& run) { return !slurp(run.home.data() / "watch.lock").empty(); }, "\nStopping watcher...\n",
     [](Session& run) { EXPECT_FALSE(fs::exists(run.home.data() / "watch.lock")); }},
    {"Dashboard", [](Session& run) { run.args = {"dashboard", "--no-open", "--port", "0"}; },
     [](Session& run) { return slurp(run.err).find("Press Ctrl+C to stop.\n") != std::string::npos; }, std::nullopt,
     [](Session& run) { EXPECT_FALSE(fs::exists(run.home.data() / "dashboard.url")); }},
    {"Mcp", [](Session& run) { run.args = {"mcp"}; },
     [](Session& run) {
       // Asked once; answered once its loop reads requests.
       if (!std::exchange(run.asked, true)) {
         const std::string hello = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})" "\n";
         EXPECT_EQ(::write(run.in, hello.data(), hello.size()), static_cast<ssize_t>(hello.size()));
       }
       return run.output().find('\n') != std::string::npos;
     },
     std::nullopt},
    {"EventsFollow", [](Session& run) { run.args = {"events", "--follow"}; },
     [](Session& run) { return signal_thread_started(run.running.pid); }, std::nullopt},
    // Held in its summary: the model provider answers long after the test is over.
    {"Process",
     [](Session& run) {
       run.provider = std::make_unique<orvane::test_support::ProviderStub>();
       orvane::test_support::StubAnswer held = orvane::test_support::StubAnswer::json(
           {{"response", "KEY POINTS:\n- Friday [0:01]\n"}, {"done", true}});
       held.delay = 30min;
       run.provider->answer_always(held);
       ASSERT_EQ(set_up_engine_home(run.home, run.provider->url(), {.text_ctx = 64}), "");
       const fs::path audio = run.home.root() / "memo.wav";
       orvane::test_support::speech_wav(audio, "The release moves to Friday.");
       run.args = {"process", audio.string()};
     },
     [](Session& run) { return !run.provider->requests().empty(); }, std::nullopt},
    // This home has no speech model, so the job it queues fails at once in the worker.
    {"Record",
     [](Session& run) {
       run.sound.emplace();
       run.home.write_config("[consent]\nmode = \"off\"\n");
       run.env = {{"PULSE_SERVER", run.sound->server()}};
       run.args = {"record", "--title", "Signals"};
     },
     [](Session& run) {
       return slurp(run.home.data() / "recording.pid").starts_with(std::to_string(run.running.pid)) &&
              seconds_in(capture(run.home)) > 1.0;
     },
     "Stopping recording... (Ctrl+C again to force quit)",
     [](Session& run) {
       EXPECT_TRUE(wait_until([&] {
         const auto status = nlohmann::json::parse(run.home.run({"status"}).out, nullptr, false);
         return status.is_object() && status.value("processing", true) == false;
       }, 60s)) << "the worker the recording started never ended";
     }},
};

// What the command line starts begins as every child of ours does, however the command
// line itself was started: an empty mask and every signal at its default. `health`
// starts ffmpeg, here a spy that reads its own state.
TEST(SignalsOfChildren, EveryChildStartsWithAnEmptyMaskAndDefaultActions) {
  for (const bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "started with every signal it takes ignored" : "started with every signal at its default");
    Home home;
    const fs::path report = home.root() / "ffmpeg-status";
    const fs::path spy = orvane::test_support::write_script(home.root() / "spies" / "ffmpeg",
                                                            "exec cat /proc/self/status > '" + report.string() + "'\n");
    if (ignored) home.run_with_ignored({SIGINT, SIGTERM, SIGHUP});
    const Outcome health = home.run({"health", "--json"}, {{"ORVANE_FFMPEG", spy.string()}, {"SPDLOG_LEVEL", "off"}});
    EXPECT_TRUE(WIFEXITED(health.status)) << health.err;
    const std::string status = slurp(report);
    EXPECT_NE(status.find("\nSigBlk:\t0000000000000000\n"), std::string::npos) << status;
    const auto at = status.find("\nSigIgn:\t");
    ASSERT_NE(at, std::string::npos) << status;
    // Signals 32 and 33 belong to the C library's threads and cannot be set through it:
    // what the environment gave them passes through, every other signal is default.
    const std::uint64_t ignored_mask = std::stoull(status.substr(at + 9, 16), nullptr, 16);
    EXPECT_EQ(ignored_mask & ~((1ULL << 31) | (1ULL << 32)), 0u) << status;
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, Signals, ::testing::ValuesIn(commands),
                         [](const ::testing::TestParamInfo<Command>& info) { return info.param.name; });

}  // namespace
}  // namespace orvane::cli_app::signals_test
