// The speaker setup and spaces state rows, called the way the pages call them, over a
// settings file and a meetings folder in a temporary home.
#include "orvane/desktop/voice_rows.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "orvane/calendar/space_operations.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop {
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
    bind_voice_rows(rows, {[this] { return config; }, [this] { return &invoke.runtime(); }});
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

}  // namespace
}  // namespace orvane::desktop
