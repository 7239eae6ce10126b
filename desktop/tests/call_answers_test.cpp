// Call detection's status as the pages receive it, and the text a hold-to-talk action
// is logged with.
#include "orvane/desktop/call_answers.hpp"

#include <gtest/gtest.h>

#include "orvane/base/json/nlohmann.hpp"

namespace orvane::desktop {
namespace {

TEST(CallAnswers, CallDetectionStatusInWrittenOrder) {
  const std::pair<std::string, const char*> cases[] = {
      {json::dump(json::write(call_detect::CallDetectionStatus{})), R"({"enabled":false,"automationBlocked":null})"},
      {json::dump(json::write(call_detect::CallDetectionStatus{true, "Firefox"})),
       R"({"enabled":true,"automationBlocked":"Firefox"})"},
  };
  for (const auto& [written, expected] : cases) EXPECT_EQ(written, expected);
}

TEST(CallAnswers, HoldActionTexts) {
  using namespace dictation_shortcut;
  const std::pair<ShortcutHoldAction, const char*> cases[] = {
      {StartHold{}, "StartHold"},
      {StartLocked{}, "StartLocked"},
      {Lock{}, "Lock"},
      {Stop{true}, "Stop { discard: true }"},
      {Stop{false}, "Stop { discard: false }"},
      {NoAction{}, "None"},
  };
  for (const auto& [action, text] : cases) EXPECT_EQ(action_text(action), text);
}

}  // namespace
}  // namespace orvane::desktop
