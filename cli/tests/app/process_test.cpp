// `pellum process` through the real binary: espeak-ng speech, whisper.cpp on a
// random-weight model (its words are noise, so only the shape of the result is checked)
// and the loopback model provider for the summary.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>

#include <csignal>
#include <thread>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/engine_home.hpp"
#include "app/program.hpp"
#include "commands/process_queue.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "provider_stub.hpp"
#include "support/processes.hpp"
#include "support_audio.hpp"

namespace orvane::cli {
namespace {

namespace fs = std::filesystem;
using testing::Home;
using testing::Outcome;
using testing::slurp;

std::vector<nlohmann::json> trace_lines(const Home& home) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(home.data() / "logs" / "process-audio-trace.jsonl");
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

std::vector<std::string> stages(const std::vector<nlohmann::json>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) out.push_back(line["stage"].get<std::string>());
  return out;
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) names.push_back(entry.path().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A home whose settings point at a random-weight model and the loopback provider.
class ProcessCommand : public ::testing::Test {
 protected:
  Home home;
  orvane::testing::ProviderStub stub;
  fs::path audio = home.root() / "memo.wav";

  void SetUp() override {
    stub.answer_always(orvane::testing::StubAnswer::json(
        {{"response", "KEY POINTS:\n- The release moves to Friday [0:01]\n"}, {"done", true}}));
    ASSERT_EQ(testing::set_up_engine_home(home, stub.url()), "");
    orvane::testing::speech_wav(audio, "Welcome back, the release moves to Friday.");
  }
};

TEST_F(ProcessCommand, SavesTheNoteAndPrintsOneJsonObject) {
  const Outcome r = home.run({"process", audio.string(), "--content-type", "meeting", "--title", "Release sync",
                              "--note", "  the Friday release  "});
  ASSERT_EQ(r.code(), 0) << r.err;
  const auto result = nlohmann::ordered_json::parse(r.out);
  std::vector<std::string> keys;
  for (const auto& [key, value] : result.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"file", "status", "title", "words"})) << r.out;
  EXPECT_EQ(result["status"], "done");
  const fs::path note = result["file"].get<std::string>();
  EXPECT_TRUE(fs::exists(note)) << note;
  EXPECT_NE(r.err.find("Saved: " + note.string() + "\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Saved:"), std::string::npos);
  EXPECT_FALSE(fs::exists(home.data() / "current-context.txt"));
  const auto lines = trace_lines(home);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(stages(lines).front(), "process.start");
  EXPECT_EQ(stages(lines).back(), "process.done");
  EXPECT_EQ(lines.front()["content_type"], "meeting");
}

// Refusals that happen before the pipeline: nothing on standard output, no note, and no
// context file left behind.
TEST_F(ProcessCommand, RefusalsLeaveNothingBehind) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::string missing = (home.root() / "nowhere.wav").string();
  const std::vector<Case> cases = {
      {{"process", missing, "--content-type", "Meeting", "--note", "ctx"},
       "Error: unknown content type: Meeting. Use 'meeting' or 'memo'.\n"},
      {{"process", audio.string(), "--note", "ctx", "--template", "no-such-template"}, ""},
      {{"process", missing, "--note", "ctx"}, "Error: file not found: " + missing + "\n"},
      {{"process", missing, "--authorized-input-bytes", "4"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[2] + " " + c.args.back());
    const auto before = entries(home.data());
    const Outcome r = home.run(c.args);
    EXPECT_NE(r.code(), 0);
    EXPECT_EQ(r.out, "");
    if (!c.error.empty()) {
      EXPECT_EQ(r.err, c.error);
    }
    EXPECT_EQ(r.err.find("Saved:"), std::string::npos);
    EXPECT_FALSE(fs::exists(home.data() / "current-context.txt"));
    EXPECT_TRUE(entries(home.root() / "notes").empty());
    if (c.args[3] == "Meeting") {
      EXPECT_EQ(entries(home.data()), before) << "refused before any file is touched";
    }
  }
  // A template that does not resolve is traced by the dispatcher, with the resolver's text.
  const auto lines = trace_lines(home);
  bool template_traced = false;
  for (const auto& line : lines)
    template_traced |= line["stage"] == "process.error" &&
                       line["error"].get<std::string>().find("no-such-template") != std::string::npos;
  EXPECT_TRUE(template_traced);
}

// A FIFO is named for what it is and never opened: opening it would wait for a writer.
TEST(ProcessInput, AFifoIsNotARegularFile) {
  Home home;
  home.write_config("output_dir = \"" + (home.root() / "notes").string() + "\"\n");
  const fs::path fifo = home.root() / "call.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const Outcome r = home.run({"process", fifo.string()}, {{"SPDLOG_LEVEL", "off"}});
  EXPECT_EQ(r.code(), 1);
  EXPECT_TRUE(r.err.starts_with("Error: I/O error: " + fifo.string() + " is not a regular file\n")) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(ProcessCommand, NoteIsRefusedWhileARecordingRuns) {
  orvane::testing::PellumNamedSleep sleeper;
  orvane::testing::ChildProcess owner(sleeper.argv());
  std::ofstream(home.data() / "recording.pid") << owner.pid();
  std::ofstream(home.data() / "current-context.txt") << "the recording's own context";
  const Outcome r = home.run({"process", audio.string(), "--note", "mine"});
  EXPECT_EQ(r.code(), 1);
  EXPECT_NE(r.err.find("a recording is in progress"), std::string::npos) << r.err;
  EXPECT_EQ(slurp(home.data() / "current-context.txt"), "the recording's own context");
  EXPECT_TRUE(entries(home.root() / "notes").empty());
}

}  // namespace
}  // namespace orvane::cli

namespace orvane::cli {
namespace {

// The worker `record` starts must not carry what the recorder set up for itself (the
// ignored termination signal, the blocked Ctrl-C) nor stay in the terminal's session.
TEST(SpawnDetached, OwnSessionDefaultSignalsEmptyMaskAndNullStreams) {
  orvane::testing::TempDir dir;
  orvane::testing::ScopedEnv level("SPDLOG_LEVEL", std::nullopt);
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
  auto* const old_term = ::signal(SIGTERM, SIG_IGN);
  const fs::path report = dir / "report";
  const fs::path status = dir / "status";
  // The shell masks signals around its own forks, so the mask is read by what it execs.
  const std::string script =
      "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2 | tr '\\n' ' '); "
      "{ echo \"sid $(cut -d' ' -f6 /proc/$$/stat)\"; echo \"fds $fds\"; echo \"level $SPDLOG_LEVEL\"; } > '" +
      report.string() + "'; exec cat /proc/self/status > '" + status.string() + "'";
  auto started = spawn_detached({"/bin/sh", "-c", script});
  ::signal(SIGTERM, old_term);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ASSERT_TRUE(started) << started.error().report();
  for (int i = 0; i < 1000 && slurp(status).find("\nSigCgt:") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string text = slurp(report) + slurp(status);
  EXPECT_NE(text.find("SigBlk:\t0000000000000000\n"), std::string::npos) << text;
  // Signals 32 and 33 belong to the C library's threads and cannot be set through it:
  // what the environment gave them passes through, every other signal is default.
  const auto ignored_at = text.find("SigIgn:\t");
  ASSERT_NE(ignored_at, std::string::npos) << text;
  const unsigned long long ignored = std::stoull(text.substr(ignored_at + 8, 16), nullptr, 16);
  EXPECT_EQ(ignored & ~((1ULL << 31) | (1ULL << 32)), 0u) << text;
  EXPECT_NE(text.find("fds /dev/null /dev/null /dev/null \n"), std::string::npos) << text;
  EXPECT_NE(text.find("level info\n"), std::string::npos) << text;
  const auto sid_at = text.find("sid ");
  ASSERT_NE(sid_at, std::string::npos) << text;
  EXPECT_NE(std::stoi(text.substr(sid_at + 4)), ::getsid(0)) << text;
}

TEST(SpawnDetached, AProgramThatCannotStartIsAnError) {
  auto started = spawn_detached({"/nonexistent/pellum", "process-queue"});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().report(),
            "/nonexistent/pellum could not be started\n\nCaused by:\n    No such file or directory (os error 2)");
}

}  // namespace
}  // namespace orvane::cli
