// System-audio back-ends: the settings parsers and refusals as tables, the probe
// verdicts, the tap procedure's stepping, and both back-ends on the private server.
#include "orvane/capture/system_audio_backend.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "orvane/config/config.hpp"
#include "orvane/test_support/pulse_server.hpp"

namespace orvane::capture::system_audio_backend {
namespace {

using namespace std::chrono_literals;
using capture::AudioChunk;
using capture::Channel;

TEST(CaptureBackendSetting, Parsing) {
  EXPECT_EQ(parse_capture_backend("  Core-Audio-Tap "), CaptureBackendKind::CoreAudioTap);
  EXPECT_EQ(parse_capture_backend(""), CaptureBackendKind::Loopback);
  EXPECT_EQ(parse_capture_backend("   "), CaptureBackendKind::Loopback);
  EXPECT_EQ(parse_capture_backend("loopback-device"), CaptureBackendKind::Loopback);
  EXPECT_EQ(parse_capture_backend("TAPWELL"), CaptureBackendKind::Tapwell);
  EXPECT_EQ(parse_capture_backend("process-tap"), CaptureBackendKind::CoreAudioTap);
  auto bad = parse_capture_backend("Tap");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "unknown recording.capture_backend 'tap'; expected 'loopback-device', 'core-audio-tap', or 'tapwell'");
  EXPECT_TRUE(core_audio_tap_source_is_supported(" AUTO "));
  EXPECT_TRUE(core_audio_tap_source_is_supported(""));
  EXPECT_FALSE(core_audio_tap_source_is_supported("process-tap"));
}

TEST(CaptureBackendSetting, Refusals) {
  struct Case {
    std::string backend;
    std::string call;
    std::string message;
  };
  const Case cases[] = {
      {"core-audio-tap", "process-tap",
       "recording.capture_backend = 'core-audio-tap' captures the default system output; set [recording.sources] "
       "call = \"auto\" instead of 'process-tap'"},
      {"tapwell", " ",
       "recording.capture_backend = 'tapwell' requires an application name, application ID, or pid:<process id> in "
       "[recording.sources] call"},
      {"tapwell", "AuTo",
       "recording.capture_backend = 'tapwell' requires an application name, application ID, or pid:<process id> in "
       "[recording.sources] call"},
      {"tapwell", "zoom",
       "recording.capture_backend = 'tapwell' is not available on this platform; record the output with "
       "'core-audio-tap' or a '.monitor' source instead"},
      {"nope", "auto",
       "unknown recording.capture_backend 'nope'; expected 'loopback-device', 'core-audio-tap', or 'tapwell'"},
  };
  for (const auto& c : cases) {
    config::Config config;
    config.recording.capture_backend = c.backend;
    auto backend = system_audio_backend_for_config(config, c.call);
    ASSERT_FALSE(backend) << c.backend;
    EXPECT_EQ(backend.error().text(), "audio I/O error: " + c.message);
  }
  config::Config config;
  auto loopback = system_audio_backend_for_config(config, "speakers.monitor");
  ASSERT_TRUE(loopback);
  EXPECT_EQ((*loopback)->kind(), 3);
  EXPECT_EQ((*loopback)->current_route(), (RouteDescription{"loopback-device", "speakers.monitor"}));
}

TEST(ProbeVerdicts, StarvedSilentAndHeard) {
  EXPECT_EQ(ProbeMeter().report().failure_kind, ProbeFailure::SourceStarved);
  EXPECT_EQ(ProbeMeter().report().observed, ObservedSignal{});
  for (auto [rms, verdict] : {std::pair{0.001f, std::optional(ProbeFailure::Silent)},
                              std::pair{0.0011f, std::optional<ProbeFailure>()}}) {
    ProbeMeter meter;
    AudioChunk chunk;
    chunk.samples.assign(1'600, rms);
    chunk.rms = rms;
    meter.add(chunk);
    EXPECT_EQ(meter.report().failure_kind, verdict) << rms;
    EXPECT_EQ(meter.report().observed.frames_captured, 1'600u);
    EXPECT_NEAR(meter.report().observed.avg_rms, rms, 1e-6);
  }
}

TEST(TapProcedure, InterleavedStereoAt48kHzMakesAChunkEveryTenCycles) {
  TapIoContext context;
  context.sender = std::make_shared<Channel<AudioChunk>>(64);
  context.error = std::make_shared<std::atomic<bool>>(false);
  std::vector<float> cycle(480 * 2);
  for (std::size_t i = 0; i < cycle.size(); i += 2) {
    cycle[i] = 0.5f;
    cycle[i + 1] = 0.1f;
  }
  for (int i = 0; i < 9; ++i) tap_io_cycle(context, cycle, 2, 48'000);
  EXPECT_EQ(context.pending.size(), 1'440u);
  EXPECT_EQ(context.sender->size(), 0u);
  tap_io_cycle(context, cycle, 2, 48'000);
  AudioChunk chunk;
  ASSERT_EQ(context.sender->receive(chunk, 0ms), Channel<AudioChunk>::Status::Item);
  EXPECT_EQ(chunk.samples.size(), 1'600u);
  EXPECT_FLOAT_EQ(chunk.samples[0], 0.3f);
  EXPECT_EQ(chunk.source, note::markdown::CaptureSource::System);
  EXPECT_FALSE(context.error->load());
  tap_io_cycle(context, cycle, 0, 48'000);
  EXPECT_TRUE(context.error->load());
}

TEST(LoopbackBackend, ForwardsSystemMarkedSpeechFromAMonitor) {
  test_support::PulseServer server;
  auto backend = make_loopback_backend("speakers.monitor");
  auto channel = std::make_shared<Channel<AudioChunk>>(256);
  auto handle = backend->start(channel);
  ASSERT_TRUE(handle) << handle.error().text();
  EXPECT_EQ((*handle)->route(), (RouteDescription{"loopback-device", "speakers.monitor"}));
  auto player = server.play(server.speech_file("the far end of the call", "far"), "speakers");
  ASSERT_EQ(player->wait(), 0);
  float loudest = 0;
  AudioChunk chunk;
  // The monitor keeps delivering (silence once the speech has played): read what is queued.
  while (channel->receive(chunk, 300ms) == Channel<AudioChunk>::Status::Item && loudest <= 0.01f) {
    EXPECT_EQ(chunk.source, note::markdown::CaptureSource::System);
    loudest = std::max(loudest, chunk.rms);
  }
  EXPECT_GT(loudest, 0.01f);
  EXPECT_FALSE((*handle)->has_error());
}

TEST(TapBackend, FollowsTheDefaultOutputAndFlagsAChangeOfIt) {
  test_support::PulseServer server;
  server.load_module({"module-sine", "sink=speakers", "frequency=440"});
  auto backend = make_core_audio_tap_backend();
  auto probe = backend->probe(3);
  ASSERT_TRUE(probe) << probe.error().text();
  EXPECT_FALSE(probe->failure_kind.has_value());
  EXPECT_GT(probe->observed.max_rms, 0.05f);

  auto channel = std::make_shared<Channel<AudioChunk>>(64);
  auto handle = backend->start(channel);
  ASSERT_TRUE(handle) << handle.error().text();
  EXPECT_EQ((*handle)->route(), (RouteDescription{"core-audio-tap", "Core Audio Process Tap (speakers)"}));
  EXPECT_EQ(backend->current_route(), (*handle)->route());
  EXPECT_FALSE((*handle)->has_error());
  ASSERT_TRUE(server.pactl({"set-default-sink", "micsink"}).ok());
  bool flagged = false;
  for (int i = 0; i < 300 && !flagged; ++i) {
    flagged = (*handle)->has_error();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(flagged);
  // The route moved to another output: reopened, but no failure of the stream.
  EXPECT_FALSE((*handle)->stream_failed());
}

TEST(LoopbackBackend, ProbeOfASilentMonitorIsSilent) {
  test_support::PulseServer server;
  auto probe = make_loopback_backend("micsink.monitor")->probe(3);
  ASSERT_TRUE(probe) << probe.error().text();
  EXPECT_EQ(probe->failure_kind, ProbeFailure::Silent);
  EXPECT_GT(probe->observed.frames_captured, 0u);
}

}  // namespace
}  // namespace orvane::capture::system_audio_backend
