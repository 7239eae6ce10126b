// Live transcript lines: the non-speech test, the written form and repeat dropping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/note/transcript_format.hpp"

namespace orvane::note::transcript_format {
namespace {

struct AnnotationCase {
  std::string text;
  bool annotation;
};

TEST(NonSpeechAnnotation, Table) {
  const AnnotationCase cases[] = {
      {"", true},
      {" \t\u3000", true},
      {"\u266a\u266b", true},
      {"\u266a la la la", true},  // a leading note decides, whatever follows
      {"...", true},
      {"- - -", true},
      {"***", true},
      {"[Music]", true},         // the recogniser's own marker test
      {"(laughter).", true},
      {"*laughs*", true},        // cue words
      {"(risas).", true},
      {"[soft background music]", true},
      {"[Soft music playing]", true},
      {"[\u00a1M\u00daSICA!]", true},  // punctuation stripped, full lowercasing
      {"[background]", false},   // no cue word
      {"[talk and music]", true},   // the marker test reads the last word
      {"[music and talk]", false},
      {"[the meeting]", false},
      {"[SPEAKER_1]", false},
      {"[music music music music music music music]", false},  // seven words
      {"[music music music music music music]", true},
      {"hello [music]", false},
      {"music", false},          // not wrapped
      {"*music)", false},
      {"(.)", false},
  };
  for (const AnnotationCase& c : cases) EXPECT_EQ(is_non_speech_annotation(c.text), c.annotation) << c.text;
}

TEST(NonSpeechAnnotation, InnerTextLongerThan48BytesIsSpeech) {
  // Cue and qualifier words only, too long for the recogniser's marker test.
  const std::string inner = "soft quiet background instrumental music playing";
  ASSERT_EQ(inner.size(), 48u);
  EXPECT_TRUE(is_non_speech_annotation("*" + inner + "*"));
  EXPECT_FALSE(is_non_speech_annotation("*" + inner + " *")) << "49 bytes, the same words";
}

struct LineCase {
  std::string raw;
  std::optional<std::string> line;
};

TEST(LiveLine, Table) {
  const LineCase cases[] = {
      {"- hello  world", "hello world."},
      {"\u2014 ok?", "ok?"},
      {"\u2013 fine", "fine."},
      {"-hello", "-hello."},  // no blank: not a dialogue dash
      {"-- -- x", "-- x."},   // one prefix only
      {"  Ready 42", "Ready 42."},
      {"caf\u00e9", "caf\u00e9."},
      {"(see above)", "(see above)"},
      {"\"quoted\"", "\"quoted\""},
      {"wait , what ?", "wait, what?"},
      {"line\nbreak\there", "line break here."},
      {"[music]", std::nullopt},
      {"...", std::nullopt},
      {"- ", std::nullopt},
      {"- [laughter]", std::nullopt},  // an annotation once the dash is gone
      {"\u266a", std::nullopt},
  };
  for (const LineCase& c : cases) EXPECT_EQ(format_live_line(c.raw), c.line) << c.raw;
}

TEST(LineFormatter, DropsOnlyConsecutiveRepeats) {
  struct Step {
    std::string raw;
    std::optional<std::string> line;
  };
  const std::vector<std::vector<Step>> sessions = {
      {{"Thanks, everyone.", "Thanks, everyone."}, {"thanks everyone", std::nullopt}, {"THANKS!", "THANKS!"}},
      {{"A.", "A."}, {"B.", "B."}, {"A.", "A."}},
      // A line without a key is let through and clears the memory.
      {{"okay thanks", "okay thanks."}, {"?!", "?!"}, {"Okay, thanks.", "Okay, thanks."}},
      // Dropped utterances leave the memory alone.
      {{"hello", "hello."}, {"[music]", std::nullopt}, {"Hello!", std::nullopt}},
  };
  for (const auto& session : sessions) {
    LineFormatter formatter;
    for (const Step& step : session) EXPECT_EQ(formatter.format(step.raw), step.line) << step.raw;
  }
}

}  // namespace
}  // namespace orvane::note::transcript_format
