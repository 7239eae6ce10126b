// The terminal session with real programs on a real pseudo-terminal: its environment,
// the chunks it relays (never a split character), resizing, the one-session rule and
// the end of a session that takes the program's whole group with it.
#include "orvane/desktop_state/pty.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "orvane/base/text/utf8.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/test_support/env.hpp"
#include "pty_events.hpp"

namespace orvane::desktop_state::pty {
namespace {

using namespace std::chrono_literals;
using pty_test::Events;

StartRequest shell(std::string script, std::string id = "assistant") {
  StartRequest request;
  request.id = std::move(id);
  request.program = "/bin/sh";
  request.arguments = {"-c", std::move(script)};
  request.cwd = "/";
  request.window = "main";
  request.title = "Pellum Assistant";
  return request;
}

// Whether a process runs (a zombie no longer does).
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// ---- The environment ----

TEST(TerminalEnv, BuildsTheSearchPathAndTheFixedNames) {
  test_support::TempDir tmp;
  const fs::path home = tmp / "home";
  const fs::path app = tmp / "app";
  fs::create_directories(home / ".npm-global/bin");
  fs::create_directories(app);
  std::ofstream(app / "pellum") << "";

  struct Case {
    const char* name;
    EnvInputs inputs;
    std::string path;
    std::string home;
    std::string lang;
  };
  const Case cases[] = {
      {"no home, no inherited path",
       {std::nullopt, std::nullopt, std::nullopt, true},
       "/tmp/.cargo/bin:/tmp/.local/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin",
       "/tmp",
       "en_US.UTF-8"},
      {"inherited entries after the fixed ones, none twice; C.UTF-8 without en_US",
       {std::nullopt, "/usr/bin:/opt/tools/bin:/bin:/opt/tools/bin", std::nullopt, false},
       "/tmp/.cargo/bin:/tmp/.local/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:/opt/tools/bin",
       "/tmp",
       "C.UTF-8"},
      {"the program's folder with pellum first, then the npm folder",
       {home, "/usr/bin", app, true},
       app.string() + ":" + home.string() + "/.npm-global/bin:" + home.string() + "/.cargo/bin:" + home.string() +
           "/.local/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin",
       home.string(),
       "en_US.UTF-8"},
      {"a program folder without pellum is not added",
       {std::nullopt, std::nullopt, home, true},
       "/tmp/.cargo/bin:/tmp/.local/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin",
       "/tmp",
       "en_US.UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto env = terminal_env(c.inputs);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"PATH", c.path}, {"HOME", c.home}, {"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}, {"LANG", c.lang}};
    EXPECT_EQ(env, expected);
  }
}

TEST(TerminalEnv, TheSessionsNamesReplaceInheritedOnesAndTheThemeSetsTheColourHint) {
  const EnvInputs inputs{std::nullopt, "/usr/bin", std::nullopt, true};
  const std::vector<std::pair<std::string, std::string>> own = {{"TERM", "dumb"}, {"EDITOR", "vi"}, {"PATH", "/x"}};
  for (const auto& [dark, hint] : std::vector<std::pair<std::optional<bool>, std::optional<std::string>>>{
           {true, "15;0"}, {false, "0;15"}, {std::nullopt, std::nullopt}}) {
    const auto env = session_env(own, inputs, "1.2.3", dark);
    auto value = [&](std::string_view name) -> std::optional<std::string> {
      std::optional<std::string> found;
      int count = 0;
      for (const auto& [n, v] : env)
        if (n == name) found = v, ++count;
      EXPECT_LE(count, 1) << name;
      return found;
    };
    EXPECT_EQ(value("TERM"), "xterm-256color");
    EXPECT_EQ(value("EDITOR"), "vi");
    EXPECT_EQ(value("TERM_PROGRAM"), "Pellum");
    EXPECT_EQ(value("TERM_PROGRAM_VERSION"), "1.2.3");
    EXPECT_EQ(value("COLORFGBG"), hint);
  }
}

TEST(WholeCharacters, HoldsBackOnlyAnUnfinishedCharacter) {
  struct Case {
    std::string bytes;
    std::size_t whole;
  };
  const Case cases[] = {
      {"", 0},           {"abc", 3},           {"a\xE2\x82", 1},     {"a\xE2\x82\xAC", 4}, {"\xF0\x9F\x98", 0},
      {"\xF0\x9F\x98\x80", 4}, {"x\xC3", 1},    {"\x80\x80", 2},      {"\xFF", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(whole_characters(c.bytes), c.whole) << testing::PrintToString(c.bytes);
}

// ---- Sessions ----

TEST(PtySession, RelaysTheOutputThenTheExitAndStaysListedUntilKilled) {
  Events events;
  SessionTable table;
  ASSERT_TRUE(spawn_session(table, shell("printf 'hello from the pty'"), events.emit(), "0.0.0"));
  ASSERT_TRUE(events.wait_exit());
  EXPECT_EQ(events.output(), "hello from the pty");
  const auto all = events.events();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), (std::pair<std::string, std::string>{"pty:exit:assistant", "null"}));
  for (const auto& window : events.windows()) EXPECT_EQ(window, "main");
  EXPECT_EQ(session_title(table, "assistant"), "Pellum Assistant");
  EXPECT_EQ(assistant_session_id(table), "assistant");

  // A second start is refused and leaves the first as it was.
  auto second = spawn_session(table, shell("true"), events.emit(), "0.0.0");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), "Pellum only supports one assistant session at a time.");
  EXPECT_EQ(table.size(), 1u);
  EXPECT_EQ(session_program(table, "assistant"), "/bin/sh");

  Guarded<SessionTable> guarded(std::move(table));
  remove_and_kill(guarded, "assistant");
  remove_and_kill(guarded, "assistant");  // twice, and an unknown id: nothing to do
  remove_and_kill(guarded, "nobody");
  EXPECT_TRUE(guarded.with([](const SessionTable& t) { return t.empty(); }));
}

TEST(PtySession, AMultibyteCharacterSplitAcrossWritesArrivesWhole) {
  Events events;
  SessionTable table;
  ASSERT_TRUE(spawn_session(table, shell(R"(printf 'a\342\202'; sleep 0.3; printf '\254b')"), events.emit(), "0"));
  ASSERT_TRUE(events.wait_exit());
  EXPECT_EQ(events.output(), "a\xE2\x82\xAC" "b");
  for (const auto& chunk : events.chunks()) {
    EXPECT_TRUE(base::text::valid_utf8(chunk)) << testing::PrintToString(chunk);
    EXPECT_LE(chunk.size(), chunk_limit);
  }
  (void)kill_session(std::move(table.begin()->second));
}

TEST(PtySession, LargeOutputComesInChunksOfAtMost4096Bytes) {
  Events events;
  SessionTable table;
  ASSERT_TRUE(spawn_session(table, shell("head -c 100000 /dev/zero | tr '\\0' 'x'"), events.emit(), "0"));
  ASSERT_TRUE(events.wait_exit());
  EXPECT_EQ(events.output(), std::string(100000, 'x'));
  for (const auto& chunk : events.chunks()) EXPECT_LE(chunk.size(), chunk_limit);
  (void)kill_session(std::move(table.begin()->second));
}

TEST(PtySession, TypingAndResizingReachTheProgram) {
  Events events;
  SessionTable table;
  auto request = shell("stty -echo; read line; echo \"got $line\"; read again; stty size; read wait");
  request.cols = 120;
  request.rows = 30;
  ASSERT_TRUE(spawn_session(table, request, events.emit(), "0"));
  ASSERT_TRUE(write_input(table, "assistant", "typed words\n"));
  ASSERT_TRUE(events.wait_output("got typed words"));
  ASSERT_TRUE(resize_session(table, "assistant", 100, 40));
  ASSERT_TRUE(write_input(table, "assistant", "\n"));
  EXPECT_TRUE(events.wait_output("40 100")) << events.output();

  EXPECT_EQ(write_input(table, "other", "x").error().text(), "Session not found");
  EXPECT_EQ(resize_session(table, "other", 1, 1).error().text(), "Session not found");
  EXPECT_EQ(set_session_title(table, "other", "t").error().text(), "Session not found");
  ASSERT_TRUE(set_session_title(table, "assistant", "Discussing: standup"));
  EXPECT_EQ(session_title(table, "assistant"), "Discussing: standup");
  EXPECT_EQ(kill_session(std::move(table.begin()->second)), "main");
  EXPECT_TRUE(events.wait_exit());
}

TEST(PtySession, AProgramThatCannotStartLeavesNothingBehind) {
  Events events;
  SessionTable table;
  auto request = shell("");
  request.program = "/nonexistent/agent";
  request.arguments = {};
  auto started = spawn_session(table, request, events.emit(), "0");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().text(), "Failed to spawn /nonexistent/agent: No such file or directory (os error 2)");
  EXPECT_TRUE(table.empty());

  request = shell("true");
  request.cwd = "/nonexistent-folder";
  started = spawn_session(table, request, events.emit(), "0");
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().text().starts_with("Failed to spawn /bin/sh: ")) << started.error().text();
  EXPECT_TRUE(table.empty());
}

TEST(PtySession, EndingTakesTheWholeGroupEvenWhatIgnoresTheHangUp) {
  // The program and a child it started both ignore SIGHUP, as an agent's tool might.
  Events events;
  SessionTable table;
  ASSERT_TRUE(spawn_session(table, shell("trap '' HUP; (trap '' HUP; exec sleep 60) & echo \"child=$!\"; wait"),
                            events.emit(), "0"));
  ASSERT_TRUE(events.wait_output("\n")) << events.output();
  const std::string out = events.output();
  const auto at = out.find("child=");
  ASSERT_NE(at, std::string::npos) << out;
  const pid_t grandchild = std::stoi(out.substr(at + 6));
  ASSERT_TRUE(running(grandchild));

  (void)kill_session(std::move(table.begin()->second));
  EXPECT_TRUE(events.wait_exit(5s));
  // The kill has been delivered; the reaper of the orphan may take a moment.
  for (int i = 0; i < 200 && running(grandchild); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(running(grandchild));
}

}  // namespace
}  // namespace orvane::desktop_state::pty
