#include <gtest/gtest.h>

#include "orvane/note/speaker_label.hpp"

namespace orvane::note {
namespace {

TEST(SpeakerReference, Table) {
  using R = std::optional<SpeakerLabel>;
  const std::pair<const char*, R> cases[] = {
      {"SPEAKER_2", SpeakerLabel{"SPEAKER_2", std::nullopt}},
      {"@@speaker 12", SpeakerLabel{"SPEAKER_12", std::nullopt}},
      {"Speaker 2 (Dana)", SpeakerLabel{"SPEAKER_2", "Dana"}},
      {"speaker_3 / Lee Park", SpeakerLabel{"SPEAKER_3", "Lee Park"}},
      {"Speaker 4 said so", SpeakerLabel{"SPEAKER_4", std::nullopt}},
      {"Speaker", std::nullopt},
      {"Dana", std::nullopt},
      {"speakers 2", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_speaker_reference(text), expected) << text;
}

}  // namespace
}  // namespace orvane::note
