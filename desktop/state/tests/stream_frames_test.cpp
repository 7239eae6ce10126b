// Which stream lines are a provider's error frame.
#include "orvane/desktop_state/stream_frames.hpp"

#include <gtest/gtest.h>

namespace orvane::desktop_state::commands {
namespace {

TEST(StreamFrames, OnlyADataFrameWithAnErrorMemberIsAnError) {
  struct Case {
    const char* line;
    bool error;
  };
  const std::vector<Case> cases{
      {R"(data: {"error":{"message":"rate limited"}})", true},
      {R"(data:{"error":"overloaded"})", true},
      {"  data:   {\"error\": 429}  \r", true},
      {R"(data: {"error":null})", false},
      {R"(data: {"choices":[]})", false},
      {R"(data: [{"error":"x"}])", false},
      {"data: [DONE]", false},
      {"data:  [DONE] ", false},
      {"data:", false},
      {"data: {not json", false},
      {R"(event: {"error":"x"})", false},
      {"", false},
      {"data: \"\xff\"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(error_payload(c.line), c.error) << c.line;
}

}  // namespace
}  // namespace orvane::desktop_state::commands
