// `pellum process` through the real binary: espeak-ng speech, whisper.cpp on a
// random-weight model (its words are noise, so only the shape of the result is checked)
// and the loopback model provider for the summary.
#include <gtest/gtest.h>

#include <pthread.h>
#include <pty.h>
#include <sys/stat.h>

#include <fcntl.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <thread>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine_home.hpp"
#include "program.hpp"
#include "commands/process_queue.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/shell.hpp"
#include "orvane/note/meeting_id.hpp"
#include "provider_stub.hpp"
#include "orvane/test_support/processes.hpp"
#include "support_audio.hpp"

namespace orvane::cli_app {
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
  orvane::test_support::ProviderStub stub;
  fs::path audio = home.root() / "memo.wav";

  void SetUp() override {
    stub.answer_always(orvane::test_support::StubAnswer::json(
        {{"response", "KEY POINTS:\n- The release moves to Friday [0:01]\n"}, {"done", true}}));
    // A short text context: the random weights decode every window to its end otherwise.
    ASSERT_EQ(testing::set_up_engine_home(home, stub.url(), {.text_ctx = 64}), "");
    orvane::test_support::speech_wav(audio, "Welcome back, the release moves to Friday.");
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
  // Off a terminal: a plain line per stage, the note, and nothing else.
  EXPECT_EQ(r.err, "Transcribing...\nGenerating summary...\nSaving...\nSaved: " + note.string() + "\n");
  EXPECT_EQ(r.out.find("Saved:"), std::string::npos);
  EXPECT_FALSE(fs::exists(home.data() / "current-context.txt"));
  const auto lines = trace_lines(home);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(stages(lines).front(), "process.start");
  EXPECT_EQ(stages(lines).back(), "process.done");
  EXPECT_EQ(lines.front()["content_type"], "meeting");
}

// `wav` with one byte more in its data chunk, that byte there, and the chunk's pad byte
// after it when `pad` (writers leave it out as often): data that ends one byte past its
// last whole sample.
std::string with_half_a_sample(const std::string& wav, bool pad) {
  const auto u32 = [](const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
  };
  const auto put = [](std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
  };
  std::size_t at = 12;
  while (at + 8 <= wav.size() && wav.compare(at, 4, "data") != 0) at += 8 + u32(wav, at + 4) + (u32(wav, at + 4) & 1);
  const std::uint32_t size = u32(wav, at + 4);
  std::string out = wav.substr(0, at + 8 + size) + std::string("\x7f\0", pad ? 2 : 1) +
                    wav.substr(std::min(wav.size(), at + 8 + size));
  put(out, at + 4, size + 1);
  put(out, 4, static_cast<std::uint32_t>(out.size() - 8));
  return out;
}

// Data one byte past its last whole sample, every byte there: each road that reads an
// audio file reads the samples before it and drops the half one, as a file's end.
TEST_F(ProcessCommand, AHalfSampleAtTheEndOfTheDataIsDroppedOnEveryRoad) {
  const fs::path odd = home.root() / "odd.wav";
  const Outcome whole = home.run({"transcribe", audio.string(), "--json"});
  ASSERT_EQ(whole.code(), 0) << whole.err;
  for (const bool pad : {false, true}) {
    orvane::test_support::write_text(odd, with_half_a_sample(testing::slurp(audio), pad));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"process", odd.string(), "--content-type", "meeting"},
          std::vector<std::string>{"transcribe", odd.string(), "--json"}}) {
      SCOPED_TRACE(args.front() + (pad ? ", with the pad byte" : ""));
      const Outcome r = home.run(args);
      EXPECT_EQ(r.code(), 0) << r.err;
      EXPECT_EQ(r.err.find("declared size"), std::string::npos) << r.err;
      // Its samples are the whole file's: nothing of the half one, nor of the pad byte.
      if (args.front() == "transcribe" && r.code() == 0) {
        EXPECT_EQ(nlohmann::json::parse(r.out)["data"]["duration_ms"],
                  nlohmann::json::parse(whole.out)["data"]["duration_ms"]);
      }
    }
  }
}

// The answers `pellum mcp` gives to `lines` (JSON-RPC, one a line), read to its end.
std::vector<nlohmann::json> mcp_answers(const Home& home, const std::vector<std::string>& lines) {
  const fs::path input = home.root() / "mcp-input.jsonl";
  {
    std::ofstream out(input);
    for (const auto& line : lines) out << line << "\n";
  }
  const int fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
  auto running = home.start({"mcp"}, {}, std::nullopt, false, fd);
  ::close(fd);
  const Outcome r = running.finish();
  EXPECT_EQ(r.code(), 0) << r.err;
  std::vector<nlohmann::json> answers;
  std::istringstream out(r.out);
  for (std::string line; std::getline(out, line);)
    if (!line.empty()) answers.push_back(nlohmann::json::parse(line));
  return answers;
}

// One recording processed twice makes two meetings, each named by its own id on every
// road: the webhook's payload, the note's own id (what its link carries) and the AI
// apps' listing of the two once both are shared.
TEST_F(ProcessCommand, TwoNotesOfOneRecordingAreTwoMeetingsOnEveryRoad) {
  orvane::test_support::ProviderStub receiver;
  receiver.answer_always({204, ""});
  const Outcome added = home.run({"automations", "add", "--name", "Local", "--url", receiver.url() + "/hook"});
  ASSERT_EQ(added.code(), 0) << added.err;
  for (int run = 0; run < 2; ++run) {
    const Outcome r = home.run({"process", audio.string(), "--content-type", "meeting", "--title", "Release sync"});
    ASSERT_EQ(r.code(), 0) << r.err;
    // What a webhook is sent for the note, as its test delivery sends it.
    const fs::path note = nlohmann::json::parse(r.out)["file"].get<std::string>();
    const Outcome sent = home.run({"automations", "test", "--meeting", note.string()});
    ASSERT_EQ(sent.code(), 0) << sent.err;
  }
  const auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), 2u);
  std::map<std::string, std::string> id_of;  // by note
  for (const auto& request : requests) {
    const nlohmann::json meeting = request.json()["meeting"];
    const std::string path = meeting["path"];
    EXPECT_EQ(meeting["id"], note::markdown::meeting_id(slurp(path))) << path;
    EXPECT_EQ(meeting["url"], "pellum://meeting/" + meeting["id"].get<std::string>());
    id_of[path] = meeting["id"];
  }
  ASSERT_EQ(id_of.size(), 2u);
  EXPECT_NE(id_of.begin()->second, id_of.rbegin()->second);

  fs::create_directories(home.root() / ".pellum");
  std::ofstream(home.root() / ".pellum" / "mcp-selection.json")
      << nlohmann::json{{"meetings", {id_of.begin()->first, id_of.rbegin()->first}}}.dump();
  const auto answers = mcp_answers(
      home, {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})",
             R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_meetings","arguments":{}}})"});
  ASSERT_EQ(answers.size(), 2u);
  const nlohmann::json listed = answers[1]["result"]["structuredContent"]["meetings"];
  std::set<std::string> offered, given;
  for (const auto& meeting : listed) offered.insert(meeting["meeting_id"].get<std::string>());
  for (const auto& [path, id] : id_of) given.insert(id);
  EXPECT_EQ(offered, given) << listed.dump();
}

// A recording with too few words for speech, kept for its notes, gets a note that says
// how to retry it: the audio is named by its absolute path though the command was given
// a relative one, so the line still works from any folder.
TEST_F(ProcessCommand, ANoteWithoutSpeechNamesTheAudioFromTheRoot) {
  std::string settings = slurp(home.config());
  const std::string any_words = "min_words = 0\n";
  ASSERT_NE(settings.find(any_words), std::string::npos) << settings;
  settings.replace(settings.find(any_words), any_words.size(), "min_words = 100000\n");
  home.write_config(settings);
  const fs::path recordings = home.root() / "recordings";
  fs::create_directories(recordings);
  orvane::test_support::silence_wav(recordings / "quiet.wav", 3.0);
  home.run_in(recordings);
  const Outcome r = home.run({"process", "quiet.wav", "--note", "call with Ana"});
  ASSERT_EQ(r.code(), 0) << r.err;
  const fs::path note = nlohmann::ordered_json::parse(r.out)["file"].get<std::string>();
  const std::string text = slurp(note);
  ASSERT_NE(text.find("*No speech detected in this recording.*"), std::string::npos) << text;
  const std::string absolute = (recordings / "quiet.wav").string();
  EXPECT_NE(text.find("**Retry audio**: `" + absolute + "`\n"), std::string::npos) << text;
  EXPECT_NE(text.find("`pellum process " + base::text::shell_quote(absolute) + "`"), std::string::npos) << text;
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

// Standard error on a terminal 60 columns wide: the stage line drawn and redrawn in
// place (its percent as soon as the transcription reports one), cut to the width,
// erased before the final line and `Saved:`; the result alone on standard output.
TEST_F(ProcessCommand, OnATerminalOneProgressLineRedrawsInPlace) {
  int master = -1, slave = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 60;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
  testing::Running running =
      home.start({"process", audio.string(), "--content-type", "meeting"}, {{"TERM", "xterm"}}, std::nullopt, false, -1, slave);
  ::close(slave);
  const std::string seen = testing::read_terminal(master);
  const Outcome r = running.finish();
  ASSERT_EQ(r.code(), 0) << seen;
  const auto result = nlohmann::json::parse(r.out);
  const std::string note = result["file"].get<std::string>();

  EXPECT_TRUE(seen.starts_with("\rTranscribing...  0:00 elapsed")) << seen;
  EXPECT_NE(seen.find("\rTranscribing...   0%  0:"), std::string::npos) << seen;
  EXPECT_NE(seen.find("\rSaving...  "), std::string::npos) << seen;
  // The last line drawn is erased, then the final line and the note (the terminal
  // turns each line feed into a carriage return and a line feed).
  const auto done = seen.rfind("\rDone in ");
  ASSERT_NE(done, std::string::npos) << seen;
  EXPECT_EQ(seen[done - 1], ' ') << "the line before it is blanked out: " << seen;
  EXPECT_TRUE(seen.substr(done).ends_with(".\r\nSaved: " + note + "\r\n")) << seen;
  // Every drawn line fits in 59 columns; nothing else (no log line) was written.
  std::size_t at = 0;
  while (at < done) {
    const auto next = seen.find('\r', at + 1);
    const std::string piece = seen.substr(at + 1, std::min(next, done) - at - 1);
    EXPECT_LE(piece.size(), 59u) << piece;
    EXPECT_EQ(piece.find('\n'), std::string::npos) << piece;
    at = next;
  }
  EXPECT_EQ(seen.find("[info]"), std::string::npos) << seen;
}

// Off a terminal, on a run that fails at the model: one plain line per stage, the
// error, and no diagnostic lines unless `--verbose` or a valid SPDLOG_LEVEL asks for
// them; those always reach the step log.
TEST(ProcessLogLines, OnStandardErrorOnlyWhenAskedFor) {
  Home home;
  home.write_config("output_dir = \"" + (home.root() / "notes").string() +
                    "\"\n[transcription]\nmodel = \"test\"\nmodel_path = \"" + (home.root() / "no-models").string() +
                    "\"\n[diarization]\nengine = \"none\"\n");
  const fs::path audio = home.root() / "memo.wav";
  orvane::test_support::speech_wav(audio, "Hello.");
  struct Case {
    std::vector<std::string> before;
    std::map<std::string, std::string> env;
    bool log_lines;
  } cases[] = {
      {{}, {}, false},
      {{"--verbose"}, {}, true},
      {{"-v"}, {}, true},
      {{}, {{"SPDLOG_LEVEL", "info"}}, true},
      {{}, {{"SPDLOG_LEVEL", "loud"}}, false},  // not a filter: the default holds
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before.empty() ? (c.env.empty() ? "default" : c.env.begin()->second) : c.before.front());
    fs::remove(home.data() / "logs" / "orvane.log");
    std::vector<std::string> args = c.before;
    for (const char* word : {"process", "--content-type", "meeting"}) args.emplace_back(word);
    args.push_back(audio.string());
    const Outcome r = home.run(args, c.env);
    EXPECT_EQ(r.code(), 1) << r.err;
    EXPECT_TRUE(r.err.starts_with(c.log_lines ? "" : "Transcribing...\nError: ")) << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("\x1b"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("] [info] starting pipeline") != std::string::npos, c.log_lines) << r.err;
    EXPECT_NE(r.err.find("Transcribing...\n"), std::string::npos) << r.err;
    const std::string kept = slurp(home.data() / "logs" / "orvane.log");
    bool found = false;
    std::istringstream lines(kept);
    for (std::string line; std::getline(lines, line);) {
      const auto entry = nlohmann::json::parse(line);
      found |= entry.value("level", "") == "info" && entry.value("message", "").starts_with("starting pipeline");
    }
    EXPECT_TRUE(found) << kept;
  }
}

TEST_F(ProcessCommand, NoteIsRefusedWhileARecordingRuns) {
  orvane::test_support::LockHolder owner(home.data() / "recording.pid");
  std::ofstream(home.data() / "current-context.txt") << "the recording's own context";
  const Outcome r = home.run({"process", audio.string(), "--note", "mine"});
  EXPECT_EQ(r.code(), 1);
  EXPECT_NE(r.err.find("a recording is in progress"), std::string::npos) << r.err;
  EXPECT_EQ(slurp(home.data() / "current-context.txt"), "the recording's own context");
  EXPECT_TRUE(entries(home.root() / "notes").empty());
}

}  // namespace
}  // namespace orvane::cli_app

namespace orvane::cli_app {
namespace {

// The worker `record` starts must not carry what the recorder set up for itself (the
// ignored termination signal, the blocked Ctrl-C) nor stay in the terminal's session.
TEST(SpawnDetached, OwnSessionDefaultSignalsEmptyMaskAndNullStreams) {
  orvane::test_support::TempDir dir;
  orvane::test_support::ScopedEnv level("SPDLOG_LEVEL", std::nullopt);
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
}  // namespace orvane::cli_app
