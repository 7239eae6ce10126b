#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "orvane/agents/palette_recents.hpp"
#include "orvane/agents_import/palette.hpp"
#include "orvane/base/data_files.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/note/sensitive/session.hpp"
#include "orvane/storage/pid.hpp"
#include "orvane/test_support/data_dir.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/processes.hpp"

namespace palette_test {

namespace ap = orvane::agents::palette;
namespace pp = orvane::agents_import::palette;
using ap::Action;
using ap::ActionId;
using orvane::json::Json;
using pp::ActivityState;
using pp::AppFlags;
using pp::PaletteUiContext;

std::set<std::string> offered_ids(const pp::PaletteList& list) {
  std::set<std::string> out;
  for (const auto* c : list.commands) out.emplace(ap::action_id(c->id.action));
  return out;
}

// The actions that start capturing or typing, withheld while anything of the kind runs.
const std::set<std::string> starts = {"start-recording",      "start-live-transcript",  "start-sensitive-meeting",
                                      "start-dictation",      "paste-last-dictation",   "reprocess-last-dictation"};
const std::set<std::string> meeting_actions = {"copy-meeting-markdown", "create-debrief-draft-from-current-meeting",
                                               "confirm-current-speaker", "rename-current-meeting"};

// A dispatcher that answers with `outcome` and remembers what it was handed.
struct FakeDispatcher {
  pp::DispatchResult outcome = Json{{"ok", true}};
  std::vector<std::pair<PaletteUiContext, ActionId>> calls;

  pp::PaletteApp app(AppFlags flags = {}) {
    return {flags, [this](const PaletteUiContext& ui, const ActionId& action) {
              calls.emplace_back(ui, action);
              return outcome;
            }};
  }
};

class Palette : public orvane::test_support::DataDirTest {
 protected:
  Palette() { std::filesystem::create_directories(data_); }
  std::filesystem::path recents() const { return file("palette.json"); }
};

TEST_F(Palette, OfferedActionsFollowTheStates) {
  FakeDispatcher d;
  const auto idle = offered_ids(pp::palette_list(d.app(), std::nullopt));
  ASSERT_EQ(idle.size(), 20u);
  for (const char* needs_state : {"stop-recording", "add-note", "stop-live-transcript", "read-live-transcript",
                                  "stop-sensitive-meeting", "stop-dictation"})
    EXPECT_FALSE(idle.contains(needs_state)) << needs_state;
  for (const auto& m : meeting_actions) EXPECT_FALSE(idle.contains(m));

  for (const AppFlags flags : {AppFlags{.recording = true}, AppFlags{.recording = true, .stopping = true}}) {
    const auto recording = offered_ids(pp::palette_list(d.app(flags), std::nullopt));
    EXPECT_EQ(recording.size(), 16u);
    for (const auto& s : starts) EXPECT_FALSE(recording.contains(s)) << s;
    EXPECT_TRUE(recording.contains("stop-recording"));
    EXPECT_TRUE(recording.contains("add-note"));
  }

  // Only a current meeting adds the meeting's actions; selected text alone changes nothing.
  const auto with_meeting = pp::palette_list(d.app(), PaletteUiContext{"2026-12-19 Standup.md", std::nullopt});
  EXPECT_EQ(with_meeting.commands.size(), 24u);
  for (const auto& m : meeting_actions) EXPECT_TRUE(offered_ids(with_meeting).contains(m));
  EXPECT_EQ(offered_ids(pp::palette_list(d.app(), PaletteUiContext{std::nullopt, "some text"})), idle);

  // The application's own live transcript or dictation.
  const auto live = offered_ids(pp::palette_list(d.app({.live_transcript = true}), std::nullopt));
  EXPECT_TRUE(live.contains("stop-live-transcript"));
  EXPECT_TRUE(live.contains("read-live-transcript"));
  EXPECT_FALSE(live.contains("start-dictation"));
  const auto dictating = offered_ids(pp::palette_list(d.app({.dictation = true}), std::nullopt));
  EXPECT_TRUE(dictating.contains("stop-dictation"));
  EXPECT_EQ(dictating.size(), 15u);

  // A sensitive meeting offers its stop and withholds the starts (it stays active to the end).
  ASSERT_TRUE(orvane::note::sensitive::start("Board review", orvane::config::Config{}));
  const auto sensitive = offered_ids(pp::palette_list(d.app(), std::nullopt));
  EXPECT_TRUE(sensitive.contains("stop-sensitive-meeting"));
  for (const auto& s : starts) EXPECT_FALSE(sensitive.contains(s)) << s;
  EXPECT_EQ(sensitive.size(), 15u);

  // Table order is kept.
  const auto list = pp::palette_list(d.app(), std::nullopt);
  EXPECT_TRUE(std::ranges::is_sorted(list.commands, {}, [](const auto* c) { return c - ap::commands().data(); }));
}

TEST_F(Palette, PidFilesOfOtherProcessesCount) {
  FakeDispatcher d;
  const orvane::test_support::ChildProcess other(orvane::test_support::sleep_argv());
  for (const auto name : {orvane::base::data_files::dictation_pid, orvane::base::data_files::live_transcript_pid}) {
    const auto pid_file = file(std::string(name));
    auto holder = std::make_optional<orvane::test_support::LockHolder>(pid_file);
    const auto offered = offered_ids(pp::palette_list(d.app(), std::nullopt));
    const bool dictation = name == orvane::base::data_files::dictation_pid;
    EXPECT_EQ(offered.contains("stop-dictation"), dictation) << name;
    EXPECT_EQ(offered.contains("stop-live-transcript"), !dictation) << name;
    for (const auto& s : starts) EXPECT_FALSE(offered.contains(s)) << name << ": " << s;
    EXPECT_EQ(offered.size(), dictation ? 15u : 16u) << name;

    // A file nobody holds is removed and counts for nothing, whatever live process it
    // names: its killed owner's pid, handed to another program.
    holder.reset();
    orvane::test_support::write_text(pid_file, std::to_string(other.pid()));
    EXPECT_EQ(pp::palette_list(d.app(), std::nullopt).commands.size(), 20u) << name;
    EXPECT_FALSE(std::filesystem::exists(pid_file)) << name;
  }
}

TEST_F(Palette, ActivityState) {
  const std::pair<AppFlags, ActivityState> own[] = {
      {{}, ActivityState::idle},
      {{.recording = true}, ActivityState::recording},
      {{.recording = true, .stopping = true}, ActivityState::stopping},
      // Recording wins over processing; stopping alone is not recording.
      {{.recording = true, .processing = true}, ActivityState::recording},
      {{.stopping = true}, ActivityState::idle},
      {{.processing = true}, ActivityState::processing},
  };
  for (const auto& [flags, want] : own)
    EXPECT_EQ(pp::activity_state_name(pp::app_activity_state(flags)), pp::activity_state_name(want));

  // Processing reported by the worker's status file, while a worker holds its lock; the
  // same file with no worker holding it reports nothing.
  const auto worker = orvane::base::data_dir() / orvane::base::data_files::processing_worker_pid;
  ASSERT_TRUE(orvane::storage::pid::create_pid_file(worker));
  ASSERT_TRUE(orvane::storage::pid::set_processing_status("transcribing", std::nullopt, "Standup", "job-1", 1));
  EXPECT_EQ(pp::app_activity_state({}), ActivityState::processing);
  ASSERT_TRUE(orvane::storage::pid::remove_pid_file(worker));
  EXPECT_EQ(pp::app_activity_state({}), ActivityState::idle);
  ASSERT_TRUE(orvane::storage::pid::clear_processing_status());
  EXPECT_EQ(pp::app_activity_state({}), ActivityState::idle);

  // A recording another program holds (here: this process through the pid file).
  ASSERT_TRUE(orvane::storage::pid::create_pid_file(file(std::string(orvane::base::data_files::recording_pid))));
  EXPECT_EQ(pp::app_activity_state({}), ActivityState::recording);
  EXPECT_EQ(offered_ids(pp::palette_list(FakeDispatcher{}.app(), std::nullopt)).size(), 16u);
}

TEST_F(Palette, ListShowsFiveRecognisedRecentsWhateverIsOffered) {
  put("palette.json", R"({"version":1,"entries":[{"id":"later"},"x",{"id":"stop-recording"},
    {"id":"add-note","text":"a"},{"id":"new-note"},{"id":"later-2"},{"id":"open-latest-meeting"},
    {"id":"find-recent-decisions"},{"id":"show-upcoming-meetings"}]})");
  FakeDispatcher d;
  const auto list = pp::palette_list(d.app(), std::nullopt);
  const std::vector<ActionId> want = {{Action::StopRecording, std::nullopt},
                                      {Action::AddNote, "a"},
                                      {Action::NewNote, std::nullopt},
                                      {Action::OpenLatestMeeting, std::nullopt},
                                      {Action::FindRecentDecisions, std::nullopt}};
  EXPECT_EQ(list.recents, want);

  const Json shown = pp::palette_list_json(list);
  EXPECT_EQ(shown["recents"][1], Json::parse(R"({"id":"add-note","text":"a"})"));
  ASSERT_EQ(shown["commands"].size(), 20u);
  EXPECT_EQ(shown["commands"][0], Json::parse(R"({"id":"start-recording","title":"Start recording",
    "description":"Begin capturing audio to a new meeting",
    "keywords":["record","capture","meeting","begin","transcribe"],"section":"recording","input":"none"})"));
  const auto search = std::ranges::find(shown["commands"], Json("search-transcripts"),
                                        [](const Json& c) { return c["id"]; });
  ASSERT_NE(search, shown["commands"].end());
  EXPECT_EQ((*search)["input"], "inline-query");
  EXPECT_EQ((*search)["section"], "search");
}

TEST_F(Palette, ExecuteRecordsOnlySucceededActions) {
  FakeDispatcher d;
  // No context reaches the dispatcher as an empty one, the payload as given.
  auto ok = pp::palette_execute(d.app(), std::nullopt, {Action::SearchTranscripts, "budget"});
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (Json{{"ok", true}}));
  ASSERT_EQ(d.calls.size(), 1u);
  EXPECT_EQ(d.calls[0].first, PaletteUiContext{});
  EXPECT_EQ(d.calls[0].second, (ActionId{Action::SearchTranscripts, "budget"}));
  EXPECT_EQ(ap::RecentsStore::load(recents()).file,
            (ap::RecentsFile{1, {Json::parse(R"({"id":"search-transcripts","query":"budget"})")}}));

  // A failed action is handed back unchanged and leaves the file as it was.
  const std::string before = orvane::test_support::read_text(recents());
  d.outcome = orvane::agents_import::agents_import_error("Nothing is recording.");
  const PaletteUiContext ui{"m.md", "sel"};
  auto failed = pp::palette_execute(d.app(), ui, {Action::StopRecording, std::nullopt});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "Nothing is recording.");
  EXPECT_EQ(d.calls.back().first, ui);
  EXPECT_EQ(orvane::test_support::read_text(recents()), before);

  // Without a dispatcher nothing runs and nothing is recorded.
  auto none = pp::palette_execute(pp::PaletteApp{}, std::nullopt, {Action::NewNote, std::nullopt});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "This program cannot run palette actions.");
  EXPECT_EQ(orvane::test_support::read_text(recents()), before);

  // Availability is the dispatcher's to check: an action not offered now is handed on.
  d.outcome = Json("done");
  ASSERT_TRUE(pp::palette_execute(d.app(), std::nullopt, {Action::CopyMeetingMarkdown, std::nullopt}));
  EXPECT_EQ(ap::RecentsStore::load(recents()).recognised().front().action, Action::CopyMeetingMarkdown);
}

TEST_F(Palette, ExecuteNeverRewritesALaterVersionOrFailsOnTheRecents) {
  FakeDispatcher d;
  const std::string later = R"({"version":2,"entries":[{"id":"new-note"}]})";
  put("palette.json", later);
  ASSERT_TRUE(pp::palette_execute(d.app(), std::nullopt, {Action::StartRecording, std::nullopt}));
  EXPECT_EQ(orvane::test_support::read_text(recents()), later);
  EXPECT_EQ(pp::palette_list(d.app(), std::nullopt).recents,
            (std::vector<ActionId>{{Action::NewNote, std::nullopt}}));

  // A data directory that cannot hold the recents: the action still reports its outcome.
  const auto blocked = tmp_ / "a-file";
  orvane::test_support::write_text(blocked, "");
  const orvane::test_support::ScopedEnv env("ORVANE_DATA_DIR", blocked.string());
  ::testing::internal::CaptureStderr();
  auto ok = pp::palette_execute(d.app(), std::nullopt, {Action::NewNote, std::nullopt});
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ok);
  EXPECT_TRUE(err.starts_with("[palette] could not persist recents: ")) << err;
  EXPECT_TRUE(err.ends_with("\n"));
}

TEST(PaletteUiContextJson, ReadsTheWindowsKeys) {
  auto ctx = orvane::json::read<PaletteUiContext>(R"({"currentMeeting":"m.md","other":1})");
  ASSERT_TRUE(ctx);
  EXPECT_EQ(*ctx, (PaletteUiContext{"m.md", std::nullopt}));
  EXPECT_FALSE(orvane::json::read<PaletteUiContext>(R"({"selectedText":3})"));
}

}  // namespace palette_test
