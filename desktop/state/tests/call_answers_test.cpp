// Call detection's status as the pages receive it, from the settings as they are at
// each call, and the text a hold-to-talk action is logged with.
#include "orvane/desktop_state/call_answers.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "input_rows.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_state {
namespace {

// Meetings in a browser tab are never noticed here, and every status says so.
const std::string web_note =
    R"("webMeetings":false,"webMeetingsNote":"Meet and Teams in a browser tab are not noticed on this platform: a )"
    R"(tab’s address cannot be read. Calls in installed applications are."})";

TEST(CallAnswers, CallDetectionStatusInWrittenOrder) {
  const std::pair<std::string, std::string> cases[] = {
      {json::dump(json::write(call_detect::CallDetectionStatus{})),
       R"({"enabled":false,"automationBlocked":null,)" + web_note},
      {json::dump(json::write(call_detect::CallDetectionStatus{true, "Firefox"})),
       R"({"enabled":true,"automationBlocked":"Firefox",)" + web_note},
  };
  for (const auto& [written, expected] : cases) EXPECT_EQ(written, expected);
}

TEST(CallAnswers, TheStatusRowReadsTheSettingsAtEachCall) {
  test_support::TempDir dir;
  const std::filesystem::path config = dir / "config.toml";
  test::InputRows rows;
  call_detect::bind_call_answer_rows(rows.rows, {std::make_shared<const desktop_state::Settings>(config)});
  rows.start();
  EXPECT_EQ(rows.call("cmd_call_detection_status", "{}"),
            R"(ok {"enabled":true,"automationBlocked":null,)" + web_note);
  std::ofstream(config) << "[call_detection]\nenabled = false\n";
  EXPECT_EQ(rows.call("cmd_call_detection_status", "null"),
            R"(ok {"enabled":false,"automationBlocked":null,)" + web_note);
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
}  // namespace orvane::desktop_state
