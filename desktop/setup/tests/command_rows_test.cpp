// The recording, dictation, calendar and tool set-up rows, called the way the pages call
// them: what each reads, the form of each answer, and what the bodies leave behind, in
// a data directory and selection file of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "orvane/agents/mcp_selection.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_calendar/calendar_rows.hpp"
#include "orvane/desktop_dictation/dictation_rows.hpp"
#include "orvane/desktop_recording/recording_rows.hpp"
#include "orvane/desktop_setup/tool_setup_rows.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"
#include "orvane/dictation/memory.hpp"
#include "orvane/events_automations/payload.hpp"
#include "orvane/jobs/note_drafts.hpp"
#include "orvane/test_support/data_dir.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/processes.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::desktop_setup::command_rows_test {
namespace {

namespace dd = desktop_dispatch;
namespace fs = std::filesystem;
using desktop_test_support::FakeInvoke;
using test_support::write_text;

// Every command granted to "main", so each row answers for itself.
dd::Grants all_granted() {
  std::string commands;
  for (const dd::CommandEntry& e : dd::command_table())
    commands += fmt::format("{}\"{}\"", commands.empty() ? "" : ",", e.name);
  return *dd::Grants::parse(fmt::format(R"({{"main":{{"pages":["pellum.html"],"commands":[{}]}}}})", commands));
}

void bind_all(dd::Rows& rows, const desktop_dictation::DictationRowServices& dictation) {
  desktop_recording::bind_recording_rows(rows);
  desktop_dictation::bind_dictation_rows(rows, dictation);
  desktop_calendar::bind_calendar_rows(rows);
  bind_tool_setup_rows(rows);
}

class CommandRows : public test_support::DataDirTest {
 protected:
  CommandRows() {
    fs::create_directories(data_);
    managed_.manage(state_);
    bind_all(rows_, {[this] { return running_ ? &shell_ : nullptr; }, state_});
  }

  dd::Answer call(std::string name, dd::Payload payload) { return invoke_.answer(std::move(name), std::move(payload)); }
  static dd::Payload args(std::string_view text) { return *json::parse_value(text); }

  fs::path selection_ = tmp_ / "pellum" / "mcp-selection.json";
  test_support::ScopedEnv selection_env_{"PELLUM_MCP_SELECTION", selection_.string()};
  std::shared_ptr<desktop_state::AppState> state_ =
      std::make_shared<desktop_state::AppState>(desktop_state::make_app_state({}, {}, {}));
  desktop_test_support::FakeShell shell_;
  bool running_ = true;
  dd::Rows rows_;
  dd::Grants grants_ = all_granted();
  dd::Managed managed_;
  FakeInvoke invoke_{rows_, grants_, managed_};
};

std::string quoted(std::string_view text) { return nlohmann::json(text).dump(); }
dd::Answer refused(std::string_view text) { return {false, quoted(text)}; }
dd::Answer invalid(std::string_view key, std::string_view command, std::string_view reason) {
  return refused(dd::invalid_args(key, command, reason));
}

TEST_F(CommandRows, ArgumentsAndReplyForms) {
  struct Case {
    std::string_view command;
    dd::Payload payload;
    dd::Answer answer;
  };
  const std::string dictation_settings =
      R"({"enabled":false,"shortcut":"CmdOrCtrl+Shift+Space","choices":[)"
      R"({"value":"CmdOrCtrl+Shift+Space","label":"Ctrl + Shift + Space"},)"
      R"({"value":"CmdOrCtrl+Alt+Space","label":"Ctrl + Alt + Space"},)"
      R"({"value":"CmdOrCtrl+Shift+D","label":"Ctrl + Shift + D"}]})";
  const Case cases[] = {
      {"cmd_add_note", args("{}"),
       invalid("text", "cmd_add_note", dd::missing_key("cmd_add_note", "text"))},
      {"cmd_add_note", args(R"({"text":5})"),
       invalid("text", "cmd_add_note", "invalid type: integer `5`, expected a string")},
      {"cmd_add_note", args(R"({"text":"x"})"),
       refused("No recording or sensitive meeting in progress. Start one with: pellum record or pellum sensitive "
               "start")},
      {"cmd_draft_load", args(R"({"key":"standup"})"), {true, "null"}},
      {"cmd_draft_load", dd::Bytes{{1}}, invalid("key", "cmd_draft_load", dd::bytes_payload("cmd_draft_load", "key"))},
      {"cmd_draft_load", args(R"({"key":null})"),
       invalid("key", "cmd_draft_load", "invalid type: null, expected a string")},
      {"cmd_recent_dictations", args("{}"), {true, "[]"}},
      {"cmd_recent_dictations", args(R"({"limit":null})"), {true, "[]"}},
      {"cmd_recent_dictations", args("[]"), {true, "[]"}},
      {"cmd_recent_dictations", args(R"({"limit":-1})"),
       invalid("limit", "cmd_recent_dictations", "invalid value: integer `-1`, expected u64")},
      {"cmd_recent_dictations", args(R"({"limit":2.5})"),
       invalid("limit", "cmd_recent_dictations", "invalid type: floating point `2.5`, expected u64")},
      {"cmd_stop_dictation", args("{}"), refused("Dictation is not active")},
      // A record in its declared order: "enabled" before "choices".
      {"cmd_dictation_shortcut_settings", args("{}"), {true, dictation_settings}},
      {"cmd_pellum_mcp_stop_sharing_all", args("{}"), {true, "[]"}},
      {"cmd_get_meeting_prompt", args("{}"),
       invalid("token", "cmd_get_meeting_prompt", dd::missing_key("cmd_get_meeting_prompt", "token"))},
      {"cmd_get_meeting_prompt", args(R"({"token":-1})"),
       invalid("token", "cmd_get_meeting_prompt", "invalid value: integer `-1`, expected u64")},
      {"cmd_get_meeting_prompt", args(R"({"token":1.5})"),
       invalid("token", "cmd_get_meeting_prompt", "invalid type: floating point `1.5`, expected u64")},
      {"cmd_get_meeting_prompt", args(R"({"token":"7"})"),
       invalid("token", "cmd_get_meeting_prompt", "invalid type: string \"7\", expected u64")},
      {"cmd_get_meeting_prompt", args(R"({"token":7})"), {true, "null"}},
      {"cmd_cli_clear_quarantine", args("{}"), refused(quarantine_not_available)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.command,
                             std::holds_alternative<nlohmann::json>(c.payload)
                                 ? std::get<nlohmann::json>(c.payload).dump()
                                 : std::string("bytes")));
    EXPECT_EQ(call(std::string(c.command), c.payload), c.answer);
  }
}

TEST_F(CommandRows, TheSamplePayloadIsOneJsonString) {
  const auto answer = call("cmd_automations_sample_payload", args("{}"));
  ASSERT_TRUE(answer.ok);
  const auto text = nlohmann::json::parse(answer.json);
  ASSERT_TRUE(text.is_string());
  EXPECT_EQ(text.get<std::string>(), events_automations::sample_payload().dump(2));
}

TEST_F(CommandRows, TheStateIsReadWhereTheTableListsIt) {
  dd::Managed without_state;
  FakeInvoke invoke(rows_, grants_, without_state);
  // The token comes first: its absence is what a call without both hears.
  EXPECT_EQ(invoke.answer("cmd_get_meeting_prompt", args("{}")),
            invalid("token", "cmd_get_meeting_prompt", dd::missing_key("cmd_get_meeting_prompt", "token")));
  EXPECT_EQ(invoke.answer("cmd_get_meeting_prompt", args(R"({"token":7})")),
            refused(dd::not_managed("state", "cmd_get_meeting_prompt")));
  for (const char* name : {"cmd_stop_dictation", "cmd_dictation_shortcut_settings"})
    EXPECT_EQ(invoke.answer(name, args("{}")), refused(dd::not_managed("state", name))) << name;
}

// ---- Recording -------------------------------------------------------------------------------

TEST_F(CommandRows, NotesGoToTheRunningRecordingAndDraftsReadBack) {
  ASSERT_TRUE(storage::pid::create_pid_file(file("recording.pid")));
  const auto in_an_hour = std::chrono::system_clock::now() + std::chrono::hours(1);
  write_text(file("recording-start.txt"),
             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(in_an_hour.time_since_epoch()).count()));
  EXPECT_EQ(call("cmd_add_note", args(R"({"text":" decided "})")), (dd::Answer{true, quoted("[0:00] decided")}));
  EXPECT_EQ(test_support::read_text(file("current-notes.md")), "[0:00] decided\n");
  ASSERT_TRUE(storage::pid::remove_pid_file(file("recording.pid")));

  ASSERT_TRUE(jobs::note_drafts::save_draft("meeting:standup", "half a \"thought\""));
  EXPECT_EQ(call("cmd_draft_load", args(R"({"key":"meeting:standup"})")),
            (dd::Answer{true, quoted("half a \"thought\"")}));
  EXPECT_EQ(call("cmd_draft_load", args(R"({"key":"meeting:other"})")), (dd::Answer{true, "null"}));
}

// ---- Dictation -------------------------------------------------------------------------------

TEST_F(CommandRows, RecentDictationsAreTheNewestWithinTheirLimit) {
  namespace dm = dictation::dictation_memory;
  std::vector<dm::DictationMemoryRecord> records;
  const auto start = std::chrono::system_clock::now() - std::chrono::hours(1);
  for (int i = 0; i < 120; ++i) {
    dm::DictationMemoryRecord fields;
    fields.raw_text = fields.cleaned_text = fmt::format("dictation {}", i);
    records.insert(records.begin(), dm::new_record(std::move(fields), start + std::chrono::seconds(i)));
  }
  write_text(dm::history_path(), dm::history_text(records));

  struct Case {
    std::string_view payload;
    std::size_t count;
  };
  for (const Case& c : {Case{"{}", 6}, Case{R"({"limit":null})", 6}, Case{R"({"limit":0})", 1},
                        Case{R"({"limit":3})", 3}, Case{R"({"limit":500})", 100}}) {
    SCOPED_TRACE(c.payload);
    const auto answer = call("cmd_recent_dictations", args(c.payload));
    ASSERT_TRUE(answer.ok) << answer.json;
    const auto list = nlohmann::ordered_json::parse(answer.json);
    ASSERT_EQ(list.size(), c.count);
    EXPECT_EQ(list.front()["cleanedText"], "dictation 119");
    // The records as the history writes them, key for key.
    EXPECT_EQ(list.front().dump(), json::dump(json::write(records.front())));
  }

  write_text(dm::history_path(), "[{");
  const auto broken = call("cmd_recent_dictations", args("{}"));
  EXPECT_FALSE(broken.ok);
  EXPECT_TRUE(nlohmann::json::parse(broken.json).get<std::string>().starts_with("Could not load recent dictations: "))
      << broken.json;
}

TEST_F(CommandRows, StopDictationAsksTheRunningOneElseSaysWhoRuns) {
  state_->dictation_active->store(true);
  EXPECT_EQ(call("cmd_stop_dictation", args("{}")), (dd::Answer{true, quoted("Dictation stop requested")}));
  EXPECT_TRUE(state_->dictation_stopping->load());

  state_->dictation_active->store(false);
  {
    const test_support::LockHolder other(file("dictation.pid"));
    EXPECT_EQ(call("cmd_stop_dictation", args("{}")), refused("Dictation is running in another Pellum process."));
  }

  // A claim nobody holds is no dictation, whatever running process its pid names.
  const test_support::ChildProcess stranger(test_support::sleep_argv());
  write_text(file("dictation.pid"), std::to_string(stranger.pid()));
  EXPECT_EQ(call("cmd_stop_dictation", args("{}")), refused("Dictation is not active"));
}

TEST_F(CommandRows, TheDictationShortcutIsWhatTheStateHolds) {
  state_->dictation_shortcut_enabled->store(true);
  state_->dictation_shortcut->set("CmdOrCtrl+Alt+Space");
  const auto answer = call("cmd_dictation_shortcut_settings", args("{}"));
  ASSERT_TRUE(answer.ok);
  EXPECT_TRUE(answer.json.starts_with(R"({"enabled":true,"shortcut":"CmdOrCtrl+Alt+Space","choices":[)"))
      << answer.json;
}

TEST_F(CommandRows, PaletteCloseClosesTheRunningPalette) {
  ASSERT_TRUE(shell_.create_window({.label = "palette", .page = "palette/index.html"}));
  state_->palette_lifecycle->set(2);
  running_ = false;  // before the loop runs, or after it ended: nothing to close
  EXPECT_EQ(call("palette_close", args("{}")), (dd::Answer{true, "null"}));
  EXPECT_TRUE(shell_.has_window("palette"));

  running_ = true;
  EXPECT_EQ(call("palette_close", dd::Bytes{}), (dd::Answer{true, "null"}));
  EXPECT_FALSE(shell_.has_window("palette"));
  EXPECT_EQ(state_->palette_lifecycle->get(), 0);
  EXPECT_EQ(call("palette_close", args("{}")), (dd::Answer{true, "null"}));
}

// ---- Calendar, automations, AI apps --------------------------------------------------------

TEST_F(CommandRows, StopSharingAllLeavesNothingShared) {
  agents::pellum_mcp::Selection shared;
  shared.meetings = {"/home/u/meetings/a.md", "/home/u/meetings/b.md"};
  shared.ids = {{"/home/u/meetings/a.md", "0123456789abcdef"}};
  ASSERT_TRUE(agents::pellum_mcp::write_selection_at(selection_, shared));

  EXPECT_EQ(call("cmd_pellum_mcp_stop_sharing_all", args("{}")), (dd::Answer{true, "[]"}));
  const auto after = agents::pellum_mcp::read_selection(selection_);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->meetings.empty());
  EXPECT_TRUE(after->ids.empty());

  // A selection that cannot be written answers with the write's failure, never success.
  const test_support::ScopedEnv blocked("PELLUM_MCP_SELECTION", (tmp_ / "a-file" / "mcp-selection.json").string());
  write_text(tmp_ / "a-file", "not a folder");
  const auto refused_write = call("cmd_pellum_mcp_stop_sharing_all", args("{}"));
  EXPECT_FALSE(refused_write.ok);
  EXPECT_NE(refused_write.json, quoted("")) << refused_write.json;
}

TEST_F(CommandRows, AMeetingPromptIsHandedOutOnce) {
  desktop_calendar::commands::store_meeting_prompt(
      *state_, 7, {"Design review", -2, "https://meet.google.com/abc-defg-hij", "meet"});
  desktop_calendar::commands::store_meeting_prompt(*state_, 8, {"Standup", 5, std::nullopt, std::nullopt});

  EXPECT_EQ(call("cmd_get_meeting_prompt", args(R"({"token":9})")), (dd::Answer{true, "null"}));
  EXPECT_EQ(call("cmd_get_meeting_prompt", args(R"({"token":7})")),
            (dd::Answer{true, R"({"title":"Design review","minutesUntil":-2,)"
                              R"("url":"https://meet.google.com/abc-defg-hij","provider":"meet"})"}));
  EXPECT_EQ(call("cmd_get_meeting_prompt", args(R"({"token":7})")), (dd::Answer{true, "null"}));
  EXPECT_EQ(call("cmd_get_meeting_prompt", args(R"({"token":8})")),
            (dd::Answer{true, R"({"title":"Standup","minutesUntil":5,"url":null,"provider":null})"}));
}

// ---- Tool set-up -----------------------------------------------------------------------------

TEST_F(CommandRows, ClearingTheQuarantineAnswersFromItsTaskAfterTheCallReturned) {
  auto pending = invoke_.start("cmd_cli_clear_quarantine", args("{}"));
  // The handler only started the task: the answer waits for the main loop.
  EXPECT_TRUE(FakeInvoke::snapshot(pending).empty());
  ASSERT_TRUE(invoke_.loop().run_until([&] { return !FakeInvoke::snapshot(pending).empty(); }));
  invoke_.loop().run_pending();
  const auto answers = FakeInvoke::snapshot(pending);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers.front().answer, refused(quarantine_not_available));
  EXPECT_EQ(answers.front().thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace orvane::desktop_setup::command_rows_test
