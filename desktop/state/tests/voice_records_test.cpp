// The voice records as the voice settings and the meeting view read them: every key,
// in order, empty lists as [] and absent values as null; and which speaker labels of a
// meeting match remembered voices.
#include "orvane/desktop_state/voice_records.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "orvane/base/json/nlohmann.hpp"

namespace orvane::desktop_state::commands {
namespace {

namespace vi = speakers::voice_identity;

template <class T>
std::string text(const T& record) {
  return json::dump(json::write(record));
}

TEST(VoiceRecords, AUserWhoNeverEnrolledAndRemembersNoOne) {
  VoiceIdentityState state;
  state.self.model_id = "wespeaker-resnet34";
  state.auto_learn = true;
  state.enrollment.target_ms = 20000;
  state.speaker_models = {"/home/ada/.pellum/models/diarization", {"segmentation.onnx", "embedding.onnx"}, false};
  EXPECT_EQ(text(state),
            R"({"self":{"enrolled":false,"enrolledAt":null,"speechSeconds":null,"modelId":"wespeaker-resnet34"},)"
            R"("remembered":[],"autoLearn":true,"accessibility":false,)"
            R"("enrollment":{"phase":"idle","elapsedMs":0,"targetMs":20000,"level":0,"hint":"","error":null},)"
            R"("speakerModels":{"folder":"/home/ada/.pellum/models/diarization",)"
            R"("missing":["segmentation.onnx","embedding.onnx"],"sampleReady":false,"downloadable":false}})");
}

TEST(VoiceRecords, AnEnrolledUserWithRememberedVoicesAndAFailedSample) {
  VoiceIdentityState state;
  state.self = {true, "wespeaker-resnet34", "2026-12-28T09:30:00+01:00", 12.5};
  // No sample of Bo was confirmed by the user: the voice came from calls only.
  state.remembered = {{"bo-li", "Bo Li", "zoom.us", "Planning", "2026-12-01T10:00:00+01:00", 0},
                      {"ada", "Ada", std::nullopt, std::nullopt, "2026-11-30T08:00:00+01:00", 2}};
  state.accessibility = true;
  UserError failed;
  failed.message = "Pellum ran into a problem.";
  failed.id = "0a1b2c3d";
  state.enrollment = {VoiceSamplePhase::too_quiet, 20000, 20000, 3, "Speak a little louder.", failed};
  state.speaker_models = {"/m", {}, true};
  EXPECT_EQ(text(state),
            R"({"self":{"enrolled":true,"enrolledAt":"2026-12-28T09:30:00+01:00","speechSeconds":12.5,)"
            R"("modelId":"wespeaker-resnet34"},"remembered":[)"
            R"({"slug":"bo-li","name":"Bo Li","learnedFromCalls":true,"originApp":"zoom.us",)"
            R"("meetingTitle":"Planning","rememberedAt":"2026-12-01T10:00:00+01:00"},)"
            R"({"slug":"ada","name":"Ada","learnedFromCalls":false,"originApp":null,"meetingTitle":null,)"
            R"("rememberedAt":"2026-11-30T08:00:00+01:00"}],"autoLearn":false,"accessibility":true,)"
            R"("enrollment":{"phase":"too-quiet","elapsedMs":20000,"targetMs":20000,"level":3,)"
            R"("hint":"Speak a little louder.","error":{"code":"app.unknown","area":"app",)"
            R"("message":"Pellum ran into a problem.","action":null,"detail":"","id":"0a1b2c3d","transient":false}},)"
            R"("speakerModels":{"folder":"/m","missing":[],"sampleReady":true,"downloadable":false}})");
}

TEST(VoiceRecords, ASpeechLengthThatIsNoNumberIsNull) {
  for (const double seconds : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    const vi::SelfVoiceStatus self{true, "m", "2026-12-28T09:30:00Z", seconds};
    EXPECT_EQ(text(self),
              R"({"enrolled":true,"enrolledAt":"2026-12-28T09:30:00Z","speechSeconds":null,"modelId":"m"})");
  }
}

TEST(VoiceRecords, SpeakerLabelsMatchedToRememberedVoices) {
  const std::vector<vi::MeetingSpeakerVoice> matches = {
      {"SPEAKER_1", "ada", "manually_confirmed"},  {"SPEAKER_3", "bo-li", "call_ui_learned"},
      {"SPEAKER_4", "cy", "call_ui_learned"},      {"SPEAKER_4", "cy", "manually_confirmed"},
      {"SPEAKER_9", "dee", "manually_confirmed"},  // a label the note no longer has
  };
  EXPECT_EQ(speaker_voices({"SPEAKER_1", "SPEAKER_2", "SPEAKER_3", "SPEAKER_1", "SPEAKER_4"}, matches),
            (std::vector<SpeakerVoice>{{"SPEAKER_1", true, false, "ada"},
                                       {"SPEAKER_2", false, false, std::nullopt},
                                       {"SPEAKER_3", true, true, "bo-li"},
                                       {"SPEAKER_4", true, false, "cy"}}));
}

TEST(VoiceRecords, AMeetingsVoiceStateAndTheRememberedSpeakerAnswer) {
  MeetingVoiceState none;
  EXPECT_EQ(text(none), R"({"restricted":false,"voices":[],"evidence":[]})");

  MeetingVoiceState state{true,
                          {{"SPEAKER_2", false, false, std::nullopt}},
                          {{"SPEAKER_2", "Bo Li", std::nullopt, 3, 5, false}}};
  EXPECT_EQ(text(state), R"({"restricted":true,)"
                         R"("voices":[{"speakerLabel":"SPEAKER_2","remembered":false,"learned":false,"slug":null}],)"
                         R"("evidence":[{"speakerLabel":"SPEAKER_2","name":"Bo Li","app":null,)"
                         R"("matchedTurns":3,"totalTurns":5,"learned":false}]})");

  EXPECT_EQ(text(vi::Remembered{"Ada Lovelace", "ada-lovelace", true}),
            R"({"name":"Ada Lovelace","slug":"ada-lovelace","alreadyRemembered":true})");
}

}  // namespace
}  // namespace orvane::desktop_state::commands
