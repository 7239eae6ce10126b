// What a recording says as a microphone records again where one went missing: the one
// that went, back; another taken in its place, as that; one where none was at the start.
#include "orvane/capture/missing_source.hpp"

#include <gtest/gtest.h>

namespace orvane::capture {
namespace {

TEST(MissingSource, WhatIsSaidAsAMicrophoneRecordsAgainNamesTheOneThatDoes) {
  const struct {
    const char* name;
    std::string gone;
    std::string back;
    std::string said;
  } rows[] = {
      {"the same one back", "mic1", "mic1", "The microphone is back after 0s: recording mic1."},
      {"another in its place", "mic1", "mic2", "The microphone (mic1) is still gone after 0s: recording mic2 in its place."},
      {"none at the start", std::string(MissingSource::from_the_start), "mic2",
       "A microphone is there after 0s: recording mic2."},
  };
  for (const auto& row : rows) {
    const MissingSource missing("voice", row.gone);
    EXPECT_EQ(microphone_back_text(missing, row.back), row.said) << row.name;
  }
}

}  // namespace
}  // namespace orvane::capture
