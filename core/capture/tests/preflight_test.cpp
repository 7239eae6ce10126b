// Permission rows and the recording preflight, as tables over the platform's facts and
// the private server's devices.
#include "orvane/capture/preflight.hpp"

#include <gtest/gtest.h>

#include "orvane/capture/capture_steps.hpp"
#include "orvane/config/config.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/pulse_server.hpp"

namespace orvane::capture {
namespace {

using permissions::MicrophoneAuthorization;
using permissions::PermissionStatus;
using permissions::PlatformFacts;

struct Facts {
  explicit Facts(PlatformFacts facts) { permissions::facts_source() = [facts] { return facts; }; }
  ~Facts() { permissions::facts_source() = permissions::current_facts; }
};

TEST(PermissionRows, StatusesFollowTheSession) {
  Facts facts({MicrophoneAuthorization::Authorized, false, false, true, std::nullopt});
  const auto rows = permissions::permission_rows();
  std::vector<std::string_view> statuses;
  for (const auto& r : rows) statuses.push_back(permissions::status_name(r.status));
  EXPECT_EQ(statuses, (std::vector<std::string_view>{"granted", "denied", "denied", "granted", "not_needed"}));
  const auto json = permissions::row_json(rows[4]).dump();
  EXPECT_EQ(json,
            "{\"kind\":\"automation\",\"label\":\"Automation\",\"status\":\"not_needed\",\"runtimeUsable\":true,"
            "\"optional\":true,\"requiredFor\":[\"browser tab detection\",\"calendar suggestions\"],\"detail\":"
            "\"Automation is target-app specific and checked only when a feature asks another app.\",\"settingsUrl\":"
            "null,\"canOpenSettings\":false,\"canRequest\":false,\"restartRecommended\":false,\"restartBlockedBy\":[]}");
}

TEST(PermissionRows, X11SessionAndAFailingHotkey) {
  test_support::ScopedEnv display("DISPLAY", ":99");
  test_support::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  EXPECT_TRUE(permissions::current_facts().screen_capture);
  {
    test_support::ScopedEnv w("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_FALSE(permissions::current_facts().screen_capture);
  }
  Facts facts({MicrophoneAuthorization::NotDetermined, true, true, true, std::string("The shortcut failed.")});
  const auto input = permissions::input_monitoring_row();
  EXPECT_EQ(input.status, PermissionStatus::Granted);
  EXPECT_FALSE(input.runtime_usable);
  EXPECT_TRUE(input.restart_recommended);
  EXPECT_EQ(input.detail, "Pellum can observe the selected raw-key dictation shortcut. The shortcut failed.");
  EXPECT_FALSE(permissions::microphone_row().runtime_usable);
}

// Other applications' fields are reached over AT-SPI, so Accessibility is granted only
// while the accessibility bus is up and enabled.
TEST(PermissionRows, AccessibilityFollowsTheAccessibilityBus) {
  {
    test_support::ScopedEnv display("DISPLAY", ":99");
    test_support::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    test_support::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    EXPECT_FALSE(permissions::current_facts().accessibility);
  }
  test_support::AtspiDesktop desktop;
  test_support::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  EXPECT_TRUE(permissions::current_facts().accessibility);
  EXPECT_EQ(permissions::accessibility_row().status, PermissionStatus::Granted);
  desktop.disable();
  EXPECT_FALSE(permissions::current_facts().accessibility);
  EXPECT_EQ(permissions::accessibility_row().status, PermissionStatus::Denied);
}

TEST(MicrophonePreflight, Table) {
  struct Case {
    MicrophoneAuthorization mic;
    bool refused;
    std::size_t warnings;
  };
  const Case cases[] = {{MicrophoneAuthorization::Authorized, false, 0}, {MicrophoneAuthorization::Denied, true, 0},
                        {MicrophoneAuthorization::Restricted, true, 0},  {MicrophoneAuthorization::NotDetermined, false, 1},
                        {MicrophoneAuthorization::NoAudio, false, 0},    {MicrophoneAuthorization::Other, false, 0}};
  for (const auto& c : cases) {
    Facts facts({c.mic, false, false, false, std::nullopt});
    const auto p = preflight_microphone_only();
    EXPECT_EQ(p.refusal.has_value(), c.refused);
    EXPECT_EQ(p.warnings.size(), c.warnings);
    EXPECT_EQ(p.decision, c.refused ? PreflightDecision::BlockedMicrophone : PreflightDecision::Proceed);
  }
}

struct CallPreflight : ::testing::Test {
  test_support::PulseServer server;
  config::Config config;
  CallPreflight() { config.call_detection.apps = {}; }
};

TEST_F(CallPreflight, QuickThoughtsAreMemos) {
  auto refused = preflight_recording_with_native_call_capture(storage::RecordingMode::QuickThought, CaptureIntent::Call, false,
                                                              true, config);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Quick thoughts only support memo intent. Use meeting mode for room or call capture.");
  auto memo = preflight_recording_with_native_call_capture(storage::RecordingMode::QuickThought, std::nullopt, false, true, config);
  ASSERT_TRUE(memo);
  EXPECT_EQ(memo->intent, CaptureIntent::Memo);
  EXPECT_TRUE(memo->warnings.empty());
}

TEST_F(CallPreflight, RoutesForACall) {
  struct Case {
    std::optional<config::SourcesConfig> sources;
    std::string backend;
    bool degraded;
    PreflightDecision decision;
    std::vector<std::string> warnings;
    bool system_audio;
  };
  const std::string m10 =
      "Pellum inferred a call capture, but 'mic' looks like a microphone input, not a call-audio route. To record both "
      "sides, use the desktop app's native call capture path or choose an output monitor (a '.monitor' source). If you "
      "intentionally want mic-only capture, explicitly allow degraded call capture.";
  const std::vector<Case> cases = {
      {std::nullopt, "loopback-device", false, PreflightDecision::BlockedCallRoute, {}, false},
      {std::nullopt, "loopback-device", true, PreflightDecision::Proceed,
       {"Starting degraded call capture from 'mic'. This will likely miss the remote side of the call."}, false},
      {config::SourcesConfig{std::nullopt, std::string("auto")}, "loopback-device", false, PreflightDecision::Proceed,
       {"Using 'mic + speakers.monitor' as the input route for call capture."}, true},
      {config::SourcesConfig{std::nullopt, std::string("auto")}, "core-audio-tap", false, PreflightDecision::Proceed,
       {"Using 'mic + Core Audio Process Tap' as the input route for call capture."}, true},
  };
  for (const auto& c : cases) {
    config.recording.sources = c.sources;
    config.recording.capture_backend = c.backend;
    auto p = preflight_recording_with_native_call_capture(storage::RecordingMode::Meeting, CaptureIntent::Call, c.degraded, true,
                                                          config);
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ(p->decision, c.decision) << c.backend;
    EXPECT_EQ(p->warnings, c.warnings) << c.backend;
    EXPECT_EQ(p->route_is_system_audio, c.system_audio);
    if (c.decision == PreflightDecision::BlockedCallRoute) {
      EXPECT_EQ(p->blocking_message, m10);
    }
  }
}

TEST_F(CallPreflight, NoMonitorFallsBackToTheMicrophoneWithNativeCapture) {
  ASSERT_TRUE(server.pactl({"unload-module", "module-null-sink"}).ok());
  server.load_module({"module-sine-source", "source_name=yeti"});
  config.recording.sources = config::SourcesConfig{std::nullopt, std::string("auto")};
  auto p = preflight_recording_with_native_call_capture(storage::RecordingMode::Meeting, CaptureIntent::Call, false, true, config);
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->route_label, "yeti");
  EXPECT_EQ(p->decision, PreflightDecision::BlockedCallRoute);
  auto without = preflight_recording_with_native_call_capture(storage::RecordingMode::Meeting, CaptureIntent::Call, false, false,
                                                              config);
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error().text(), "audio I/O error: no loopback/system-audio device detected for dual-source capture");
}

TEST_F(CallPreflight, ADeniedMicrophone) {
  Facts facts({MicrophoneAuthorization::Denied, true, true, true, std::nullopt});
  config.recording.sources = config::SourcesConfig{std::nullopt, std::string("auto")};
  auto call = preflight_recording_with_native_call_capture(storage::RecordingMode::Meeting, CaptureIntent::Call, false, true, config);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->decision, PreflightDecision::Proceed);
  EXPECT_EQ(call->warnings.back(),
            "Pellum does not have microphone permission, so this call recording will miss your side. The other side "
            "is still captured.");
  config.recording.sources.reset();
  auto room = preflight_recording_with_native_call_capture(storage::RecordingMode::Meeting, CaptureIntent::Room, false, true, config);
  ASSERT_TRUE(room);
  EXPECT_EQ(room->decision, PreflightDecision::BlockedMicrophone);
}

}  // namespace
}  // namespace orvane::capture
