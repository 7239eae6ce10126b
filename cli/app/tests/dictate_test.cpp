// `pellum dictate`: the destination rules, the event lines and the history record in
// process; then the real binary in a temporary home: `--preflight` with the model
// present, missing and truncated, and sessions on a private sound server ended by
// Ctrl-C, the termination signal or a hang-up, one of them leaving its text on a private
// X server's clipboard.
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine_home.hpp"
#include "program.hpp"
#include "commands/dictate.hpp"
#include "orvane/dictation/memory.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::cli_app {
namespace dictate_test {

namespace fs = std::filesystem;
namespace event = dictation_session::event;
using testing::Home;
using testing::Outcome;

TEST(DictateCommand, DestinationForTheRun) {
  struct Case {
    std::string configured;
    bool to_stdout;
    bool note_only;
    std::string destination;
    bool daily_note_log;
  };
  const Case cases[] = {
      {"insert", false, false, "clipboard", true},  // no application to type into
      {"clipboard", false, false, "clipboard", true},
      {"daily_note", false, false, "daily_note", true},
      {"insert", true, false, "stdout", true},  // --stdout alone still logs to the daily note
      {"insert", true, true, "stdout", false},
      {"clipboard", false, true, "daily_note", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} stdout={} note-only={}", c.configured, c.to_stdout, c.note_only));
    config::Config config;
    config.dictation.destination = c.configured;
    const config::Config run = dictation_config_for_run(config, c.to_stdout, c.note_only);
    EXPECT_EQ(run.dictation.destination, c.destination);
    EXPECT_EQ(run.dictation.daily_note_log, c.daily_note_log);
    EXPECT_EQ(config.dictation.destination, c.configured);  // the settings themselves stay
  }
}

TEST(DictateCommand, EventLines) {
  const dictation_session::DictationModelMissing missing{"base", "/m/ggml-base.bin", "pellum setup --model base"};
  struct Case {
    dictation_session::DictationEvent event;
    bool to_stdout;
    std::string line;
    std::optional<Delivered> delivered = {};
  };
  const Case cases[] = {
      {event::Engine{true}, false, ""},
      {event::Listening{}, false, "[pellum] Listening...\n"},
      {event::Accumulating{}, false, "[pellum] Speaking detected...\n"},
      {event::Processing{}, false, "[pellum] Transcribing...\n"},
      {event::Partial{"so far"}, false, "\r\x1b[K[pellum] so far"},
      {event::Partial{"bell\x07 \x1b]0;title\x07"}, false, "\r\x1b[K[pellum] bell\\x07 \\x1B]0;title\\x07"},
      {event::Level{7}, false, ""},
      {event::Silence{3000, 1000}, false, ""},
      {event::Success{}, true, "\n[pellum] Captured text\n"},
      // A success says what was done with its text: nothing yet while it is kept for the end.
      {event::Success{}, false, "\n[pellum] Captured text\n"},
      {event::Success{}, false, "\n[pellum] Done \u2014 text copied to clipboard\n", Delivered{"clipboard"}},
      {event::Success{}, false, "\n[pellum] Done \u2014 clipboard write failed\n", Delivered{"clipboard", true}},
      {event::Success{}, false, "\n[pellum] Done \u2014 text saved to a file\n", Delivered{"file"}},
      {event::Success{}, false, "\n[pellum] Done \u2014 text added to today's note\n", Delivered{"daily_note"}},
      {event::Listening{}, false, "[pellum] Listening...\n", Delivered{"clipboard", true}},  // only the success line tells
      {event::ModelMissing{missing}, false,
       "[pellum] Dictation model not installed: base\nExpected: /m/ggml-base.bin\nFix: pellum setup --model base\n"},
      {event::Cancelled{}, false, "[pellum] Dictation cancelled\n"},
      {event::Yielded{}, false, "[pellum] Recording started \u2014 yielding dictation\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dictation_event_line(c.to_stdout, c.event, c.delivered), c.line) << c.event.index();
}

// A partial is redrawn on its open line; whatever comes next begins a line of its own.
TEST(DictateCommand, ALineAfterAPartialStartsOnItsOwnLine) {
  DictationScreen screen;
  std::string drawn;
  for (const dictation_session::DictationEvent& e :
       std::vector<dictation_session::DictationEvent>{event::Accumulating{}, event::Partial{"thanks for"},
                                                      event::Partial{"thanks for the facts"}, event::Level{3},
                                                      event::Processing{}, event::Partial{"next"}, event::Success{}})
    drawn += screen.next(true, e);
  EXPECT_EQ(drawn,
            "[pellum] Speaking detected...\n\r\x1b[K[pellum] thanks for\r\x1b[K[pellum] thanks for the facts\n"
            "[pellum] Transcribing...\n\r\x1b[K[pellum] next\n[pellum] Captured text\n");
}

// Off a terminal (standard error is a file here) the partials, which only redraw their
// line, are not written: the file holds the lines that stand and no terminal controls.
TEST(DictateCommand, APipeGetsNoPartials) {
  DictationScreen screen;
  ::testing::internal::CaptureStderr();
  for (const dictation_session::DictationEvent& e : std::vector<dictation_session::DictationEvent>{
           event::Accumulating{}, event::Partial{"thanks for"}, event::Processing{}, event::Success{}})
    screen.print(true, e);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[pellum] Speaking detected...\n[pellum] Transcribing...\n\n[pellum] Captured text\n");
}

TEST(DictateCommand, ResultsGoToTheHistoryUnlessItIsOff) {
  dictation_session::DictationResult result;
  result.raw_text = "um hello there";
  result.text = "Hello there.";
  result.engine = "whisper:test";
  result.model = "test";
  result.destination = "daily_note";
  result.daily_note_logged = true;
  result.duration_secs = 2.5;

  record_dictation_result(false, "off", result);
  EXPECT_FALSE(fs::exists(dictation::dictation_memory::history_path()));

  record_dictation_result(false, "recent", result);
  const auto history = dictation::dictation_memory::load_recent(0);
  ASSERT_TRUE(history.has_value());
  ASSERT_EQ(history->size(), 1u);
  const auto& record = history->front();
  EXPECT_EQ(record.raw_text, "um hello there");
  EXPECT_EQ(record.cleaned_text, "Hello there.");
  EXPECT_EQ(record.engine_id, "whisper:test");
  EXPECT_EQ(record.destination, "daily_note");
  EXPECT_TRUE(record.daily_note_appended);
  EXPECT_FALSE(record.recovery_audio_path.has_value());
  EXPECT_FALSE(record.target_context.has_value());
  EXPECT_EQ(record.insertion, (dictation::dictation_memory::DictationInsertionMemory{
                                  "saved", "daily_note", true, false, "Saved dictation to the daily note."}));
  EXPECT_EQ(cli_insertion("stdout").message, "Printed dictation to stdout.");
  EXPECT_EQ(cli_insertion("clipboard", true),
            (dictation::dictation_memory::DictationInsertionMemory{"failed", "clipboard_only", false, false,
                                                                  "Could not copy dictation to the clipboard."}));
  EXPECT_EQ(cli_insertion("Stdout").method, "clipboard_only");  // compared byte for byte
}

// ---- The real binary -------------------------------------------------------------------

const std::string starting = "[pellum] Starting dictation (Ctrl-C to stop)...\n";
const std::string accumulating =
    "[pellum] Speak naturally. Text accumulates across pauses and is written when dictation ends.\n";
const std::string per_pause = "[pellum] Speak naturally. Text goes to clipboard after each pause.\n";

bool dictate_poll_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool dictate_has_exited(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

TEST(DictatePreflight, ModelPresentMissingAndTruncated) {
  Home home;
  ASSERT_EQ(testing::set_up_engine_home(home), "");
  // A models folder whose name a shell would expand: the remedy must quote it.
  const fs::path models = home.root() / "models $HOME";
  fs::create_directories(models);
  fs::copy_file(home.root() / "models" / "ggml-test.bin", models / "ggml-test.bin");
  home.write_config(fmt::format("[transcription]\nmodel_path = \"{}\"\n[dictation]\nmodel = \"test\"\n", models.string()));

  const Outcome present = home.run({"dictate", "--preflight"});
  EXPECT_EQ(present.code(), 0) << present.err;
  EXPECT_EQ(present.out, "");
  EXPECT_EQ(present.err, "");

  // A released model's name with far fewer bytes than its size: a download cut short.
  std::ofstream(models / "ggml-tiny.bin", std::ios::binary) << std::string(4096, 'g');
  home.write_config(fmt::format("[transcription]\nmodel_path = \"{}\"\n[dictation]\nmodel = \"tiny\"\n", models.string()));
  const Outcome truncated = home.run({"dictate", "--preflight"});
  EXPECT_EQ(truncated.code(), 1);
  // The path quoted whole, so the shell neither splits it nor expands `$HOME`.
  EXPECT_TRUE(truncated.err.starts_with(
      fmt::format("Error: Dictation model not installed: tiny\nExpected: {0}\nFix: rm -- '{0}' && pellum setup --model ",
                  (models / "ggml-tiny.bin").string())))
      << truncated.err;

  home.write_config(fmt::format("[transcription]\nmodel_path = \"{}\"\n[dictation]\nmodel = \"test\"\n", models.string()));
  fs::remove(models / "ggml-test.bin");
  // Without --preflight the same check refuses before any microphone opens: there is no
  // sound server here.
  for (const bool session : {false, true}) {
    const Outcome missing = session ? home.run({"dictate"}, {{"PULSE_SERVER", "unix:/nonexistent"}})
                                    : home.run({"dictate", "--preflight"});
    EXPECT_EQ(missing.code(), 1);
    EXPECT_NE(missing.err.find("Dictation model not installed: test\nExpected: " + (models / "ggml-test.bin").string() +
                               "\nFix: pellum setup --model"),
              std::string::npos)
        << missing.err;
    EXPECT_EQ(missing.err.find("Starting dictation"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(home.data() / "dictation.pid"));
}

class DictateSession : public ::testing::Test {
 protected:
  orvane::test_support::PulseServer server;
  Home home;

  void SetUp() override { ASSERT_EQ(testing::set_up_engine_home(home), ""); }

  // The random-weight model whose noise decodes to words on the test speech: for the
  // tests that need a text to deliver (which words does not matter).
  void use_wordy_model() const {
    const auto made = orvane::test_support::make_whisper_test_model(home.root() / "models" / "ggml-test.bin", {.seed = 2});
    ASSERT_TRUE(made) << made.error();
  }

  bool listening() const {
    return testing::slurp(home.data() / "dictation-startup-debug.jsonl").find("\"listening_emitted\"") !=
           std::string::npos;
  }

  void dictation_settings(const std::string& extra) const {
    std::ofstream(home.config(), std::ios::app) << "[dictation]\nmodel = \"test\"\n" << extra;
  }

  // A session started, optionally spoken to, then ended by `ending` (Ctrl-C unless
  // said); its outcome.
  Outcome run_session(const std::vector<std::string>& args, bool speak, int code = 0,
                      std::map<std::string, std::string> env = {}, int ending = SIGINT) {
    fs::remove(home.data() / "dictation-startup-debug.jsonl");
    env["PULSE_SERVER"] = server.server();
    auto running = home.start(args, env);
    const bool started =
        dictate_poll_until([&] { return fs::exists(home.data() / "dictation.pid") && listening(); },
                           std::chrono::seconds(30));
    if (started && speak) {
      auto player = server.play(server.speech_file("We will ship the export fix on Friday.", "speech"), "micsink");
      player->wait();
      // The pause after the speech ends the utterance.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    ::kill(running.pid, ending);
    const bool ended =
        dictate_poll_until([&] { return dictate_has_exited(running.pid); }, std::chrono::seconds(started ? 60 : 0));
    if (!ended) ::kill(running.pid, SIGKILL);
    Outcome outcome = running.finish();
    EXPECT_TRUE(started) << outcome.err;
    EXPECT_TRUE(ended) << outcome.err;
    EXPECT_EQ(outcome.code(), code) << outcome.err;
    EXPECT_NE(outcome.err.find("Stopping dictation... (Ctrl+C again to force quit)"), std::string::npos) << outcome.err;
    EXPECT_FALSE(fs::exists(home.data() / "dictation.pid"));
    return outcome;
  }

  std::vector<dictation::dictation_memory::DictationMemoryRecord> history() const {
    const orvane::test_support::ScopedEnv data("ORVANE_DATA_DIR", home.data().string());
    auto records = dictation::dictation_memory::load_recent(0);
    EXPECT_TRUE(records.has_value());
    return records ? *records : std::vector<dictation::dictation_memory::DictationMemoryRecord>{};
  }
};

TEST_F(DictateSession, TheBannerFollowsAccumulate) {
  for (const bool accumulate : {true, false}) {
    SCOPED_TRACE(accumulate);
    ASSERT_EQ(testing::set_up_engine_home(home), "");
    dictation_settings(fmt::format("accumulate = {}\n", accumulate));
    const Outcome outcome = run_session({"dictate"}, false);
    EXPECT_TRUE(outcome.err.starts_with(starting + (accumulate ? accumulating : per_pause))) << outcome.err;
    EXPECT_NE(outcome.err.find("[pellum] Listening...\n"), std::string::npos) << outcome.err;
  }
}

// Ctrl-C, the termination signal (a logout, a service manager) and a hang-up (a closed
// terminal) each end the session as its stop does: the text is delivered first.
TEST_F(DictateSession, EverySignalEndsItWithTheTextDelivered) {
  use_wordy_model();
  dictation_settings("accumulate = true\n");
  for (const int ending : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(ending));
    const Outcome outcome = run_session({"dictate", "--stdout", "--note-only"}, true, 0, {}, ending);
    EXPECT_FALSE(outcome.out.empty()) << "no text delivered\n" << outcome.err;
    EXPECT_NE(outcome.err.find("\n[pellum] Captured text\n"), std::string::npos) << outcome.err;
  }
}

TEST_F(DictateSession, StdoutCarriesOnlyTheText) {
  use_wordy_model();
  dictation_settings("accumulate = false\n");
  const Outcome outcome = run_session({"dictate", "--stdout", "--note-only"}, true);
  const auto records = history();
  ASSERT_FALSE(records.empty()) << outcome.err;
  std::string printed;
  for (auto it = records.rbegin(); it != records.rend(); ++it) printed += it->cleaned_text + "\n";
  EXPECT_EQ(outcome.out, printed);
  EXPECT_NE(outcome.err.find("\n[pellum] Captured text\n"), std::string::npos) << outcome.err;
  for (const auto& record : records) {
    EXPECT_EQ(record.destination, "stdout");
    EXPECT_EQ(record.insertion.method, "stdout");
    EXPECT_FALSE(record.daily_note_appended);  // --note-only with --stdout: no daily note
  }
}

// Each destination's success says what was done with the text: a file or the day's note
// written, never a copy to the clipboard that was not made, whether the text is written
// after each pause or once at the end.
TEST_F(DictateSession, TheSuccessLineSaysWhereTheTextWent) {
  const struct {
    const char* destination;
    std::vector<std::string> args;
    const char* said;
  } rows[] = {
      {"file", {"dictate"}, "\n[pellum] Done \u2014 text saved to a file\n"},
      {"clipboard", {"dictate", "--note-only"}, "\n[pellum] Done \u2014 text added to today's note\n"},
  };
  for (const bool accumulate : {false, true})
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.said) + (accumulate ? ", accumulating" : ""));
      ASSERT_EQ(testing::set_up_engine_home(home), "");
      use_wordy_model();
      dictation_settings(fmt::format("accumulate = {}\ndestination = \"{}\"\n", accumulate, row.destination));
      const Outcome outcome = run_session(row.args, true);
      EXPECT_NE(outcome.err.find(row.said), std::string::npos) << outcome.err;
      EXPECT_EQ(outcome.err.find("copied to clipboard"), std::string::npos) << outcome.err;
    }
}

TEST_F(DictateSession, TheTextStaysOnTheClipboardAfterExit) {
  orvane::test_support::Xvfb x;
  use_wordy_model();
  dictation_settings("");  // destination "insert", accumulate on: the joined text at the end
  const Outcome outcome = run_session({"dictate"}, true);
  const auto records = history();
  ASSERT_EQ(records.size(), 1u) << outcome.err;
  EXPECT_EQ(records.front().destination, "clipboard");
  EXPECT_EQ(records.front().insertion.method, "clipboard_only");
  EXPECT_NE(outcome.err.find("\n[pellum] Done \u2014 text copied to clipboard\n"), std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.out, "");

  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t reader = ::fork();
  if (reader == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::execlp("xclip", "xclip", "-selection", "clipboard", "-o", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  const std::string clipboard = testing::drain(out[0]);
  ::waitpid(reader, nullptr, 0);
  EXPECT_EQ(clipboard, records.front().cleaned_text);
}

// A clipboard tool that fails: the failure is told, recorded and in the exit status, and
// the text is still in the history. Both orders of the success line and the result
// handler: after each pause the handler comes first, with accumulate the line does.
TEST_F(DictateSession, AFailedClipboardWriteIsNoSuccess) {
  const fs::path bin = home.root() / "bin";
  orvane::test_support::write_script(bin / "xclip", "cat >/dev/null; echo 'no clipboard here' >&2; exit 1");
  const char* path = std::getenv("PATH");
  const std::map<std::string, std::string> env = {
      {"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}, {"DISPLAY", ":77"}, {"WAYLAND_DISPLAY", ""}};
  for (const bool accumulate : {false, true}) {
    SCOPED_TRACE(accumulate);
    ASSERT_EQ(testing::set_up_engine_home(home), "");
    use_wordy_model();
    {
      const orvane::test_support::ScopedEnv data("ORVANE_DATA_DIR", home.data().string());
      fs::remove(dictation::dictation_memory::history_path());
    }
    dictation_settings(fmt::format("accumulate = {}\ndestination = \"clipboard\"\n", accumulate));
    const Outcome outcome = run_session({"dictate"}, true, 1, env);
    const auto records = history();
    ASSERT_FALSE(records.empty()) << outcome.err;
    for (const auto& record : records) {
      EXPECT_FALSE(record.cleaned_text.empty());
      EXPECT_EQ(record.insertion,
                (dictation::dictation_memory::DictationInsertionMemory{"failed", "clipboard_only", false, false,
                                                                      "Could not copy dictation to the clipboard."}));
    }
    EXPECT_NE(outcome.err.find("[pellum] Clipboard write failed: xclip exited with status 1\n"), std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.err.find("\n[pellum] Done \u2014 clipboard write failed\n"), std::string::npos) << outcome.err;
    // The last success line is the joined text's; an utterance's own, while accumulating,
    // reports no copy, and none says a copy was made before it failed.
    EXPECT_EQ(outcome.err.rfind("[pellum] Done"), outcome.err.rfind("[pellum] Done \u2014 clipboard write failed"))
        << outcome.err;
    EXPECT_EQ(outcome.err.find("text copied to clipboard"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("Error: clipboard write failed"), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.out, "");
  }
}

}  // namespace dictate_test
}  // namespace orvane::cli_app
