#include "orvane/copilot_coach/meeting_mode.hpp"

#include <gtest/gtest.h>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::copilot_coach {
namespace meeting_mode_test {

TEST(MeetingMode, ParsingAndDisplay) {
  const std::pair<std::string_view, copilot::MeetingMode> cases[] = {
      {"  Sales\t", copilot::MeetingMode::Sales},
      {"DIFFICULT_CONVERSATION", copilot::MeetingMode::DifficultConversation},
      {"difficult-conversation", copilot::MeetingMode::DifficultConversation},
      {"   ", copilot::MeetingMode::Generic},
      {"", copilot::MeetingMode::Generic},
      {"decision", copilot::MeetingMode::Decision},
  };
  for (const auto& [text, mode] : cases) EXPECT_EQ(parse_meeting_mode(text), mode) << text;
  EXPECT_EQ(parse_meeting_mode(" Pitch ").error().text(),
            "unsupported copilot mode 'pitch'; use sales, discovery, interview, negotiation, "
            "difficult-conversation, decision, generic");
  EXPECT_EQ(mode_text(copilot::MeetingMode::DifficultConversation), "difficult-conversation");
}

TEST(CopilotWindowContract, EveryKindAndTheScreenShareSetting) {
  using enum WindowCapability;
  const CopilotWindowContract known_off = evaluate_copilot_window_contract({std::nullopt, std::nullopt, 0}, false);
  EXPECT_EQ(known_off, (CopilotWindowContract{WindowDecision::Show, {Honored, Honored, Unavailable}, std::nullopt}));
  EXPECT_EQ(evaluate_copilot_window_contract({std::nullopt, std::nullopt, 1}, true).capabilities.content_protected,
            Honored);

  const auto unnamed = evaluate_copilot_window_contract({std::nullopt, std::nullopt, 2}, true);
  EXPECT_EQ(unnamed.decision, WindowDecision::WarnBeforeShow);
  EXPECT_EQ(unnamed.capabilities, (CopilotWindowCapabilities{BestEffort, BestEffort, Unavailable}));
  EXPECT_NE(unnamed.warning->find("on your window manager (unknown)"), std::string::npos);
  EXPECT_EQ(evaluate_copilot_window_contract({"GNOME", "Mutter", 2}, false).warning,
            "On Mutter (GNOME), the window manager controls whether coaching stays above the meeting without "
            "taking focus. Confirm that you want to show the overlay.");
  const auto strange = evaluate_copilot_window_contract({"X", "Y", 7}, true);
  EXPECT_EQ(strange.capabilities, unnamed.capabilities);
  EXPECT_EQ(strange.warning,
            "Pellum cannot verify the coaching overlay's focus, always-on-top, or screen-share protection on this "
            "desktop. Confirm that you want to show it.");
  EXPECT_EQ(json::dump(json::write(known_off)),
            R"({"decision":"show","capabilities":{"non_focusing":"honored","always_on_top":"honored",)"
            R"("content_protected":"unavailable"}})");
}

// Whatever this desktop is, the overlay asks first.
TEST(CopilotWindowContract, ThisDesktopAlwaysAsksFirst) {
  test_support::ScopedEnv desktop("XDG_CURRENT_DESKTOP", "XFCE");
  {
    test_support::ScopedEnv display("DISPLAY", std::nullopt);
    EXPECT_EQ(this_desktop(), (CopilotDesktop{"XFCE", std::nullopt, 3}));
    EXPECT_EQ(this_desktop_window_contract(true).decision, WindowDecision::WarnBeforeShow);
  }
  test_support::Xvfb x;
  const CopilotWindowContract contract = this_desktop_window_contract(true);
  EXPECT_EQ(contract.decision, WindowDecision::WarnBeforeShow);
  EXPECT_NE(contract.warning->find("on your window manager (XFCE)"), std::string::npos) << *contract.warning;
}

}  // namespace meeting_mode_test
}  // namespace orvane::copilot_coach
