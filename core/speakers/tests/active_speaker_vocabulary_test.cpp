#include <gtest/gtest.h>

#include "orvane/base/text/pattern.hpp"
#include "orvane/speakers/active_speaker_events.hpp"
#include "orvane/speakers/active_speaker_evidence.hpp"
#include "active_speaker_windows.hpp"

namespace orvane::speakers::active_speaker {
namespace {

TEST(SpeakerTextPatterns, NamesAndKinds) {
  const struct {
    const char* text;
    std::optional<Observation> want;
  } cases[] = {
      {"Talking: Ana Lima", Observation("Ana Lima", SignalKind::Banner)},
      {"  TALKING :Ana Lima", Observation("Ana Lima", SignalKind::Banner)},
      {"Now speaking: Ana Lima", Observation("Ana Lima", SignalKind::SpeakingIndicator)},
      {"active SPEAKER: Ana Lima", Observation("Ana Lima", SignalKind::SpeakingIndicator)},
      {"Speaking: Ana Lima", Observation("Ana Lima", SignalKind::SpeakingIndicator)},
      {"Ana Lima, Host, Muted, speaking", Observation("Ana Lima", SignalKind::SpeakingIndicator)},
      {"Ana Lima is Talking", Observation("Ana Lima", SignalKind::SpeakingIndicator)},
      {"Ana Lima was speaking", std::nullopt},
      {"Ana Lima is speakingly", std::nullopt},
      {"Participants (3)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(speaking_name(c.text), c.want) << c.text;
}

TEST(SpeakerTextPatterns, AFixedPatternThatDoesNotCompileIsFatal) {
  EXPECT_DEATH(base::text::Pattern("(unclosed"), "static pattern");
}

TEST(ActiveSpeakerRecords, ReadingErrorsNameTheRecordAndTheKinds) {
  const std::pair<std::string, std::string> events[] = {
      {R"({"offset_ms_start":1,"offset_ms_end":2,"participant_display_name":"A","signal_kind":"live_caption"})", ""},
      {R"({"offset_ms_start":1,"offset_ms_end":2,"participant_display_name":"A","signal_kind":"tile"})",
       "unknown variant `tile`, expected one of `speaking_indicator`, `active_tile`, `banner`, `live_caption`"},
      {"1", "invalid type: integer `1`, expected struct ActiveSpeakerEvent"},
      {"[]", "invalid length 0, expected struct ActiveSpeakerEvent with 5 elements"},
  };
  for (const auto& [line, want] : events) {
    const auto read = read_event(line);
    EXPECT_EQ(read ? std::string() : read.error().message, want) << line;
  }
  const auto evidence = parse_evidence("[1]");
  ASSERT_FALSE(evidence);
  EXPECT_EQ(evidence.error().message, "invalid type: integer `1`, expected struct MeetingSpeakerEvidence");
}

}  // namespace
}  // namespace orvane::speakers::active_speaker
