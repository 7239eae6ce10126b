#include <gtest/gtest.h>

#include "orvane/speakers/active_speaker_evidence.hpp"
#include "support/env.hpp"

namespace orvane::active_speaker {
namespace {

std::string outcome(std::string_view text) {
  auto r = json::read<MeetingSpeakerEvidence>(text);
  return r ? "read" : r.error().message;
}

TEST(MeetingSpeakerEvidenceRecord, ReaderCases) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"speakerLabel":"S0","name":"Ana","matchedTurns":9,"totalTurns":3,"learned":false})", "read"},
      {R"({"speakerLabel":"S0","name":"Ana","app":null,"matchedTurns":1,"totalTurns":3,"learned":true,"x":1})",
       "read"},
      {R"({"speaker_label":"S0","name":"Ana","matchedTurns":1,"totalTurns":3,"learned":true})",
       "missing field `speakerLabel`"},
      {R"({"speakerLabel":"S0","name":"Ana","matchedTurns":1,"totalTurns":3,"learned":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"speakerLabel":"S0","name":"Ana","matchedTurns":-1,"totalTurns":3,"learned":true})",
       "invalid value: integer `-1`, expected u32"},
      {R"(["S0","Ana","Zoom",1,3,true])", "read"},
      {R"(["S0","Ana",1,3,true])", R"(invalid type: integer `1`, expected a string)"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(outcome(text), want) << text;
}

TEST(MeetingSpeakerEvidenceRecord, LoadFallsBackToEmpty) {
  testing::TempDir dir;
  const auto path = dir / "evidence.json";
  EXPECT_TRUE(load_evidence(path).empty());
  testing::write_text(path, R"([{"speakerLabel":"S0","name":"Ana","matchedTurns":1,"totalTurns":3,"learned":1}])");
  EXPECT_TRUE(load_evidence(path).empty());
  testing::write_text(path,
                      R"([{"speakerLabel":"S1","name":"Bo","app":"Meet",)"
                      R"("matchedTurns":2,"totalTurns":2,"learned":true}])");
  EXPECT_EQ(load_evidence(path), (std::vector<MeetingSpeakerEvidence>{{"S1", "Bo", "Meet", 2, 2, true}}));
  std::filesystem::create_directory(dir / "dir.json");
  EXPECT_TRUE(load_evidence(dir / "dir.json").empty());
}

}  // namespace
}  // namespace orvane::active_speaker
