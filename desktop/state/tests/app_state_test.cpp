// The application state's starting values: those taken from the settings, the
// shortcuts that only a successful registration turns on, and the fixed states.
#include "orvane/desktop_state/app_state.hpp"

#include <gtest/gtest.h>

#include "orvane/config/config.hpp"

namespace orvane::desktop_state {
namespace {

TEST(AppState, StartingValuesFollowTheSettingsExceptTheShortcutsSetUpRegisters) {
  config::Config config;
  config.notifications.copilot_critical_enabled = true;
  config.privacy.hide_from_screen_share = false;
  config.dictation.shortcut_enabled = true;
  config.palette.shortcut_enabled = true;
  config.global_hotkey.shortcut_enabled = true;
  config::Config file = config;
  file.live_transcript.shortcut_enabled = true;
  file.live_transcript.shortcut = "";
  const AppState state = make_app_state(config, file, {});
  EXPECT_FALSE(state.hide_from_screen_share->load());
  EXPECT_TRUE(state.global_hotkey_enabled->load());
  EXPECT_FALSE(state.dictation_shortcut_enabled->load());
  EXPECT_FALSE(state.palette_shortcut_enabled->load());
  EXPECT_TRUE(state.live_shortcut_enabled->load());
  EXPECT_EQ(state.live_shortcut->get(), "CmdOrCtrl+Shift+L");
  EXPECT_TRUE(state.coach_critical_notifications->load());
  EXPECT_EQ(state.coach_status->get().detail, "Coach is off.");
  EXPECT_EQ(state.coach_status->get().state, copilot::CopilotState::Off);
  EXPECT_TRUE(state.coach_status->get().critical_notifications_enabled);
  EXPECT_EQ(state.dictation_phase->get(), 2);
  EXPECT_EQ(state.dictation_overlay_state->get().state, "idle");
  EXPECT_EQ(state.window_session->get().kind, 3);
  EXPECT_EQ(state.generation->load(), 1);
  EXPECT_FALSE(state.resummarize_status->get());
}

TEST(AppState, MembersOutliveTheRecord) {
  Flag recording;
  {
    auto managed = make_managed_values(make_app_state({}, {}, {}));
    recording = managed.state->recording_active;
  }
  recording->store(true);
  EXPECT_TRUE(recording->load());
}

}  // namespace
}  // namespace orvane::desktop_state
