// Sensitive meetings from the desktop, in a data directory and meetings folder of a
// temporary folder, with the assistant terminal and notifications recorded.
#include "orvane/desktop_library/sensitive_meetings.hpp"

#include <gtest/gtest.h>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/test_support/data_dir.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::desktop_library {
namespace {

namespace dd = desktop_dispatch;
namespace fs = std::filesystem;
using test_support::write_text;

struct SensitiveMeetings : test_support::DataDirTest {
  fs::path config = tmp_ / "config.toml";
  fs::path meetings = tmp_ / "meetings";
  std::vector<fs::path> assistant_opened;
  std::vector<std::pair<std::string, std::string>> notified;
  std::vector<std::string> typed;
  std::optional<std::string> assistant_program;
  std::optional<std::string> assistant_failure;
  dd::Rows rows;
  dd::Grants grants = *dd::Grants::parse(
      R"({"main":{"pages":["pellum.html"],"commands":["cmd_sensitive_start","cmd_sensitive_stop"]}})");
  dd::Managed managed;
  desktop_test_support::FakeInvoke invoke{rows, grants, managed};

  SensitiveMeetings() {
    fs::create_directories(data_);
    fs::create_directories(meetings);
    write_text(config, "output_dir = \"" + meetings.string() + "\"\n");
    commands::SensitiveMeetingServices s;
    s.settings = std::make_shared<const desktop_state::Settings>(config);
    s.start_assistant_meeting = [this](const fs::path& note) -> std::expected<void, commands::LibraryError> {
      if (assistant_failure) return std::unexpected(commands::LibraryError::AssistantNotOpened{*assistant_failure});
      assistant_opened.push_back(note);
      return {};
    };
    s.notify = [this](std::string_view title, std::string_view body) { notified.emplace_back(title, body); };
    s.session_program = [this](std::string_view id) { return id == "assistant" ? assistant_program : std::nullopt; };
    s.write_to_session = [this](std::string_view, std::string_view input) -> std::expected<void, commands::LibraryError> {
      typed.emplace_back(input);
      return {};
    };
    bind_sensitive_meeting_rows(rows, s);
  }

  dd::Answer call(const char* name, nlohmann::json payload = nlohmann::json::object()) {
    return invoke.answer(name, std::move(payload));
  }
};

TEST_F(SensitiveMeetings, StartAnswersTheSessionAndRefusesWhileARecordingRuns) {
  ASSERT_TRUE(storage::pid::create_pid_file(file("recording.pid")));
  EXPECT_EQ(call("cmd_sensitive_start", {{"title", "Board"}}),
            dd::failure_text("recording in progress - stop it before starting a sensitive meeting"));
  ASSERT_TRUE(storage::pid::remove_pid_file(file("recording.pid")));

  const dd::Answer started = call("cmd_sensitive_start", {{"title", "Board"}});
  ASSERT_TRUE(started.ok) << started.json;
  const auto session = nlohmann::json::parse(started.json);
  EXPECT_EQ(session["title"], "Board");
  EXPECT_FALSE(session["id"].get<std::string>().empty());
  // RFC 3339 with the stored offset, never a bare "Z" unless the zone is UTC.
  EXPECT_TRUE(base::timefmt::parse_rfc3339(session["startedAt"].get<std::string>())) << session["startedAt"];
  EXPECT_EQ(call("cmd_sensitive_start", nlohmann::json::object()),
            dd::failure_text("sensitive meeting already active: Board"));
}

TEST_F(SensitiveMeetings, StopWithoutASessionOpensNothing) {
  EXPECT_EQ(call("cmd_sensitive_stop"), dd::failure_text("no sensitive meeting in progress"));
  EXPECT_TRUE(assistant_opened.empty());
  EXPECT_TRUE(notified.empty());
}

TEST_F(SensitiveMeetings, StopSavesTheNoteAndAsksTheAssistantForADebrief) {
  assistant_program = "/usr/bin/zsh";
  ASSERT_TRUE(call("cmd_sensitive_start", {{"title", "Board"}}).ok);
  const dd::Answer stopped = call("cmd_sensitive_stop");
  ASSERT_TRUE(stopped.ok) << stopped.json;
  const auto answer = nlohmann::json::parse(stopped.json);
  EXPECT_EQ(answer["title"], "Board");
  EXPECT_EQ(answer["debrief"], "pending");
  const fs::path note = answer["path"].get<std::string>();
  EXPECT_TRUE(fs::is_regular_file(note));
  EXPECT_EQ(assistant_opened, std::vector<fs::path>{note});
  EXPECT_EQ(typed, std::vector<std::string>{
                       "cat <<'__ORVANE__'\nRun /orvane-debrief for CURRENT_MEETING.md.\n__ORVANE__\n"});
}

TEST_F(SensitiveMeetings, AnAssistantThatDoesNotOpenIsANotificationNotAFailure) {
  assistant_failure = "agent not found on PATH";
  ASSERT_TRUE(call("cmd_sensitive_start").ok);
  EXPECT_TRUE(call("cmd_sensitive_stop").ok);
  EXPECT_EQ(notified, (std::vector<std::pair<std::string, std::string>>{
                          {"Sensitive meeting saved", "agent not found on PATH"}}));
  EXPECT_TRUE(typed.empty());
}

TEST(SensitiveDebrief, AShellPrintsTheRequestAndAnAgentGetsItAsALine) {
  const std::string shell_input = "cat <<'__ORVANE__'\nRun /orvane-debrief for CURRENT_MEETING.md.\n__ORVANE__\n";
  const std::string agent_input = "Run /orvane-debrief for CURRENT_MEETING.md.\n";
  for (const auto& [program, want] : std::vector<std::pair<std::string, std::string>>{
           {"zsh", shell_input},
           {"/bin/bash", shell_input},
           {"/usr/bin/fish", shell_input},
           {"sh", shell_input},
           {"claude", agent_input},
           {"/opt/bin/zshx", agent_input}})
    EXPECT_EQ(commands::debrief_input(program), want) << program;
}

}  // namespace
}  // namespace orvane::desktop_library
