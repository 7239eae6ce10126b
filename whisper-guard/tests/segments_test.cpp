// The non-speech marker test, as a table of line texts.
#include <gtest/gtest.h>

#include <string>

#include "orvane/whisper_guard/segments.hpp"

namespace orvane::whisper_guard::segments {
namespace {

struct Case {
  const char* text;
  bool marker;
};

TEST(NoiseMarker, Table) {
  const Case cases[] = {
      {"[music]", true},
      {"(Laughter)", true},
      {"[upbeat music]", true},
      {"[crowd cheering].", true},
      {" [MUSIC] ", true},
      {"(Applause).", true},
      {"[MÚSICA]", true},             // lowercased beyond ASCII
      {"[GERÄUSCH]", true},
      {"\u3000[silence]\u00a0", true},  // Unicode white space around it
      {"[music playing]", false},     // the last word decides
      {"[the music was loud and clear]", false},
      {"[00:12]", false},
      {"[]", false},
      {"[...]", false},
      {"[...] [music]", false},
      {"(Applause.)", false},         // the inner word keeps its period
      {"applause", false},
      {"[music)", false},
      {"", false},
      {".", false},
      {"[a b c music]", true},
      {"[a b c d music]", false},     // five words
  };
  for (const Case& c : cases) EXPECT_EQ(is_noise_marker(c.text), c.marker) << '"' << c.text << '"';
}

TEST(NoiseMarker, InnerTextOfAtMostFortyBytes) {
  EXPECT_TRUE(is_noise_marker("[" + std::string(34, 'a') + " music]"));
  EXPECT_FALSE(is_noise_marker("[" + std::string(35, 'a') + " music]"));
}

}  // namespace
}  // namespace orvane::whisper_guard::segments
