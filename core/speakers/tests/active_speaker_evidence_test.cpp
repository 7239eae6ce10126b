#include <gtest/gtest.h>

#include <sys/stat.h>

#include "orvane/base/util/files.hpp"
#include "orvane/speakers/active_speaker_evidence.hpp"
#include "orvane/speakers/active_speaker_events.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::speakers::active_speaker {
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
  test_support::TempDir dir;
  const auto path = dir / "evidence.json";
  EXPECT_TRUE(load_evidence(path).empty());
  test_support::write_text(path, R"([{"speakerLabel":"S0","name":"Ana","matchedTurns":1,"totalTurns":3,"learned":1}])");
  EXPECT_TRUE(load_evidence(path).empty());
  test_support::write_text(path,
                      R"([{"speakerLabel":"S1","name":"Bo","app":"Meet",)"
                      R"("matchedTurns":2,"totalTurns":2,"learned":true}])");
  EXPECT_EQ(load_evidence(path), (std::vector<MeetingSpeakerEvidence>{{"S1", "Bo", "Meet", 2, 2, true}}));
  std::filesystem::create_directory(dir / "dir.json");
  EXPECT_TRUE(load_evidence(dir / "dir.json").empty());
}

}  // namespace
}  // namespace orvane::speakers::active_speaker

namespace orvane::speakers::active_speaker {
namespace {

TEST(ActiveSpeakerFiles, SidecarsOfRecordingsAndStems) {
  EXPECT_EQ(sidecar_path("/r/meeting.voice.wav"), std::filesystem::path("/r/meeting.active-speakers.jsonl"));
  EXPECT_EQ(sidecar_path("/r/meeting.system.wav"), std::filesystem::path("/r/meeting.active-speakers.jsonl"));
  EXPECT_EQ(sidecar_path("/r/.voice.wav"), std::nullopt);
  EXPECT_EQ(sidecar_path("/"), std::nullopt);
  EXPECT_EQ(sidecar_path("/r/ab.wav"), std::filesystem::path("/r/ab.active-speakers.jsonl"));
  test_support::TempDir dir;
  ASSERT_TRUE(append_events(dir / "x.jsonl", {}).has_value());
  EXPECT_FALSE(std::filesystem::exists(dir / "x.jsonl"));
}

TEST(ActiveSpeakerFiles, EvidenceBesideTheNote) {
  EXPECT_EQ(evidence_path("notes/a.md"), std::filesystem::path("notes/.a.speaker-evidence.json"));
  EXPECT_EQ(evidence_path("a.md.md"), std::filesystem::path("./.a.speaker-evidence.json"));
  test_support::TempDir dir;
  const auto note = dir / "team.md";
  const std::vector<MeetingSpeakerEvidence> first = {{"SPEAKER_1", "Ana", std::nullopt, 2, 3, false}};
  save_evidence(note, first);
  const auto path = dir / ".team.speaker-evidence.json";
  EXPECT_EQ(base::util::read_file(path).value(),
            R"([{"speakerLabel":"SPEAKER_1","name":"Ana","app":null,"matchedTurns":2,"totalTurns":3,"learned":false}])");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(load_meeting_evidence(note), first);

  // A write that fails keeps the earlier file; an empty list removes it.
  seams::fail_evidence_writes() = true;
  save_evidence(note, {{"SPEAKER_2", "Bo", "Zoom", 1, 1, true}});
  seams::fail_evidence_writes() = false;
  EXPECT_EQ(load_meeting_evidence(note), first);
  save_evidence(note, {});
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace orvane::speakers::active_speaker
