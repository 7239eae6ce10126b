// The resampler's taps and output positions, the downmix, both sinks, the error
// callback and the overload report, then real streams from the private server.
#include "orvane/capture/resample.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <thread>

#include "orvane/platform/audio.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/pulse_server.hpp"

namespace orvane::capture::resample {
namespace {

using namespace std::chrono_literals;

std::vector<std::size_t> output_positions(std::uint32_t rate, std::size_t inputs) {
  auto r = Resampler::make(rate);
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < inputs; ++i) r.push(0.0f, [&](float) { positions.push_back(i); });
  return positions;
}

TEST(Resampler, OutputPositionsFollowTheRatio) {
  EXPECT_EQ(output_positions(48'000, 10), (std::vector<std::size_t>{0, 3, 6, 9}));
  EXPECT_EQ(output_positions(8'000, 3), (std::vector<std::size_t>{0, 1, 1, 2, 2}));
  EXPECT_EQ(output_positions(16'000, 3), (std::vector<std::size_t>{0, 1, 2}));
}

TEST(Resampler, SixteenKilohertzPassesThroughWithoutTaps) {
  auto r = Resampler::make(16'000);
  EXPECT_TRUE(r.taps().empty());
  std::vector<float> out;
  for (float x : {0.1f, -0.7f, 0.3f}) r.push(x, [&](float y) { out.push_back(y); });
  EXPECT_EQ(out, (std::vector<float>{0.1f, -0.7f, 0.3f}));
}

TEST(Resampler, EveryPhaseSumsToOneAndPhaseZeroPeaksAtTheCentre) {
  for (std::uint32_t rate : {8'000u, 44'100u, 48'000u}) {
    auto r = Resampler::make(rate);
    ASSERT_EQ(r.taps().size(), phases * taps_per_phase);
    for (std::size_t p = 0; p < phases; ++p) {
      const auto* phase = r.taps().data() + p * taps_per_phase;
      EXPECT_NEAR(std::accumulate(phase, phase + taps_per_phase, 0.0), 1.0, 1e-5) << rate << " phase " << p;
    }
    const auto* zero = r.taps().data();
    EXPECT_EQ(std::max_element(zero, zero + taps_per_phase) - zero, 47) << rate;
  }
}

TEST(Resampler, ASineBelowTheCutoffKeepsItsAmplitude) {
  auto r = Resampler::make(48'000);
  std::vector<float> out;
  for (int i = 0; i < 48'000; ++i) {
    r.push(0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * i / 48'000.0)), [&](float y) { out.push_back(y); });
  }
  ASSERT_EQ(out.size(), 16'000u);
  const float peak = *std::max_element(out.begin() + 1'000, out.end());
  EXPECT_NEAR(peak, 0.5f, 0.01f);
}

struct CaptureFixture {
  CaptureCallbackState state;
  CaptureFixture(std::uint32_t rate, std::uint16_t channels) {
    state.resampler = Resampler::make(rate);
    // These tests are of the samples, not of where they lie: a time line that begins
    // after them places no silence for the time a loaded machine takes between the
    // queue's making and the first push (over 10 ms, and the drain began with silence).
    state.queue = std::make_shared<capture::CaptureQueue>(capture::TimeLine::Clock::now() + 24h);
    state.stop = std::make_shared<std::atomic<bool>>(false);
    state.channels = channels;
  }
  std::vector<float> drain() {
    std::vector<float> out(capture::CaptureQueue::capacity_samples);
    out.resize(state.queue->pop(out));
    return out;
  }
};

TEST(CaptureCallback, DownmixScalingAndNonFiniteFrames) {
  CaptureFixture f(16'000, 2);
  const std::vector<float> frames = {0.5f, -0.5f, 0.25f, 0.75f, NAN, 0.5f, INFINITY, 0.0f};
  push_capture_frames(f.state, std::span<const float>(frames));
  EXPECT_EQ(f.drain(), (std::vector<float>{0.0f, 0.5f, 0.0f, 0.0f}));

  CaptureFixture mono(16'000, 1);
  const std::vector<std::int16_t> ints = {16384, -32768};
  push_capture_frames(mono.state, std::span<const std::int16_t>(ints));
  EXPECT_EQ(mono.drain(), (std::vector<float>{0.5f, -1.0f}));
}

TEST(CaptureCallback, LevelMeterFullScaleSilenceAndStop) {
  CaptureFixture f(16'000, 1);
  std::vector<float> sine(3'200);
  for (std::size_t i = 0; i < sine.size(); ++i) sine[i] = static_cast<float>(std::sin(2 * M_PI * i / 32.0));
  push_capture_frames(f.state, std::span<const float>(sine));
  EXPECT_EQ(current_input_level().load(), 100u);
  const std::vector<float> silence(1'600, 0.0f);
  push_capture_frames(f.state, std::span<const float>(silence));
  EXPECT_EQ(current_input_level().load(), 0u);

  f.drain();
  f.state.stop->store(true);
  push_capture_frames(f.state, std::span<const float>(sine));
  EXPECT_EQ(current_input_level().load(), 0u);
  EXPECT_TRUE(f.drain().empty());
}

// What a recorder held up finds waiting when it goes on comes at once: what does not fit
// is lost as silence at its time and counted, and the recording goes on.
TEST(CaptureCallback, ABurstBeyondTheQueueLosesWhatDoesNotFitAndGoesOn) {
  CaptureFixture f(16'000, 1);
  const std::vector<float> block(capture::CaptureQueue::capacity_samples + 10, 0.1f);
  push_capture_frames(f.state, std::span<const float>(block));
  EXPECT_FALSE(f.state.queue->overflowed.load());
  EXPECT_EQ(f.state.queue->lost.load(), 10u);
  const auto first = f.drain();
  std::vector<float> rest(20);
  rest.resize(f.state.queue->pop(rest));
  EXPECT_EQ(first.size() + rest.size(), block.size());
  EXPECT_EQ(rest, std::vector<float>(10, 0.0f));
  const std::vector<float> few(10, 0.2f);
  push_capture_frames(f.state, std::span<const float>(few));
  EXPECT_EQ(f.drain(), few);
}

// A stream's audio lies where its clock says it was captured on the recording's time
// line: a block delivered a second after the recording began (a microphone back, or
// opened again) ends a second in, after silence.
TEST(CaptureCallback, AStreamsAudioLiesWhereItWasCaptured) {
  auto queue = std::make_shared<capture::CaptureQueue>(std::chrono::steady_clock::now() - 1s);
  CaptureFixture f(16'000, 1);
  f.state.queue = queue;
  const std::vector<float> block(1'600, 0.1f);
  push_capture_frames(f.state, std::span<const float>(block));
  std::vector<float> all;
  for (auto got = f.drain(); !got.empty(); got = f.drain()) all.insert(all.end(), got.begin(), got.end());
  ASSERT_GE(all.size(), 16'000u - 16u);
  EXPECT_LE(all.size(), 16'000u + 8'000u) << "the machine took half a second to push a block";
  EXPECT_EQ(std::count(all.begin(), all.end() - 1'600, 0.0f), static_cast<std::ptrdiff_t>(all.size() - 1'600));
  EXPECT_EQ(std::vector<float>(all.end() - 1'600, all.end()), block);
}

TEST(ChunkCallback, CutsNumberedChunksAndCountsDroppedOnes) {
  ChunkCallbackState state;
  state.resampler = Resampler::make(16'000);
  state.stop = std::make_shared<std::atomic<bool>>(false);
  state.sender = std::make_shared<capture::Channel<capture::AudioChunk>>(2);
  const std::vector<float> samples(1'600 * 3 + 100, 0.5f);
  push_stream_frames(state, std::span<const float>(samples));
  EXPECT_EQ(state.pending.size(), 100u);
  EXPECT_EQ(state.next_sequence, 3u);
  capture::AudioChunk chunk;
  ASSERT_EQ(state.sender->receive(chunk, 0ms), capture::Channel<capture::AudioChunk>::Status::Item);
  EXPECT_EQ(chunk.sequence, 0u);
  EXPECT_FLOAT_EQ(chunk.rms, 0.5f);
  EXPECT_FALSE(chunk.source.has_value());
  ASSERT_EQ(state.sender->receive(chunk, 0ms), capture::Channel<capture::AudioChunk>::Status::Item);
  EXPECT_EQ(chunk.sequence, 1u);
  // The third did not fit: its number stays used.
  EXPECT_EQ(state.sender->receive(chunk, 0ms), capture::Channel<capture::AudioChunk>::Status::Empty);
  EXPECT_EQ(streaming_level().load(), 100u);
}

TEST(Overloads, TwoOverrunsMakeOneReportAndAQuietPassNone) {
  test_support::TempDir home;
  test_support::ScopedEnv data("ORVANE_DATA_DIR", home.path().string());
  std::atomic<std::uint64_t> overloads{0};
  std::atomic<bool> error{false};
  on_stream_error(platform::audio::StreamErrorKind::Overrun, "buffer underrun or overrun", overloads, error);
  on_stream_error(platform::audio::StreamErrorKind::Overrun, "buffer underrun or overrun", overloads, error);
  EXPECT_FALSE(error.load());
  report_input_overloads(overloads);
  report_input_overloads(overloads);
  const auto log = test_support::read_text(home / "logs/orvane.log");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
  EXPECT_NE(log.find("\"step\":\"audio_input_overload\""), std::string::npos);
  EXPECT_NE(log.find("\"xruns\":2"), std::string::npos);
  on_stream_error(platform::audio::StreamErrorKind::Failed, "Entity killed", overloads, error);
  EXPECT_TRUE(error.load());
  EXPECT_EQ(overloads.load(), 0u);
}

TEST(InputStream, A48kHzSineSourceArrivesResampledWithItsLevel) {
  test_support::PulseServer server;
  server.load_module({"module-sine-source", "source_name=tone", "rate=48000", "frequency=440"});
  auto queue = std::make_shared<capture::CaptureQueue>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto error = std::make_shared<std::atomic<bool>>(false);
  auto stream = build_input_stream({0, "tone"}, queue, stop, error);
  ASSERT_TRUE(stream) << stream.error().text();
  std::this_thread::sleep_for(1s);
  stop->store(true);
  std::vector<float> out(capture::CaptureQueue::capacity_samples);
  out.resize(queue->pop(out));
  EXPECT_GT(out.size(), 12'000u);  // at least about a second at 16 kHz
  EXPECT_GT(current_input_level().load(), 50u);
  EXPECT_FALSE(error->load());
}

TEST(InputStream, AMissingDeviceFailsWithTheConfigText) {
  test_support::PulseServer server;
  auto stream = build_input_stream({0, "gone"}, std::make_shared<capture::CaptureQueue>(),
                                   std::make_shared<std::atomic<bool>>(false),
                                   std::make_shared<std::atomic<bool>>(false));
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().text(), "audio I/O error: input config: audio source 'gone' is not present");
}

}  // namespace
}  // namespace orvane::capture::resample
