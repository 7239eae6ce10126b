// The assistant session in a temporary home: the notice rule (one line, no control
// reaching the program), the titles and messages, and starts in each mode against a
// real shell as the session's program, reading what it was typed from its output.
#include "orvane/desktop_recall/assistant_terminal.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>


#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_main/assistant_workspace.hpp"
#include "orvane/desktop_main/recall_workspace.hpp"
#include "orvane/desktop_state/notification_copy.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/test_support/data_dir.hpp"
#include "orvane/test_support/env.hpp"
#include "pty_events.hpp"

namespace orvane::desktop_recall::commands {

using desktop_state::pty::SessionTable;

namespace {

using desktop_state::pty_test::Events;
using test_support::read_text;
using test_support::ScopedEnv;
using test_support::write_text;

// ---- The notice rule ----

TEST(NoticeRule, EveryControlOfATitleBecomesASpace) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"line feed and carriage return", "a\nb\rc", "a b c"},
      {"escape sequence", "x\x1b[2Jy", "x [2Jy"},
      {"Ctrl-C, Ctrl-D, Ctrl-Z, NUL, tab", std::string("a\x03" "b\x04" "c\x1a" "d\0e\tf", 11), "a b c d e f"},
      {"DEL", "a\x7f" "b", "a b"},
      {"C1 CSI and NEL as characters", "a\xC2\x9B" "b\xC2\x85" "c", "a b c"},
      {"a lone C1 byte is no character", "a\x9B" "b", "a\xEF\xBF\xBD" "b"},
      {"printable text stays", "Café – 2025 planning", "Café – 2025 planning"},
  };
  for (const auto& c : cases) EXPECT_EQ(one_line_notice(c.in), c.out) << c.name;
}

TEST(NoticeRule, AShellPrintsTheNoticeAnAgentReceivesALine) {
  EXPECT_EQ(notice_input("/bin/zsh", "hi\nthere"), "cat <<'__ORVANE__'\nhi there\n__ORVANE__\n");
  EXPECT_EQ(notice_input("/usr/local/bin/claude", "hi\x04"), "hi \n");
  for (const auto& [program, shell] : std::vector<std::pair<std::string, bool>>{
           {"/bin/sh", true}, {"bash", true}, {"/usr/bin/fish", true}, {"/bin/zsh", true},
           {"/bin/dash", false}, {"/usr/bin/bash5", false}, {"claude", false}, {"/opt/sh/agent", false}})
    EXPECT_EQ(program_is_shell(program), shell) << program;
}

TEST(AssistantTerminalTexts, TitlesAndMissingPrograms) {
  EXPECT_EQ(meeting_title("/m/2025-03-14-weekly-sync.md"), "Discussing: 2025-03-14 weekly sync");
  EXPECT_EQ(meeting_title("/m/standup-notes.md"), "Discussing: standup notes");
  EXPECT_EQ(meeting_title("/m/2025-3-14-x.md"), "Discussing: 2025 3 14 x");
  EXPECT_EQ(meeting_title("/m/\xff\xfe.md"), "Meeting Discussion");

  EXPECT_EQ(assistant_cli_missing_message("claude", {}, "/h/.pellum/config.toml"),
            "'claude' was not found on PATH or in common install locations. Install Claude Code, or choose another "
            "assistant in the console’s Settings, under AI & Privacy › Recall agent. Settings file: "
            "/h/.pellum/config.toml");
  EXPECT_EQ(assistant_cli_missing_message("gemini", {"/usr/bin/gemini"}, "/c"),
            "Recall needs 'gemini', but the installed copy cannot be run. Reinstall that assistant CLI, or choose "
            "another assistant in the console’s Settings, under AI & Privacy › Recall agent. Pellum found the broken "
            "copy at /usr/bin/gemini.");
}

// The tray's notice of a Recall that cannot start says the message's own sentences, the
// path it ends with left out, never the generic line.
TEST(AssistantTerminalTexts, AMissingProgramsNoticeKeepsItsSentences) {
  const auto notice = [](const std::string& message) {
    return desktop_state::notification_copy::notice_text("AI Assistant", message).body;
  };
  EXPECT_EQ(notice(assistant_cli_missing_message("claude", {}, "/home/u/.pellum/config.toml")),
            "'claude' was not found on PATH or in common install locations. Install Claude Code, or choose another "
            "assistant in the console’s Settings, under AI & Privacy › Recall agent.");
  EXPECT_EQ(notice(assistant_cli_missing_message("gemini", {"/home/u/.local/bin/gemini"}, "/c")),
            "Recall needs 'gemini', but the installed copy cannot be run. Reinstall that assistant CLI, or choose "
            "another assistant in the console’s Settings, under AI & Privacy › Recall agent.");
}

// ---- Starts ----

constexpr std::string_view quiet_shell = "stty -echo; exec sh";

class AssistantStartTest : public test_support::DataDirTest {
 protected:
  AssistantStartTest() : home_("HOME", tmp_.path().string()) {
    config_.output_dir = tmp_ / "meetings";
    fs::create_directories(config_.output_dir);
    config_.assistant.agent = "/bin/sh";
    // Without the terminal's echo only what the shell prints arrives, never split by its prompt.
    config_.assistant.agent_args = {"-c", std::string(quiet_shell)};
    EXPECT_TRUE(config_.save_to(config_path()));
    services_.sessions = std::make_shared<desktop_state::Guarded<SessionTable>>();
    services_.emit = events_.emit();
    services_.version = "0.0.0";
    services_.settings = std::make_shared<const desktop_state::Settings>(config_path());
    services_.show_window = [this](std::string_view window, std::string_view payload) {
      shown_in_.emplace_back(window);
      expanded_.emplace_back(payload);
      return page_listens_;
    };
  }
  ~AssistantStartTest() override { desktop_state::pty::remove_and_kill(*services_.sessions, "assistant"); }

  fs::path config_path() const { return tmp_ / "config.toml"; }
  fs::path ws() const { return data_ / "assistant"; }
  fs::path note(const std::string& name) const {
    const fs::path path = config_.output_dir / name;
    write_text(path, "---\ntitle: Weekly sync\ntype: meeting\ndate: 2025-03-14T10:00:00Z\nduration: 30m\n---\n\n## "
                     "Summary\n\nWe met.\n");
    return path;
  }
  std::expected<AssistantStart, AssistantError> start(std::string_view mode, std::optional<std::string> meeting = {},
                                                      std::optional<std::string> agent = {}) {
    return start_assistant_session(services_, mode, meeting, agent, std::nullopt);
  }

  config::Config config_;
  Events events_;
  AssistantTerminalServices services_;
  std::vector<std::string> expanded_;
  std::vector<std::string> shown_in_;
  // Whether the window shown already had its page (else it was just built).
  bool page_listens_ = true;

 private:
  ScopedEnv home_;
};

TEST_F(AssistantStartTest, RefusedModesTouchNoWorkspaceFile) {
  auto started = start("Meeting", note("a.md").string());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().text(), "Unknown mode: Meeting. Use 'meeting' or 'assistant'.");
  started = start("meeting");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().text(), "meeting_path required for meeting mode");
  EXPECT_FALSE(fs::exists(ws()));
  EXPECT_TRUE(expanded_.empty());
}

TEST_F(AssistantStartTest, ANoteOutsideTheMeetingsFolderFailsAfterTheInstructions) {
  const fs::path outside = tmp_ / "elsewhere.md";
  write_text(outside, "# x\n");
  fs::create_directories(ws());
  write_text(ws() / "ASSISTANT_CONTEXT.md", "old");
  auto started = start("meeting", outside.string());
  ASSERT_FALSE(started);
  EXPECT_TRUE(fs::exists(ws() / "CLAUDE.md"));
  EXPECT_TRUE(fs::exists(ws() / "AGENTS.md"));
  EXPECT_FALSE(fs::exists(ws() / "ASSISTANT_CONTEXT.md"));
  EXPECT_FALSE(fs::exists(ws() / "CURRENT_MEETING.md"));
  EXPECT_TRUE(services_.sessions->with([](const SessionTable& t) { return t.empty(); }));
}

TEST_F(AssistantStartTest, AMissingOrBrokenAgentGetsItsMessage) {
  auto started = start("assistant", std::nullopt, std::string("pellum-no-such-agent"));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().text(), assistant_cli_missing_message("pellum-no-such-agent", {}, config_path()));

  const fs::path broken = tmp_ / "agent-copy";
  write_text(broken, "#!/bin/sh\n");
  ::chmod(broken.c_str(), 0644);
  started = start("assistant", std::nullopt, broken.string());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().text(), assistant_cli_missing_message(broken.string(), {broken}, config_path()));
  // The workspace steps before the search stay done.
  EXPECT_TRUE(fs::exists(ws() / "CLAUDE.md"));
}

TEST_F(AssistantStartTest, AMeetingStartThenRefocusesTheRunningSession) {
  const fs::path first = note("2025-03-14-weekly-sync.md");
  auto started = start("meeting", first.string());
  ASSERT_TRUE(started) << started.error().text();
  EXPECT_EQ(started->id, "assistant");
  EXPECT_EQ(started->title, "Discussing: 2025-03-14 weekly sync");
  EXPECT_TRUE(fs::exists(ws() / "CURRENT_MEETING.md"));
  ASSERT_EQ(expanded_.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(expanded_[0]),
            (nlohmann::json{{"mode", "meeting"}, {"title", "Discussing: 2025-03-14 weekly sync"}}));
  const auto cwd = services_.sessions->with(
      [](const SessionTable& t) { return desktop_state::pty::session_cwd(t, "assistant"); });
  EXPECT_EQ(cwd, ws());

  // Another note, whose name carries a line break and an escape: the shell prints one
  // line and the here-document closes.
  const fs::path second = note("standup\n\x1b[31mnotes.md");
  started = start("meeting", second.string());
  ASSERT_TRUE(started) << started.error().text();
  // Printed by `cat` once the here-document closed.
  EXPECT_TRUE(events_.wait_count("Pellum changed focus to Discussing: standup  [31mnotes. Read CURRENT_MEETING.md", 1))
      << events_.output();
  EXPECT_EQ(services_.sessions->with([](const SessionTable& t) { return t.size(); }), 1u);

  // Back to the assistant: retitled, the meeting's context gone, nothing typed.
  started = start("assistant");
  ASSERT_TRUE(started);
  EXPECT_EQ(started->title, "Pellum Assistant");
  EXPECT_FALSE(fs::exists(ws() / "CURRENT_MEETING.md"));
  EXPECT_EQ(services_.sessions->with([](const SessionTable& t) {
    return desktop_state::pty::session_title(t, "assistant");
  }),
            "Pellum Assistant");

  // Deferred: the deferred instructions, no context files, nothing typed.
  write_text(ws() / "ASSISTANT_CONTEXT.md", "x");
  started = start("deferred");
  ASSERT_TRUE(started);
  EXPECT_EQ(read_text(ws() / "CLAUDE.md"), desktop_main::assistant::deferred_instructions_text());
  EXPECT_EQ(read_text(ws() / "AGENTS.md"), desktop_main::assistant::deferred_instructions_text());
  EXPECT_FALSE(fs::exists(ws() / "ASSISTANT_CONTEXT.md"));
  // What is typed next arrives after anything these starts typed: still two notices.
  ASSERT_TRUE(services_.sessions->with([](SessionTable& t) {
    return desktop_state::pty::write_input(t, "assistant", "echo mark-$((1+1))\n").has_value();
  }));
  ASSERT_TRUE(events_.wait_output("mark-2\r\n")) << events_.output();
  EXPECT_FALSE(events_.wait_count("Pellum changed focus", 2, std::chrono::milliseconds(0))) << events_.output();
  EXPECT_EQ(nlohmann::json::parse(expanded_.back())["mode"], "deferred");
}

TEST_F(AssistantStartTest, TheDebriefStartsASessionAndTypesItsRequest) {
  const fs::path meeting = note("2025-03-14-weekly-sync.md");
  ASSERT_TRUE(run_meeting_debrief(services_, meeting.string()));
  EXPECT_TRUE(events_.wait_output("Run /orvane-debrief for CURRENT_MEETING.md.")) << events_.output();
  // The focus notice is typed only to a session that was already running.
  EXPECT_EQ(events_.output().find("changed focus"), std::string::npos);

  EXPECT_FALSE(run_meeting_debrief(services_, (tmp_ / "nope.md").string()));
}

// ---- The open artifact ----

TEST_F(AssistantStartTest, OpeningAnArtifactRecordsItAndTellsARunningSession) {
  const fs::path artifact = note("2025-03-14-follow-up-email.md");
  ASSERT_TRUE(set_open_artifact(services_, artifact.string()));
  EXPECT_TRUE(fs::exists(ws() / "CURRENT_ARTIFACT.md"));
  const auto recent = desktop_main::commands::load_recent_artifacts(desktop_main::commands::recent_artifacts_path());
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_TRUE(events_.events().empty());  // no session, nothing typed

  // A file of a kind the pane does not open: its message, the list as it was.
  const fs::path picture = config_.output_dir / "slide.png";
  write_text(picture, "png");
  auto refused = set_open_artifact(services_, picture.string());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("Unsupported text file: ")) << refused.error().text();
  EXPECT_EQ(desktop_main::commands::load_recent_artifacts(desktop_main::commands::recent_artifacts_path()).size(), 1u);

  ASSERT_TRUE(start("assistant"));
  ASSERT_TRUE(set_open_artifact(services_, artifact.string()));
  EXPECT_TRUE(events_.wait_count("Pellum opened artifact 2025-03-14-follow-up-email.md. Read CURRENT_ARTIFACT.md", 1))
      << events_.output();
}

TEST_F(AssistantStartTest, ClearingNeverMakesTheWorkspaceAndTellsTheSessionEachTime) {
  ASSERT_TRUE(services_.sessions->with([&](SessionTable& t) {
    desktop_state::pty::StartRequest request{"assistant", "/bin/sh", {"-c", std::string(quiet_shell)},
                                             tmp_.path(), "main",    "Pellum Assistant"};
    return desktop_state::pty::spawn_session(t, request, services_.emit, "0").has_value();
  }));
  ASSERT_TRUE(clear_open_artifact(services_));
  ASSERT_TRUE(clear_open_artifact(services_));
  EXPECT_FALSE(fs::exists(ws()));
  EXPECT_TRUE(events_.wait_count("Pellum cleared the open artifact focus.", 2)) << events_.output();
}

TEST_F(AssistantStartTest, ASessionShowsWhereItStartedAndTheNewTerminalWindowGetsOutputOnceItsPageCalls) {
  namespace dd = desktop_dispatch;
  dd::Rows rows;
  const auto grants = *dd::Grants::parse(
      R"({"terminal":{"pages":["terminal.html"],"commands":["cmd_terminal_info"]},)"
      R"("console":{"pages":["index.html"],"commands":["cmd_spawn_terminal"]}})");
  dd::Managed managed;
  desktop_test_support::FakeInvoke invoke{rows, grants, managed, {.workers = 1}};
  bind_assistant_terminal_rows(rows, services_);

  // The tray's start: the terminal window is built and its page is not there yet, so
  // what the program prints waits in the terminal until that page's first call.
  page_listens_ = false;
  ASSERT_TRUE(start("assistant"));
  EXPECT_EQ(shown_in_, std::vector<std::string>{"terminal"});
  ASSERT_TRUE(services_.sessions->with([](SessionTable& t) {
    return desktop_state::pty::write_input(t, "assistant", "echo held-$((2+3))\n").has_value();
  }));
  EXPECT_FALSE(events_.wait_output("held-5", std::chrono::milliseconds(500))) << events_.output();
  EXPECT_EQ(invoke.answer("cmd_terminal_info", nlohmann::json{{"sessionId", "assistant"}}, "terminal").json, "\"Pellum Assistant\"");
  EXPECT_TRUE(events_.wait_output("held-5")) << events_.output();

  // The console asks while that session runs: it is shown where it started.
  EXPECT_EQ(invoke.answer("cmd_spawn_terminal", nlohmann::json{{"mode", "assistant"}}, "console").json, "\"assistant\"");
  EXPECT_EQ(shown_in_.back(), "terminal");
  desktop_state::pty::remove_and_kill(*services_.sessions, "assistant");
  ASSERT_TRUE(events_.wait_exit());

  // A new session the console asks for shows in the console, whose page listens.
  EXPECT_EQ(invoke.answer("cmd_spawn_terminal", nlohmann::json{{"mode", "assistant"}}, "console").json, "\"assistant\"");
  EXPECT_EQ(shown_in_.back(), "console");
  EXPECT_EQ(services_.sessions->with([](const SessionTable& t) {
    return desktop_state::pty::session_window(t, "assistant");
  }),
            "console");
}

TEST_F(AssistantStartTest, TheRowsAnswerAsThePagesExpect) {
  namespace dd = desktop_dispatch;
  dd::Rows rows;
  const auto grants = *dd::Grants::parse(
      R"({"main":{"pages":["pellum.html"],"commands":["cmd_terminal_info","cmd_spawn_terminal","cmd_pty_resize",)"
      R"("cmd_pty_input","cmd_pty_kill","cmd_voice_status"]}})");
  dd::Managed managed;
  desktop_test_support::FakeInvoke invoke{rows, grants, managed, {.workers = 1}};
  bind_assistant_terminal_rows(rows, services_);
  auto call = [&](const char* name, const nlohmann::json& args) { return invoke.answer(name, args).json; };
  EXPECT_EQ(call("cmd_terminal_info", {{"sessionId", "assistant"}}), "\"Pellum Assistant\"");
  EXPECT_EQ(call("cmd_spawn_terminal", {{"mode", "assistant"}, {"themeDark", true}}), "\"assistant\"");
  EXPECT_EQ(call("cmd_pty_resize", {{"sessionId", "assistant"}, {"cols", 90}, {"rows", 20}}), "null");
  EXPECT_EQ(call("cmd_pty_input", {{"sessionId", "assistant"}, {"data", "echo $COLORFGBG-$TERM_PROGRAM\n"}}), "null");
  EXPECT_TRUE(events_.wait_output("15;0-Pellum")) << events_.output();
  EXPECT_EQ(call("cmd_pty_input", {{"sessionId", "gone"}, {"data", "x"}}), "\"Session not found\"");
  EXPECT_EQ(call("cmd_pty_kill", {{"sessionId", "assistant"}}), "null");
  EXPECT_EQ(call("cmd_pty_kill", {{"sessionId", "assistant"}}), "null");
  EXPECT_TRUE(events_.wait_exit());
  EXPECT_EQ(call("cmd_voice_status", nlohmann::json::object()), R"({"active":false,"available":false})");
}

}  // namespace
}  // namespace orvane::desktop_recall::commands
