#include <gtest/gtest.h>

#include "orvane/transcribe/transcript_line.hpp"

namespace orvane::transcribe {
namespace {

TEST(NormalizeTranscriptLine, Table) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"[0:05] Hello   there", "Hello there"},
      {"  [0:05] [Speaker 1]  a\tb  ", "a b"},
      {"[0:05 no close", std::nullopt},
      {"[0:05] [open", std::nullopt},
      {"[0:05]   ", std::nullopt},
      {"", std::nullopt},
      {"plain words", "plain words"},
      {"mid [bracket] stays", "mid [bracket] stays"},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(normalize_transcript_line(line), expected) << line;
}

}  // namespace
}  // namespace orvane::transcribe
