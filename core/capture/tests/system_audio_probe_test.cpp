// Which system-audio route a recording would probe, and the health blocks that describe a
// skipped or failed probe.
#include <gtest/gtest.h>

#include "orvane/capture/system_audio_probe.hpp"
#include "orvane/config/config.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane {
namespace {

TEST(SystemAudioProbeDevice, FromTheBackendAndTheCallSource) {
  // No sound server: "auto" on the input-device back-end finds no loopback device.
  orvane::test_support::TempDir dir;
  orvane::test_support::ScopedEnv pulse("PULSE_SERVER", "unix:" + (dir / "none").string());
  struct Case {
    std::string backend;
    std::optional<std::string> call;
    std::optional<std::string> target;
    std::string error;
  } cases[] = {
      {"loopback-device", std::nullopt, std::nullopt, ""},
      {"core-audio-tap", "   ", std::nullopt, ""},
      {"core-audio-tap", "AUTO", "core-audio-tap", ""},
      {"core-audio-tap", "Speakers", std::nullopt,
       "recording.capture_backend = 'core-audio-tap' captures the default system output; set [recording.sources] "
       "call = \"auto\" instead of 'Speakers'"},
      {"tapwell", "pid:4242", "pid:4242", ""},
      {"tapwell", "Auto", std::nullopt,
       "recording.capture_backend = 'tapwell' requires an application name, application ID, or pid:<process id> in "
       "[recording.sources] call"},
      {"loopback-device", "auto", std::nullopt, "no loopback/system-audio device detected for dual-source capture"},
      {"loopback-device", " Monitor of Speakers ", "Monitor of Speakers", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.backend + " / " + c.call.value_or("(none)"));
    config::Config config;
    config.recording.capture_backend = c.backend;
    if (c.call) config.recording.sources = config::SourcesConfig{std::nullopt, c.call};
    const auto resolved = capture::resolve_system_audio_probe_device(config);
    if (!c.error.empty()) {
      ASSERT_FALSE(resolved);
      EXPECT_EQ(resolved.error().text(), c.error);
    } else {
      ASSERT_TRUE(resolved) << resolved.error().text();
      EXPECT_EQ(*resolved, c.target);
    }
  }
  config::Config none;
  none.recording.capture_backend = "loopback-device";
  EXPECT_TRUE(std::holds_alternative<capture::health::NotConfigured>(capture::health::probe_system_audio_capture(none)));
}

TEST(SystemAudioProbeHealth, SkippedAndFailedProbes) {
  const auto skipped = capture::health::recording_health_for_skipped_system_audio_probe("  \n quiet room \t\n");
  ASSERT_EQ(skipped.capture_warnings.size(), 1u);
  const auto& skip = skipped.capture_warnings.front();
  EXPECT_EQ(skip.kind, note::markdown::FailureKind::other("system-audio-probe-skipped"));
  EXPECT_EQ(skip.source, note::markdown::CaptureSource::System);
  EXPECT_EQ(skip.message,
            "System-audio readiness probe was skipped before recording. Operator reason: quiet room");
  EXPECT_EQ(skip.diagnostic_confidence, note::markdown::DiagnosticConfidence::Inferred);
  EXPECT_EQ(skipped.diarization_path, note::markdown::DiarizationPath::None);
  EXPECT_FALSE(skipped.voice_stem_active_ratio);

  capture::system_audio_backend::SystemAudioProbeReport report;
  report.observed = {120, 0.00051F, 0.0002F};
  const auto failed = capture::health::recording_health_for_system_audio_probe_failure(std::nullopt, report);
  ASSERT_EQ(failed.capture_warnings.size(), 1u);
  EXPECT_EQ(failed.capture_warnings.front().kind, note::markdown::FailureKind::other("probe-failed"));
  EXPECT_EQ(failed.capture_warnings.front().message,
            "System-audio readiness probe failed before recording on 'configured system-audio route': 120 frame(s), "
            "max RMS 0.0005, avg RMS 0.0002.");
  report.failure_kind = capture::system_audio_backend::ProbeFailure::Silent;
  const auto silent = capture::health::recording_health_for_system_audio_probe_failure(
      capture::system_audio_backend::RouteDescription{"loopback-device", "Monitor of Speakers"}, report);
  EXPECT_EQ(silent.capture_warnings.front().kind.name, note::markdown::FailureKind::Silent);
  EXPECT_NE(silent.capture_warnings.front().message.find("on 'Monitor of Speakers':"), std::string::npos);
}

}  // namespace
}  // namespace orvane
