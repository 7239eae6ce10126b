// `pellum sensitive start|stop` and `pellum mic-toggle` through the real binary: a
// session that outlives the command that started it, markers from `pellum note`, the
// debrief asked only on a terminal, and the mute sentinel with and without a recording.
#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "program.hpp"
#include "commands/sensitive.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::cli_app {
namespace {

namespace fs = std::filesystem;
using testing::Home;
using testing::Outcome;
using testing::slurp;

// The path after "Sensitive meeting saved: " on standard error.
fs::path saved_note(const std::string& err) {
  const std::string lead = "Sensitive meeting saved: ";
  const auto at = err.find(lead);
  if (at == std::string::npos) return {};
  const auto end = err.find('\n', at);
  return err.substr(at + lead.size(), end - at - lead.size());
}

// Exact standard-error texts: the step log stays out of them.
const std::map<std::string, std::string> no_step_log = {{"SPDLOG_LEVEL", "off"}};

class SensitiveCommand : public ::testing::Test {
 protected:
  Home home;
  void SetUp() override { home.write_config("output_dir = \"" + (home.root() / "notes").string() + "\"\n"); }
};

TEST_F(SensitiveCommand, StartNoteAndStopFromSeparateCommands) {
  const Outcome started = home.run({"sensitive", "start", "--title", "  Board review  "}, no_step_log);
  ASSERT_EQ(started.code(), 0) << started.err;
  EXPECT_EQ(started.err, "Sensitive meeting started: Board review. Add markers with `pellum note \"...\"`.\n");
  EXPECT_EQ(started.out, "");
  // The starting command has exited; the session is still there for the next ones.
  const auto session = nlohmann::json::parse(slurp(home.data() / "sensitive-session.json"));
  EXPECT_EQ(session["owner_pid"], 0);

  const Outcome again = home.run({"sensitive", "start"}, no_step_log);
  EXPECT_EQ(again.code(), 1);
  EXPECT_EQ(again.err, "Error: sensitive meeting already active: Board review\n");

  const Outcome noted = home.run({"note", "budget approved"}, no_step_log);
  ASSERT_EQ(noted.code(), 0) << noted.err;

  // Standard input is not a terminal: no prompt, the debrief is left for later.
  const Outcome stopped = home.run({"sensitive", "stop"}, no_step_log);
  ASSERT_EQ(stopped.code(), 0) << stopped.err;
  const fs::path note = saved_note(stopped.err);
  ASSERT_FALSE(note.empty()) << stopped.err;
  EXPECT_EQ(stopped.err, "Sensitive meeting saved: " + note.string() +
                             "\n[pellum] Debrief pending: the note is marked `debrief: pending`; add its summary, "
                             "decisions and action items to it when ready.\n");
  EXPECT_EQ(stopped.err.find("Summary: "), std::string::npos);
  const std::string text = slurp(note);
  EXPECT_NE(text.find("title: Board review"), std::string::npos) << text;
  EXPECT_NE(text.find("debrief: pending"), std::string::npos) << text;
  EXPECT_NE(text.find("] budget approved"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(home.data() / "sensitive-session.json"));

  const Outcome none = home.run({"sensitive", "stop"}, no_step_log);
  EXPECT_EQ(none.code(), 1);
  EXPECT_EQ(none.err, "Error: no sensitive meeting in progress\n");
}

// Stops a running session on a terminal that already holds the typed answers.
Outcome stop_on_terminal(const Home& home, const std::string& typed) {
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {};
  (void)!::write(master, typed.data(), typed.size());
  auto running = home.start({"sensitive", "stop"}, no_step_log, std::nullopt, false, slave);
  ::close(slave);
  Outcome result = running.finish();
  ::close(master);
  return result;
}

TEST_F(SensitiveCommand, TheDebriefOnATerminal) {
  struct Case {
    std::string name;
    std::string typed;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"answers, then blank lines end each list",
       "  Went well  \nShip on Friday\n\nAna drafts the memo\n  \n",
       {"Went well", "Ship on Friday", "Ana drafts the memo", "action_items:"},
       {"debrief: pending"}},
      {"every prompt blank", "\n\n\n", {"debrief: pending"}, {"action_items:"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(home.run({"sensitive", "start"}, no_step_log).code(), 0);
    const Outcome stopped = stop_on_terminal(home, c.typed);
    ASSERT_EQ(stopped.code(), 0) << stopped.err;
    EXPECT_TRUE(stopped.err.starts_with("Sensitive meeting debrief. Leave a prompt blank to skip it.\nSummary: "))
        << stopped.err;
    EXPECT_NE(stopped.err.find("Decision (blank when done): "), std::string::npos);
    EXPECT_NE(stopped.err.find("Action item (blank when done): "), std::string::npos);
    EXPECT_EQ(stopped.err.find("Debrief pending"), std::string::npos);
    const std::string text = slurp(saved_note(stopped.err));
    for (const auto& word : c.present) EXPECT_NE(text.find(word), std::string::npos) << word << "\n" << text;
    for (const auto& word : c.absent) EXPECT_EQ(text.find(word), std::string::npos) << word << "\n" << text;
  }
}

// Nothing captures beside a sensitive meeting: a voice sample is refused, saying why,
// before any microphone is asked for, and nothing is recorded.
TEST_F(SensitiveCommand, AVoiceSampleIsRefusedBesideIt) {
  home.write_config("output_dir = \"" + (home.root() / "notes").string() + "\"\n[identity]\nname = \"Ana\"\n");
  ASSERT_EQ(home.run({"sensitive", "start", "--title", "Board"}, no_step_log).code(), 0);
  const Outcome enrolled = home.run({"voice", "enroll", "--seconds", "2"}, no_step_log);
  EXPECT_EQ(enrolled.code(), 1);
  EXPECT_EQ(enrolled.err,
            "Error: sensitive meeting \"Board\" in progress \u2014 nothing is captured beside it; stop it before "
            "recording a voice sample\n");
  ASSERT_EQ(home.run({"sensitive", "stop"}, no_step_log).code(), 0);
}

// A mute the sentinel cannot say is refused, not reported done: a mute where no file can
// be made (the data directory behind a file), and an unmute of a sentinel that cannot be
// removed (in another user's data directory).
TEST(MicToggle, AMuteTheSentinelCannotSayIsAnError) {
  Home home;
  orvane::test_support::write_text(home.root() / "a-file", "");
  const Outcome on = home.run({"mic-toggle", "--state", "on"},
                              {{"SPDLOG_LEVEL", "off"}, {"ORVANE_DATA_DIR", (home.root() / "a-file" / "data").string()}});
  EXPECT_EQ(on.code(), 1);
  EXPECT_EQ(on.out, "");
  EXPECT_TRUE(on.err.starts_with("Error: the microphone's mute could not be changed")) << on.err;

  // Only root can make a data directory of another user's, whose sentinel this user may
  // not remove (the program makes its own data directory private again).
  if (::geteuid() != 0) {
    std::cerr << "the unmute's row needs root's privilege: it is not run\n";
    return;
  }
  constexpr uid_t nobody = 65534;
  orvane::test_support::write_text(home.data() / "mic_mute", "");
  fs::permissions(home.data(), fs::perms(0755));
  (void)::chown(home.root().c_str(), nobody, nobody);
  home.run_as(nobody);
  const Outcome off = home.run({"mic-toggle", "--state", "off"}, no_step_log);
  home.run_as(std::nullopt);
  (void)::chown(home.root().c_str(), 0, 0);
  EXPECT_EQ(off.code(), 1);
  EXPECT_EQ(off.out, "");
  EXPECT_TRUE(off.err.starts_with("Error: the microphone's mute could not be changed")) << off.err;
  EXPECT_TRUE(fs::exists(home.data() / "mic_mute"));
}

TEST(MicToggle, StatesAndTheSentinel) {
  Home home;
  const fs::path sentinel = home.data() / "mic_mute";
  const std::string muted = "mic muted — system audio still capturing\n";
  const std::string unmuted = "mic unmuted\n";
  const std::string no_recording =
      "[pellum] No active recording — the sentinel is set and the next recording starts with the microphone muted.\n";
  struct Step {
    std::vector<std::string> args;
    std::string out;
    bool sentinel;
  } steps[] = {
      {{"mic-toggle", "--state", "on"}, muted, true},
      {{"mic-toggle", "--state", "on"}, muted, true},
      {{"mic-toggle"}, unmuted, false},
      {{"mic-toggle"}, muted, true},
      {{"mic-toggle", "--state", "off"}, unmuted, false},
      {{"mic-toggle", "--state", "off"}, unmuted, false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.args.size() > 2 ? step.args[2] : "flip");
    const Outcome r = home.run(step.args, no_step_log);
    EXPECT_EQ(r.code(), 0) << r.err;
    EXPECT_EQ(r.out, step.out);
    // Said only when there is something to take effect.
    EXPECT_EQ(r.err, step.sentinel ? no_recording : "");
    EXPECT_EQ(fs::exists(sentinel), step.sentinel);
  }
}

// "on" and "off" set the state in any case, as the words are typed, never flip it.
TEST(MicToggle, TheWordsSetTheStateInAnyCase) {
  Home home;
  const fs::path sentinel = home.data() / "mic_mute";
  const std::pair<const char*, bool> steps[] = {{"ON", true}, {"On", true}, {"OFF", false}, {"oFf", false}};
  for (const auto& [word, muted] : steps) {
    SCOPED_TRACE(word);
    const Outcome r = home.run({"mic-toggle", "--state", word}, no_step_log);
    EXPECT_EQ(r.code(), 0) << r.err;
    EXPECT_EQ(r.out, muted ? "mic muted — system audio still capturing\n" : "mic unmuted\n");
    EXPECT_EQ(fs::exists(sentinel), muted);
  }
  const Outcome other = home.run({"mic-toggle", "--state", "mute"}, no_step_log);
  EXPECT_EQ(other.code(), 2);
  EXPECT_FALSE(fs::exists(sentinel));
}

}  // namespace
}  // namespace orvane::cli_app
