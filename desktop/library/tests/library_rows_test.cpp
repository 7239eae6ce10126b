// The library rows as a page calls them, through the dispatcher, in a data directory
// of the test's own: each row's arguments and reply, and what a refused argument keeps
// from running.
#include "orvane/desktop_library/library_rows.hpp"

#include <gtest/gtest.h>

#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_dispatch/table.hpp"
#include "orvane/desktop_main/recall_workspace.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_library {
namespace library_rows_tests {

namespace dd = desktop_dispatch;
namespace fs = std::filesystem;
using test_support::read_text;
using test_support::write_text;

dd::Grants all_to_main() {
  std::string names;
  for (const auto& entry : dd::command_table())
    names += (names.empty() ? "\"" : ",\"") + std::string(entry.name) + "\"";
  return *dd::Grants::parse(R"({"main":{"pages":["pellum.html"],"commands":[)" + names + "]}}");
}

class LibraryRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bind_library_rows(rows_, desktop_state::Settings::program());
    managed_.manage(state_);
    write_text(home_ / "config.toml", "output_dir = \"" + (home_ / "meetings").string() + "\"\n");
    fs::create_directories(note_.parent_path());
    write_text(note_, "---\ntitle: m\n---\n");
  }

  dd::Answer call(std::string name, nlohmann::json payload) {
    desktop_test_support::FakeInvoke invoke(rows_, grants_, managed_);
    return invoke.answer(std::move(name), dd::Payload(std::move(payload)));
  }

  test_support::TempDir home_;
  test_support::ScopedEnv data_{"ORVANE_DATA_DIR", (home_ / "data").string()};
  // The recent list shows only files in the home, with the settings of this home.
  test_support::ScopedEnv user_home_{"HOME", home_.path().string()};
  test_support::ScopedEnv config_{"ORVANE_CONFIG_PATH", (home_ / "config.toml").string()};
  test_support::ScopedTz tz_{"UTC"};
  fs::path workspace_ = home_ / "data/recall-workspace.json";
  fs::path note_ = home_ / "meetings/m.md";
  dd::Rows rows_;
  dd::Grants grants_ = all_to_main();
  dd::Managed managed_;
  std::shared_ptr<desktop_state::AppState> state_ =
      std::make_shared<desktop_state::AppState>(desktop_state::make_app_state({}, {}, {}));
};

TEST_F(LibraryRowsTest, EachRowsArgumentsAndReply) {
  const auto obj = nlohmann::json::object();
  const std::string note = note_.string();
  struct Case {
    const char* name;
    nlohmann::json payload;
    dd::Answer want;
  };
  for (const Case& c : std::vector<Case>{
           {"cmd_get_recall_workspace_state", obj,
            {true, R"({"recallExpanded":false,"recallPhase":"recall","recallRatio":0.5,)"
                   R"("currentMeetingPath":null,"openArtifactPath":null})"}},
           // Neither a focus nor an assistant workspace yet.
           {"palette_current_meeting", obj, {true, "null"}},
           // Five nones still run the body, which writes the default state.
           {"cmd_set_recall_workspace_state", obj, {true, "null"}},
           {"cmd_set_recall_workspace_state",
            {{"recallExpanded", true}, {"recallRatio", 1}, {"recallPhase", nullptr}, {"currentMeetingPath", note}},
            {true, "null"}},
           {"cmd_get_recall_workspace_state", obj,
            {true, R"({"recallExpanded":true,"recallPhase":"recall","recallRatio":0.667,"currentMeetingPath":)" +
                       nlohmann::json(note).dump() + R"(,"openArtifactPath":null})"}},
           {"palette_current_meeting", obj, {true, nlohmann::json(note).dump()}},
           {"cmd_set_recall_workspace_state", {{"recallRatio", "wide"}, {"currentMeetingPath", ""}},
            {false, R"("invalid args `recallRatio` for command `cmd_set_recall_workspace_state`: )"
                    R"(invalid type: string \"wide\", expected f64")"}},
           {"palette_current_meeting", obj, {true, nlohmann::json(note).dump()}},  // the refused call changed nothing
           {"cmd_recent_artifacts", obj, {true, "[]"}},
           {"cmd_recent_artifacts", {{"limit", -1}},
            {false, R"("invalid args `limit` for command `cmd_recent_artifacts`: )"
                    R"(invalid value: integer `-1`, expected usize")"}},
           {"cmd_mark_activation_nudge_shown", {{"kind", 3}},
            {false, R"("invalid args `kind` for command `cmd_mark_activation_nudge_shown`: )"
                    R"(invalid type: integer `3`, expected a string")"}},
           {"cmd_mark_activation_nudge_shown", {{"kind", " tour "}}, {true, "null"}},
       }) {
    EXPECT_EQ(call(c.name, c.payload), c.want) << c.name << " " << c.payload.dump();
  }
  EXPECT_EQ(state_->activation->get().next_step_nudge_kind, "tour");
  EXPECT_NE(read_text(home_ / "data/activation-state.json").find("\"nextStepNudgeKind\": \"tour\""),
            std::string::npos);
}

TEST_F(LibraryRowsTest, ThePaletteFallsBackToTheAssistantWorkspacesMeeting) {
  const fs::path other = home_ / "meetings/other.md";
  write_text(other, "---\ntitle: other\n---\n");
  fs::create_directories(home_ / "data/assistant");
  write_text(home_ / "data/assistant/CURRENT_MEETING.md", "# Meeting Context\n\n" + other.string() + "\n");
  ASSERT_TRUE(call("cmd_set_recall_workspace_state", {{"currentMeetingPath", note_.string()}}).ok);
  EXPECT_EQ(call("palette_current_meeting", nlohmann::json::object()).json, nlohmann::json(note_.string()).dump());
  fs::remove(note_);
  EXPECT_EQ(call("palette_current_meeting", nlohmann::json::object()).json, nlohmann::json(other.string()).dump());
}

TEST_F(LibraryRowsTest, RecentArtifactsListEightUnlessALimitIsGiven) {
  const fs::path recents = home_ / "data/recent-artifacts.json";
  for (int i = 0; i < 10; ++i) {
    const fs::path file = home_ / ("a" + std::to_string(i) + ".md");
    write_text(file, "x");
    desktop_main::commands::note_opened_artifact(recents, file, base::timefmt::Clock::now());
  }
  const auto listed = [&](nlohmann::json payload) {
    const dd::Answer got = call("cmd_recent_artifacts", std::move(payload));
    EXPECT_TRUE(got.ok) << got.json;
    return nlohmann::json::parse(got.json).size();
  };
  EXPECT_EQ(listed(nlohmann::json::object()), 8u);
  EXPECT_EQ(listed({{"limit", nullptr}}), 8u);
  EXPECT_EQ(listed({{"limit", 3}}), 3u);
  EXPECT_EQ(listed({{"limit", 100}}), 10u);
  const auto first = nlohmann::json::parse(call("cmd_recent_artifacts", {{"limit", 1}}).json).at(0);
  EXPECT_EQ(first.at("path"), (home_ / "a9.md").string());
  EXPECT_TRUE(call("cmd_recent_artifacts", {{"limit", 1}}).json.starts_with(R"([{"path":)"));  // the record's order
}

}  // namespace library_rows_tests
}  // namespace orvane::desktop_library
