// The note commands called as the pages call them, over a settings file and a meetings
// folder in the temporary home: new notes, edits against what the window loaded, the
// note setting and drafts.
#include "orvane/desktop_library/note_commands.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/data_files.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/jobs/note_drafts.hpp"
#include "orvane/note/sensitive/session.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_library {

using desktop_recording::commands::CaptureStyle;
using desktop_state::CallAudioState;

namespace {

namespace dd = desktop_dispatch;
namespace fs = std::filesystem;
using desktop_test_support::FakeInvoke;
using Json = nlohmann::json;

void put_note_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string note_file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct NoteRows : ::testing::Test {
  test_support::TempDir home;
  fs::path config = home / "config.toml";
  fs::path meetings = home / "meetings";
  dd::Rows rows;
  dd::Grants grants = *dd::Grants::parse(
      R"({"libreta":{"pages":["libreta.html"],"commands":["cmd_create_note","cmd_save_note",)"
      R"("cmd_set_note_settings","cmd_draft_save","cmd_draft_load"]}})");
  dd::Managed managed;
  FakeInvoke invoke{rows, grants, managed, {.workers = 1}};

  NoteRows() {
    put_note_file(config, "output_dir = \"" + meetings.string() + "\"\n");
    fs::create_directories(meetings);
    bind_note_rows(rows, {std::make_shared<const desktop_state::Settings>(config), [this] { return &invoke.runtime(); }});
    rows.bind("cmd_draft_load", dd::command(dd::key<std::string>("key"), [](const std::string& key) {
                return jobs::note_drafts::load_draft(key);
              }));
  }

  dd::Answer call(const char* name, const Json& payload) { return invoke.answer(name, payload, "libreta"); }

  fs::path create(const Json& payload) {
    const dd::Answer created = call("cmd_create_note", payload);
    EXPECT_TRUE(created.ok) << created.json;
    return Json::parse(created.json).get<std::string>();
  }

  // The error code of a failed answer, "ok" for a success.
  std::string code(const dd::Answer& answer) {
    if (answer.ok) return "ok";
    const Json parsed = Json::parse(answer.json);
    return parsed.is_object() ? parsed.value("code", answer.json) : answer.json;
  }
};

TEST_F(NoteRows, ANewNoteWithoutATitleIsAnUntitledNoteInTheMeetingsFolder) {
  for (const Json& title : {Json(nullptr), Json("   ")}) {
    const fs::path note = create({{"title", title}, {"event", nullptr}});
    EXPECT_EQ(note.parent_path(), meetings) << note;
    EXPECT_NE(note_file_text(note).find("Untitled note"), std::string::npos) << note_file_text(note);
  }
}

TEST_F(NoteRows, SavesAreCheckedAgainstWhatTheWindowLoaded) {
  const fs::path note = create({{"title", "Plan"}, {"event", nullptr}});
  ASSERT_TRUE(call("cmd_save_note", {{"path", note}, {"changes", {{"notes", "- one\n- two"}}}}).ok);

  const std::string at_limit(jobs::new_note::max_notes_bytes, 'a');
  struct Case {
    const char* name;
    Json changes;
    const char* code;
  };
  const Case cases[] = {
      {"line ends read alike", {{"expected", "- one\r\n- two"}, {"notes", "- one\n- two\n- three"}}, "ok"},
      {"one line differs", {{"expected", "- one\n- 2\n- three"}, {"notes", "- lost"}}, "note.changed"},
      {"an older title", {{"expected_title", "Draft"}, {"title", "New"}}, "note.changed"},
      {"at the size limit", {{"notes", at_limit}}, "ok"},
      {"one byte over", {{"notes", at_limit + "a"}}, "note.too_large"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(code(call("cmd_save_note", {{"path", note}, {"changes", c.changes}})), c.code) << c.name;
  EXPECT_NE(note_file_text(note).find(at_limit), std::string::npos);

  // A refused edit wrote nothing; an edit that changes nothing leaves the file alone.
  const auto written = fs::last_write_time(note);
  const std::string before = note_file_text(note);
  fs::last_write_time(note, written - std::chrono::hours(1));
  EXPECT_TRUE(call("cmd_save_note", {{"path", note}, {"changes", {{"notes", at_limit}}}}).ok);
  EXPECT_EQ(note_file_text(note), before);
  EXPECT_EQ(fs::last_write_time(note), written - std::chrono::hours(1));
}

TEST_F(NoteRows, AnEventMissingKeepsTheLinkAndANullEventRemovesIt) {
  const fs::path note =
      create({{"title", "Sync"}, {"event", {{"title", "Weekly sync"}, {"attendees", {"Ana Ruiz"}}}}});
  ASSERT_NE(note_file_text(note).find("Ana Ruiz"), std::string::npos) << note_file_text(note);
  ASSERT_TRUE(call("cmd_save_note", {{"path", note}, {"changes", {{"notes", "- kept"}}}}).ok);
  EXPECT_NE(note_file_text(note).find("Ana Ruiz"), std::string::npos) << note_file_text(note);
  ASSERT_TRUE(call("cmd_save_note", {{"path", note}, {"changes", {{"event", nullptr}}}}).ok);
  EXPECT_EQ(note_file_text(note).find("Ana Ruiz"), std::string::npos) << note_file_text(note);
}

TEST_F(NoteRows, NotesThatCannotBeEditedAnswerTheirKind) {
  put_note_file(meetings / "meeting.md", "---\ntitle: Call\ntype: meeting\n---\n\n## Notes\n");
  EXPECT_EQ(code(call("cmd_save_note", {{"path", meetings / "gone.md"}, {"changes", Json::object()}})),
            "note.not_found");
  EXPECT_EQ(code(call("cmd_save_note", {{"path", meetings / "meeting.md"}, {"changes", {{"notes", "x"}}}})),
            "note.not_a_note");
  const dd::Answer gone = call("cmd_save_note", {{"path", meetings / "gone.md"}, {"changes", Json::object()}});
  EXPECT_EQ(Json::parse(gone.json)["detail"], "That note isn't in your Library anymore.");
}

TEST_F(NoteRows, TheNoteSettingIsSavedOnlyIntoAFileThatReads) {
  ASSERT_TRUE(call("cmd_set_note_settings", {{"settings", {{"newNoteRecords", false}}}}).ok);
  EXPECT_FALSE(config::Config::load_from(config).ui.new_note_records);
  EXPECT_EQ(config::Config::load_from(config).output_dir, meetings);

  const std::string malformed = "output_dir = \"" + meetings.string() + "\"\n[ui\nnew_note_records = false\n";
  put_note_file(config, malformed);
  const dd::Answer refused = call("cmd_set_note_settings", {{"settings", {{"newNoteRecords", true}}}});
  EXPECT_EQ(code(refused), "calls.save_failed");
  EXPECT_EQ(note_file_text(config), malformed);
}

// Recording into a note: what is checked before the capture starts, in order, and what
// a start that fails puts back.
TEST_F(NoteRows, RecordingIntoANoteChecksTheNoteTheCaptureAndTheMicrophoneFirst) {
  const fs::path note = create({{"title", "Plan"}, {"event", nullptr}});
  put_note_file(meetings / "meeting.md", "---\ntitle: Call\ntype: meeting\n---\n\n## Notes\n");
  using Mic = commands::MicrophoneAccess;
  struct Case {
    const char* name;
    fs::path note;
    bool recording = false;
    Mic microphone = Mic::Authorized;
    CallAudioState call_audio = CallAudioState::Unavailable;
    std::optional<std::string> gate_refusal = std::nullopt;
    bool session = true;
    std::string settings = {};
    bool consent_confirmed = false;
    bool sensitive = false;
    std::string answer;  // the outcome's JSON, or the error's code
    std::optional<CaptureStyle> started = std::nullopt;
  };
  const Case cases[] = {
      {.name = "a note that is gone", .note = meetings / "gone.md", .answer = "note.not_found"},
      {.name = "a meeting is not a note", .note = meetings / "meeting.md", .answer = "note.not_a_note"},
      {.name = "a recording runs", .note = note, .recording = true, .answer = R"({"status":"alreadyRecording"})"},
      {.name = "the microphone was never asked about",
       .note = note,
       .microphone = Mic::NotDetermined,
       .answer = R"({"status":"needsMicrophone","canAsk":true})"},
      {.name = "the microphone is refused",
       .note = note,
       .microphone = Mic::Denied,
       .answer = R"({"status":"needsMicrophone","canAsk":false})"},
      {.name = "the capture gate refuses",
       .note = note,
       .gate_refusal = "Dictation in progress \u2014 stop it first",
       .answer = "recording.busy_with_other"},
      {.name = "nothing can record", .note = note, .session = false, .answer = "recording.start_failed"},
      {.name = "call audio can be captured",
       .note = note,
       .call_audio = CallAudioState::On,
       .answer = R"({"status":"started","callAudio":"on"})",
       .started = CaptureStyle::Call},
      {.name = "a room recording without call audio",
       .note = note,
       .answer = R"({"status":"started","callAudio":"unavailable"})",
       .started = CaptureStyle::Room},
      // A meeting whose settings require consent records once it is confirmed.
      {.name = "consent required",
       .note = note,
       .settings = "[consent]\nmode = \"require\"\ndisclosure_script = \" Say it. \"\n",
       .answer = R"({"status":"consentRequired","disclosure":"Say it."})"},
      {.name = "consent required and confirmed",
       .note = note,
       .settings = "[consent]\nmode = \"require\"\n",
       .consent_confirmed = true,
       .answer = R"({"status":"started","callAudio":"unavailable"})",
       .started = CaptureStyle::Room},
      // What else holds the capture refuses it, as it refuses every other start.
      {.name = "a sensitive meeting runs", .note = note, .sensitive = true, .answer = "recording.sensitive_meeting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desktop_state::AppState state = desktop_state::make_app_state({}, {}, {});
    state.recording_active->store(c.recording);
    state.call_end_dismissed->store(true);
    std::vector<desktop_recording::commands::RecordingRequest> sessions;
    commands::RecordNoteServices record;
    record.start.settings = std::make_shared<const desktop_state::Settings>(config);
    record.start.spawn = [](std::function<void()> body) {
      body();
      return true;
    };
    if (c.session)
      record.start.run_session = [&](desktop_recording::commands::RecordingRequest r) {
        sessions.push_back(std::move(r));
      };
    record.start.capture_gate = [&state, refusal = c.gate_refusal]() -> std::optional<std::string> {
      if (!refusal) state.recording_starting->store(true);  // the gate's claim
      return refusal;
    };
    record.call_audio = [&c] { return c.call_audio; };
    record.microphone = [&c] { return c.microphone; };
    const std::string before = note_file_text(note);
    put_note_file(config, "output_dir = \"" + meetings.string() + "\"\n" + c.settings);
    if (c.sensitive) ASSERT_TRUE(note::sensitive::start(std::string("Board review"), config::Config{}));

    const auto outcome = commands::record_note(state, c.note, record, c.consent_confirmed);
    if (c.sensitive) fs::remove(base::data_dir() / base::data_files::sensitive_session);
    EXPECT_EQ(
        outcome ? json::dump(desktop_recording::commands::record_note_outcome_json(*outcome)) : outcome.error().code,
        c.answer);
    // Only a start that failed is the status's output: a refusal (the gate's, a sensitive
    // meeting's) is answered, never kept to show once what stood in the way has ended.
    EXPECT_EQ(state.latest_output->get().has_value(), !c.session);
    EXPECT_EQ(note_file_text(note), before);
    if (c.started) {
      ASSERT_EQ(sessions.size(), 1u);
      EXPECT_EQ(sessions[0].style, *c.started);
      EXPECT_EQ(sessions[0].mode, storage::RecordingMode::Meeting);
      EXPECT_EQ(sessions[0].title, std::nullopt);
      EXPECT_EQ(state.pending_note->get(), std::optional<std::string>(note.string()));
      EXPECT_FALSE(state.call_end_dismissed->load());
      EXPECT_TRUE(state.call_end_watch->load());
    } else {
      EXPECT_TRUE(sessions.empty());
      EXPECT_EQ(state.pending_note->get(), std::nullopt);
      EXPECT_TRUE(state.call_end_dismissed->load());
      EXPECT_FALSE(state.recording_starting->load());
    }
  }
}

TEST_F(NoteRows, ABlankDraftRemovesTheFile) {
  ASSERT_TRUE(call("cmd_draft_save", {{"key", "note:a"}, {"text", "half a thought"}}).ok);
  EXPECT_EQ(call("cmd_draft_load", {{"key", "note:a"}}), dd::success(R"("half a thought")"));
  // Keys alike but for characters outside letters, digits and '-' stay apart.
  ASSERT_TRUE(call("cmd_draft_save", {{"key", "note/a"}, {"text", "other"}}).ok);
  EXPECT_EQ(call("cmd_draft_load", {{"key", "note:a"}}), dd::success(R"("half a thought")"));
  ASSERT_TRUE(call("cmd_draft_save", {{"key", "note:a"}, {"text", "  \n "}}).ok);
  EXPECT_EQ(call("cmd_draft_load", {{"key", "note:a"}}), dd::success("null"));
  EXPECT_TRUE(call("cmd_draft_save", {{"key", "note:a"}, {"text", ""}}).ok);
}

}  // namespace
}  // namespace orvane::desktop_library
