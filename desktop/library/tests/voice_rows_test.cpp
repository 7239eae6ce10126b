// The speaker setup and spaces state rows, called the way the pages call them, over a
// settings file and a meetings folder in a temporary home.
#include "orvane/desktop_library/voice_rows.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "orvane/calendar/space_operations.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/graph/overlays.hpp"
#include "orvane/speakers/diarize_models.hpp"
#include "orvane/speakers/speaker_models.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_library {
namespace {

namespace dd = desktop_dispatch;
namespace fs = std::filesystem;
using desktop_test_support::FakeInvoke;

void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

struct VoiceRows : ::testing::Test {
  test_support::TempDir home;
  fs::path config = home / "config.toml";
  fs::path meetings = home / "meetings";
  dd::Rows rows;
  dd::Grants grants =
      *dd::Grants::parse(R"({"main":{"pages":["pellum.html"],"commands":["cmd_speaker_setup","cmd_spaces_state"]}})");
  dd::Managed managed;
  // Idle pool threads stay long enough to be counted after the call.
  FakeInvoke invoke{rows, grants, managed, {.workers = 1, .blocking_idle = std::chrono::minutes(5)}};

  VoiceRows() {
    write(config, "output_dir = \"" + meetings.string() + "\"\n");
    fs::create_directories(meetings);
    bind_voice_rows(rows, {std::make_shared<const desktop_state::Settings>(config), [this] { return &invoke.runtime(); }});
  }

  dd::Answer call(const char* name) { return invoke.answer(name, nlohmann::json::object()); }
};

TEST_F(VoiceRows, SpeakerSetupAnswersTheStatusOrOneSentence) {
  write(config, "[diarization]\nengine = \"none\"\n");
  EXPECT_EQ(call("cmd_speaker_setup"),
            dd::success(R"({"status":"disabled","available":false,"configuredEngine":"none",)"
                        R"("detail":"Automatic speaker separation is off. Existing speaker labels can still be named )"
                        R"(manually.","canConfirmNames":true,"identityNotice":"Speaker separation labels voices, not )"
                        R"(identities. Calendar guests do not prove who spoke. Names you confirm apply only to this )"
                        R"(meeting; they do not enroll a voice profile."})"));

  // Without a settings file, the default engine and no model files in this home.
  fs::remove(config);
  const dd::Answer missing = call("cmd_speaker_setup");
  ASSERT_TRUE(missing.ok) << missing.json;
  EXPECT_EQ(nlohmann::json::parse(missing.json)["status"], "models-missing");

  // A malformed file is not read as the defaults.
  write(config, "[diarization\nengine = \"none\"\n");
  EXPECT_EQ(call("cmd_speaker_setup"), dd::failure_text("Could not read speaker settings."));
}

TEST_F(VoiceRows, SpacesStateIsReadOnTheBlockingPoolInDeclaredOrder) {
  EXPECT_EQ(call("cmd_spaces_state"),
            dd::success(R"({"version":1,"spaces":[],"assignments":{},"dismissed":{},"read_only":false})"));
  EXPECT_GE(invoke.runtime().blocking_threads(), 1u);

  // A space without meetings is still listed, with its count 0.
  auto space = calendar::meeting_spaces::create_space(meetings, "Design", "sage", std::nullopt);
  ASSERT_TRUE(space) << space.error().message;
  EXPECT_EQ(call("cmd_spaces_state"),
            dd::success(R"({"version":1,"spaces":[{"id":")" + space->id +
                        R"(","name":"Design","description":"","color":"sage","keywords":[],"people":[],)"
                        R"("created_at":")" +
                        space->created_at + R"(","count":0}],"assignments":{},"dismissed":{},"read_only":false})"));
}

TEST_F(VoiceRows, ASpacesStoreThatCannotBeReadIsTheStoresSentence) {
  fs::create_directories(calendar::meeting_spaces::store_path(meetings));
  const auto expected = calendar::meeting_spaces::snapshot(meetings);
  ASSERT_FALSE(expected);
  EXPECT_EQ(call("cmd_spaces_state"), dd::failure_text(expected.error().message));
}


// The voice identity rows over an empty voice store in this home.
struct VoiceIdentityRows : ::testing::Test {
  test_support::TempDir home;
  fs::path config = home / "config.toml";
  dd::Rows rows;
  dd::Grants grants = *dd::Grants::parse(
      R"({"main":{"pages":["pellum.html"],"commands":["cmd_voice_identity_state","cmd_voice_set_auto_learn",)"
      R"("cmd_voice_forget_person","cmd_voice_forget_self","cmd_meeting_voice_state","cmd_voice_remember_speaker",)"
      R"("cmd_voice_enroll_progress","cmd_capture_levels"]}})");
  dd::Managed managed;
  FakeInvoke invoke{rows, grants, managed, {.workers = 1}};
  std::shared_ptr<commands::VoiceEnrollmentSession> session =
      std::make_shared<commands::VoiceEnrollmentSession>(commands::VoiceEnrollmentServices{});

  VoiceIdentityRows() {
    write(config, "[voice]\npassive_enrollment = false\n");
    VoiceRowServices services{std::make_shared<const desktop_state::Settings>(config), [this] { return &invoke.runtime(); }, session,
                              [] { return true; }};
    bind_voice_rows(rows, services);
  }
  dd::Answer call(const char* name, nlohmann::json args = nlohmann::json::object()) {
    return invoke.answer(name, std::move(args));
  }
  std::string read_config() const {
    std::ifstream in(config);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

TEST_F(VoiceIdentityRows, TheStateAndAutoLearnOverTheSettingsFile) {
  const dd::Answer state = call("cmd_voice_identity_state");
  ASSERT_TRUE(state.ok) << state.json;
  const auto json = nlohmann::json::parse(state.json);
  EXPECT_EQ(json["self"]["enrolled"], false);
  EXPECT_EQ(json["remembered"], nlohmann::json::array());
  EXPECT_EQ(json["autoLearn"], false);
  EXPECT_EQ(json["accessibility"], true);
  EXPECT_EQ(json["enrollment"],
            nlohmann::json::parse(R"({"phase":"idle","elapsedMs":0,"targetMs":20000,"level":0,"hint":"quiet","error":null})"));

  const dd::Answer on = call("cmd_voice_set_auto_learn", {{"enabled", true}});
  ASSERT_TRUE(on.ok) << on.json;
  EXPECT_EQ(nlohmann::json::parse(on.json)["autoLearn"], true);
  EXPECT_TRUE(config::Config::load_from(config).voice.passive_enrollment);

  // A malformed file is refused and left as it is, never saved as defaults plus one change.
  const std::string malformed = "[voice\npassive_enrollment = true\n";
  write(config, malformed);
  const dd::Answer refused = call("cmd_voice_set_auto_learn", {{"enabled", false}});
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(nlohmann::json::parse(refused.json)["code"], "voice.save_failed");
  EXPECT_EQ(read_config(), malformed);
}


// A missing speaker model is part of the state, named with the folder it belongs in, by
// the check the run applies: a link in its place is still missing. The missing files can
// be downloaded only where this build pins each one.
TEST_F(VoiceIdentityRows, TheStateNamesTheSpeakerModelsMissingFromTheirFolder) {
  const fs::path models = home / "models";
  fs::create_directories(models);
  write(config, "[diarization]\nmodel_path = \"" + models.string() + "\"\n");
  const config::DiarizationConfig chosen = config::Config::load_from(config).diarization;
  const std::string segmentation(speakers::diarize::segmentation_model_for_config(chosen).file_name);
  const std::string embedding(speakers::diarize::embedding_model_for_config(chosen).file_name);
  const auto models_state = [this] {
    const dd::Answer state = call("cmd_voice_identity_state");
    EXPECT_TRUE(state.ok) << state.json;
    return nlohmann::json::parse(state.json)["speakerModels"];
  };
  const auto pinned = [](const std::string& file) {
    const auto* entry = speakers::speaker_setup::built_in_catalogue().find(file);
    return entry != nullptr && entry->pinned();
  };
  EXPECT_EQ(models_state(), (nlohmann::json{{"folder", models.string()},
                                            {"missing", {segmentation, embedding}},
                                            {"sampleReady", false},
                                            {"downloadable", pinned(segmentation) && pinned(embedding)}}));

  for (const fs::path& file : {models / embedding, home / "elsewhere.onnx"}) {
    write(file, "");
    fs::resize_file(file, std::uintmax_t{2} << 20);  // a plausible model's size
  }
  fs::create_symlink(home / "elsewhere.onnx", models / segmentation);
  EXPECT_EQ(models_state(), (nlohmann::json{{"folder", models.string()},
                                            {"missing", {segmentation}},
                                            {"sampleReady", true},
                                            {"downloadable", pinned(segmentation)}}));
}
TEST_F(VoiceIdentityRows, ForgettingAndOneMeetingsVoices) {
  const dd::Answer forgot = call("cmd_voice_forget_person", {{"slug", "  jo-example  "}});
  EXPECT_TRUE(forgot.ok) << forgot.json;
  EXPECT_TRUE(call("cmd_voice_forget_self").ok);

  const fs::path bare = home / "meetings/bare.md";
  write(bare, "No front matter here.\n");
  EXPECT_EQ(call("cmd_meeting_voice_state", {{"meetingPath", bare.string()}}),
            dd::success(R"({"restricted":true,"voices":[],"evidence":[]})"));

  write(bare,
        "---\ntitle: Standup\ntype: meeting\ndate: 2026-01-05T10:00:00+01:00\nspeaker_map:\n"
        "- speaker_label: SPEAKER_1\n  name: Ada\n  confidence: high\n  source: manual\n---\nBody\n");
  EXPECT_EQ(call("cmd_meeting_voice_state", {{"meetingPath", bare.string()}}),
            dd::success(R"({"restricted":false,"voices":[{"speakerLabel":"SPEAKER_1","remembered":false,)"
                        R"("learned":false,"slug":null}],"evidence":[]})"));

  struct Case {
    const char* note;
    const char* code;
    const char* detail;
  } cases[] = {
      {"No front matter here.\n", "voice.restricted", "Restricted"},
      {"---\ntitle: Standup\ntype: meeting\ndate: 2026-01-05T10:00:00+01:00\nsensitivity: restricted\n---\nBody\n",
       "voice.restricted", "Restricted"},
      {"---\ntitle: Standup\ntype: meeting\ndate: 2026-01-05T10:00:00+01:00\n---\nBody\n", "voice.not_confirmed",
       "NotConfirmed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    write(bare, c.note);
    const dd::Answer refused =
        call("cmd_voice_remember_speaker", {{"meetingPath", bare.string()}, {"speakerLabel", "SPEAKER_1"}});
    ASSERT_FALSE(refused.ok);
    const auto error = nlohmann::json::parse(refused.json);
    EXPECT_EQ(error["code"], std::string(c.code));
    EXPECT_EQ(error["detail"], std::string(c.detail));
  }
}

// A speaker named only by the user's confirmation is one the user confirmed, as the
// meeting view shows it, under the note's own name and in a copy of its folder: what
// remains is the voice data this note lacks.
TEST_F(VoiceIdentityRows, RememberingASpeakerTakesTheConfirmedName) {
  const test_support::ScopedEnv store_home("ORVANE_HOME", (home / "state").string());
  const fs::path note = home / "meetings/standup.md";
  write(note,
        "---\ntitle: Standup\ntype: meeting\ndate: 2026-01-05T10:00:00+01:00\nspeaker_map:\n"
        "- speaker_label: SPEAKER_1\n  name: Speaker 1\n  confidence: low\n  source: llm\n---\n\n"
        "## Transcript\n\n[SPEAKER_1 0:01] hello\n");
  ASSERT_TRUE(
      graph::overlays::write_speaker_confirmation(note, "SPEAKER_1", "Ada Park", "Speaker 1", "desktop confirm"));
  fs::copy(home / "meetings", home / "meetings2", fs::copy_options::recursive);
  for (const fs::path& at : {note, home / "meetings2/standup.md"}) {
    SCOPED_TRACE(at.string());
    const dd::Answer refused =
        call("cmd_voice_remember_speaker", {{"meetingPath", at.string()}, {"speakerLabel", "SPEAKER_1"}});
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(nlohmann::json::parse(refused.json)["code"], "voice.no_voice_data") << refused.json;
  }
}

TEST_F(VoiceIdentityRows, TheLevelsWithoutARecording) {
  managed.manage(std::make_shared<desktop_state::AppState>(desktop_state::make_app_state({}, {}, {})));
  EXPECT_EQ(call("cmd_capture_levels"),
            dd::success(R"({"recording":false,"mic":0,"call":null,"micLive":false,"callLive":false})"));
}

}  // namespace
}  // namespace orvane::desktop_library
