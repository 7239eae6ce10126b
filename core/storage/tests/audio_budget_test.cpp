#include "orvane/storage/audio_budget.hpp"

#include <fstream>

#include <gtest/gtest.h>
#include <soxr.h>

#include <fmt/format.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>

#include "orvane/storage/bounded_child.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::storage::audio_budget {

// Reaches the resampler's buffers so tests can see that a failure wiped them.
struct ResamplerProbe {
  static const std::vector<float>& pending(const StreamingResampler& r) { return r.pending_; }
  static const std::vector<float>& converted(const StreamingResampler& r) { return r.converted_; }
  static const std::vector<float>& output(const StreamingResampler& r) { return r.output_; }
};

namespace {

using namespace std::chrono_literals;

// A monotonic clock the tests move by hand; it counts how often it is read.
Deadline fake_now = Deadline{} + 1h;
int clock_reads = 0;
Deadline fake_clock() {
  ++clock_reads;
  return fake_now;
}

class FakeClock : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_now = Deadline{} + 1h;
    clock_reads = 0;
  }
};

StreamingResampler make(std::uint32_t in_rate, std::uint32_t out_rate, std::uint64_t cap = max_output_samples,
                        NowFn now = &Clock::now) {
  auto r = StreamingResampler::create(in_rate, out_rate, decode_deadline(now), cap, now);
  EXPECT_TRUE(r) << r.error().text();
  return std::move(*r);
}

std::expected<std::vector<float>, IoError> resample(const std::vector<float>& in, std::uint32_t in_rate,
                                                    std::uint32_t out_rate) {
  StreamingResampler r = make(in_rate, out_rate);
  for (float s : in)
    if (auto pushed = r.push(s); !pushed) return std::unexpected(pushed.error());
  return std::move(r).finish();
}

std::vector<float> sine(std::size_t count, double hz, std::uint32_t rate) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(std::sin(2 * std::numbers::pi * hz * i / rate));
  return out;
}

void expect_budget_error(const std::expected<void, IoError>& r, const std::string& message) {
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), message);
  EXPECT_EQ(r.error().kind(), IoErrorKind::OutOfMemory);
}

void expect_wiped(const StreamingResampler& r) {
  for (const auto* buffer : {&ResamplerProbe::pending(r), &ResamplerProbe::converted(r), &ResamplerProbe::output(r)}) {
    EXPECT_TRUE(buffer->empty());
    for (std::size_t i = 0; i < buffer->capacity(); ++i) ASSERT_EQ(buffer->data()[i], 0.0f) << "at " << i;
  }
}

TEST(StreamDimensions, LimitsAreInclusive) {
  struct Case {
    std::uint32_t rate;
    unsigned channels;
    bool ok;
  };
  for (auto [rate, channels, ok] : {Case{384'000, 32, true}, Case{1, 1, true}, Case{384'001, 1, false},
                                    Case{0, 1, false}, Case{16'000, 0, false}, Case{16'000, 33, false}}) {
    auto r = check_stream_dimensions(decode_deadline(), rate, channels);
    if (ok) {
      EXPECT_TRUE(r) << rate << " Hz x " << channels;
    } else {
      expect_budget_error(r, "audio stream dimensions exceed the resource budget");
    }
  }
}

TEST_F(FakeClock, DeadlineIsReachedAt1800SecondsAndCheckedFirst) {
  const Deadline deadline = decode_deadline(&fake_clock);
  EXPECT_EQ(deadline, fake_now + 1800s);
  fake_now = deadline - 1ns;
  EXPECT_TRUE(check_deadline(deadline, &fake_clock));
  fake_now = deadline;
  expect_budget_error(check_deadline(deadline, &fake_clock), "audio decode deadline exceeded");
  expect_budget_error(check_stream_dimensions(deadline, 0, 0, &fake_clock), "audio decode deadline exceeded");
}

TEST_F(FakeClock, CreationChecksRatesAndDeadline) {
  const Deadline deadline = decode_deadline(&fake_clock);
  for (auto [in, out] : {std::pair<std::uint32_t, std::uint32_t>{0, 16'000}, {48'000, 0}, {384'001, 16'000}}) {
    auto r = StreamingResampler::create(in, out, deadline, max_output_samples, &fake_clock);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "audio stream dimensions exceed the resource budget");
  }
  EXPECT_TRUE(StreamingResampler::create(384'000, 1, deadline, max_output_samples, &fake_clock));
  fake_now = deadline;
  auto late = StreamingResampler::create(48'000, 16'000, deadline, max_output_samples, &fake_clock);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), "audio decode deadline exceeded");
}

TEST(Resampler, EqualRatesPassSamplesThrough) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> noise(-1, 1);
  std::vector<float> in(10'000);
  for (float& s : in) s = noise(rng);
  auto out = resample(in, 16'000, 16'000);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, in);
}

TEST(Resampler, GivesTheExactLengthOfTheConversion) {
  struct Case {
    std::uint32_t in, out;
    std::size_t count;
  };
  // Odd lengths, ratios that are not exact in binary, inputs shorter than the filter, and
  // lengths on either side of a conversion block.
  const std::size_t block = resampler_block_samples;
  for (auto [in_rate, out_rate, count] :
       {Case{48'000, 16'000, 48'000}, Case{48'000, 16'000, 10'007}, Case{44'100, 16'000, 9'001},
        Case{22'050, 16'000, 5'003}, Case{8'000, 16'000, 3'001}, Case{11'025, 16'000, 20}, Case{48'000, 16'000, 5},
        Case{48'000, 16'000, 1}, Case{384'000, 16'000, 50'000}, Case{44'100, 16'000, block - 1},
        Case{44'100, 16'000, block}, Case{44'100, 16'000, block + 1}, Case{96'000, 16'000, 3 * block + 7}}) {
    auto out = resample(std::vector<float>(count, 0.25f), in_rate, out_rate);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(out->size(), static_cast<std::uint64_t>(count) * out_rate / in_rate) << in_rate << " -> " << out_rate
                                                                                    << ", " << count;
  }
}

TEST(Resampler, SineKeepsItsShapeAcrossRates) {
  struct Case {
    std::uint32_t in, out;
  };
  for (auto [in_rate, out_rate] : {Case{48'000, 16'000}, Case{44'100, 16'000}, Case{8'000, 16'000}}) {
    auto out = resample(sine(in_rate, 440, in_rate), in_rate, out_rate);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), out_rate);
    const auto expected = sine(out_rate, 440, out_rate);
    // Away from both ends, where the filter sees silence before the first sample and
    // after the last; 440 Hz is deep in the pass band.
    for (std::size_t n = 100; n + 100 < out->size(); ++n)
      ASSERT_NEAR((*out)[n], expected[n], 1e-3) << in_rate << " -> " << out_rate << " at " << n;
  }
}

// libsoxr converts a whole buffer at once the same way: the blocks the resampler hands
// it must neither drop, repeat nor shift a sample at any length around a block's end.
TEST(Resampler, BlockEndsAtEveryOffsetMatchTheWholeBufferConversion) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
  std::vector<float> signal(2 * resampler_block_samples + 40);
  for (float& s : signal) s = noise(rng);
  for (std::uint32_t in_rate : {48'000u, 44'100u, 8'000u}) {
    for (std::size_t count = 2 * resampler_block_samples - 40; count <= signal.size(); ++count) {
      const std::vector<float> in(signal.begin(), signal.begin() + static_cast<std::ptrdiff_t>(count));
      auto out = resample(in, in_rate, 16'000);
      ASSERT_TRUE(out) << out.error().text();
      std::vector<float> whole(out->size() + 64);
      std::size_t made = 0;
      const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
      const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
      ASSERT_EQ(soxr_oneshot(in_rate, 16'000, 1, in.data(), in.size(), nullptr, whole.data(), whole.size(), &made, &io,
                             &quality, nullptr),
                nullptr);
      const std::size_t common = std::min(made, out->size());
      ASSERT_LE(out->size() - common, 1u) << in_rate << " Hz, " << count;
      for (std::size_t n = 0; n < common; ++n)
        ASSERT_NEAR((*out)[n], whole[n], 1e-6) << in_rate << " Hz, " << count << " samples, at " << n;
    }
  }
}

std::string run_sox(std::vector<std::string> args) {
  bounded_child::BoundedCommand command("/usr/bin/sox");
  for (const auto& a : args) command.arg(a);
  auto run = std::move(command).run(nullptr, bounded_child::StdoutPolicy::Capture{1 << 16},
                                    bounded_child::ChildLimits{1 << 16, std::chrono::seconds(60)}, false);
  if (!run) return run.error().text();
  return run->status == 0 ? "" : "sox failed: " + run->stderr_bytes;
}

std::vector<float> read_floats(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<float> out(std::filesystem::file_size(path) / sizeof(float));
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * sizeof(float)));
  return out;
}

// sox converting the same file is the yardstick: a sweep through the speech band, each
// channel its own, to 16 kHz mono, sample for sample within 1e-4 (sox's own rate effect
// and libsoxr share their filter design; they differ by about 3e-5).
TEST(Resampler, MatchesSoxAcrossRatesAndChannels) {
  orvane::test_support::TempDir dir;
  const std::string in = (dir / "in.wav").string(), raw = (dir / "in.f32").string(), ref = (dir / "ref.f32").string();
  for (std::uint32_t rate : {8'000u, 22'050u, 44'100u, 48'000u, 96'000u}) {
    for (unsigned channels : {1u, 2u}) {
      SCOPED_TRACE(fmt::format("{} Hz, {} channel(s)", rate, channels));
      ASSERT_EQ(run_sox({"-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-b", "16", in, "synth",
                         "1.5", "sine", "150-3500", "sine", "900", "vol", "0.4"}),
                "");
      ASSERT_EQ(run_sox({in, "-t", "f32", raw}), "");
      ASSERT_EQ(run_sox({in, "-t", "f32", "-r", "16000", "-c", "1", ref}), "");
      const auto interleaved = read_floats(raw);
      const auto expected = read_floats(ref);
      StreamingResampler r = make(rate, 16'000);
      for (std::size_t i = 0; i + channels <= interleaved.size(); i += channels) {
        float sum = 0;
        for (unsigned c = 0; c < channels; ++c) sum += interleaved[i + c];
        ASSERT_TRUE(r.push(sum / static_cast<float>(channels)));
      }
      auto out = std::move(r).finish();
      ASSERT_TRUE(out) << out.error().text();
      ASSERT_NEAR(static_cast<double>(out->size()), static_cast<double>(expected.size()), 1.0);
      double worst = 0;
      for (std::size_t n = 0; n < std::min(out->size(), expected.size()); ++n)
        worst = std::max(worst, static_cast<double>(std::fabs((*out)[n] - expected[n])));
      EXPECT_LT(worst, 1e-4);
    }
  }
}

TEST(Resampler, InputBudgetIsFourHoursAtTheInputRate) {
  for (std::uint32_t out_rate : {1u, 2u}) {
    StreamingResampler r = make(2, out_rate);
    for (std::uint64_t i = 0; i < 2 * max_input_seconds; ++i) ASSERT_TRUE(r.push(0.25f)) << i;
    expect_budget_error(r.push(0.25f), "decoded audio exceeds the resource budget");
    expect_wiped(r);
    expect_budget_error(r.push(0.25f), "decoded audio exceeds the resource budget");
  }
}

TEST(Resampler, OutputCapHoldsWhileStreamingAndAtFinish) {
  StreamingResampler equal = make(16'000, 16'000, 10);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(equal.push(1.0f));
  expect_budget_error(equal.push(1.0f), "resampled audio exceeds the resource budget");
  expect_wiped(equal);

  // 2:1 with a cap of 5: the 12th sample would make a sixth output, and is refused at once.
  StreamingResampler streaming = make(2, 1, 5);
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(streaming.push(1.0f)) << i;
  expect_budget_error(streaming.push(1.0f), "resampled audio exceeds the resource budget");
  expect_wiped(streaming);

  StreamingResampler fits = make(2, 1, 5);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(fits.push(1.0f));
  auto out = std::move(fits).finish();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), 5u);
}

TEST_F(FakeClock, DeadlineFailsAtTheNextInputCheckpoint) {
  StreamingResampler r = make(16'000, 16'000, max_output_samples, &fake_clock);
  const int reads_at_start = clock_reads;
  for (int i = 0; i < 5'000; ++i) ASSERT_TRUE(r.push(0.1f));
  EXPECT_EQ(clock_reads - reads_at_start, 2);  // samples 0 and 4096
  fake_now += 1800s;
  for (int i = 5'000; i < 8'192; ++i) ASSERT_TRUE(r.push(0.1f)) << i;
  expect_budget_error(r.push(0.1f), "audio decode deadline exceeded");
  expect_wiped(r);
}

TEST_F(FakeClock, DeadlineIsCheckedBeforeEachConversion) {
  // The last input checkpoint before the first block's end reads the clock at sample
  // 12,289; converting the block at sample 16,384 reads it again.
  StreamingResampler r = make(48'000, 16'000, max_output_samples, &fake_clock);
  for (int i = 0; i < 12'289; ++i) ASSERT_TRUE(r.push(0.1f));
  fake_now += 1800s;
  for (std::size_t i = 12'289; i + 1 < resampler_block_samples; ++i) ASSERT_TRUE(r.push(0.1f)) << i;
  expect_budget_error(r.push(0.1f), "audio decode deadline exceeded");
  expect_wiped(r);
}

TEST_F(FakeClock, FinishChecksTheDeadline) {
  StreamingResampler r = make(48'000, 16'000, max_output_samples, &fake_clock);
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(r.push(0.1f));
  fake_now += 1800s;
  auto out = std::move(r).finish();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "audio decode deadline exceeded");
  expect_wiped(r);
}

TEST_F(FakeClock, DiarizationStopsAtCheckpointsWithTimedOut) {
  std::atomic<bool> cancel = false;
  const Deadline far = fake_now + 24h;
  StreamingResampler cancelled = make(48'000, 16'000, max_output_samples, &fake_clock);
  ASSERT_TRUE(cancelled.push_for_diarization(0.1f, cancel, far));
  cancel = true;
  // The flag is read only at checkpoints.
  for (int i = 1; i < 4'096; ++i) ASSERT_TRUE(cancelled.push_for_diarization(0.1f, cancel, far));
  auto stopped = cancelled.push_for_diarization(0.1f, cancel, far);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind(), IoErrorKind::TimedOut);
  EXPECT_EQ(stopped.error().text(), "diarization deadline exceeded");
  expect_wiped(cancelled);

  cancel = false;
  StreamingResampler expired = make(48'000, 16'000, max_output_samples, &fake_clock);
  auto late = expired.push_for_diarization(0.1f, cancel, fake_now);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind(), IoErrorKind::TimedOut);
  // The decode deadline comes first.
  StreamingResampler both = make(48'000, 16'000, max_output_samples, &fake_clock);
  fake_now += 1800s;
  expect_budget_error(both.push_for_diarization(0.1f, cancel, fake_now), "audio decode deadline exceeded");
}

TEST(QuietAudio, OnlyQuietAudioIsRaised) {
  struct Case {
    float peak;
    float gain;
  };
  for (auto [peak, gain] : {Case{0.05f, 10.0f}, Case{0.001f, 100.0f}, Case{0.0001f, 1.0f}, Case{0.1f, 1.0f},
                            Case{0.5f, 1.0f}, Case{0.0f, 1.0f}}) {
    std::vector<float> samples = {peak / 2, -peak, 0.0f, peak / 4};
    normalize_quiet_audio(samples);
    EXPECT_FLOAT_EQ(samples[0], peak / 2 * gain) << "peak " << peak;
    EXPECT_FLOAT_EQ(samples[1], -peak * gain) << "peak " << peak;
    EXPECT_FLOAT_EQ(samples[3], peak / 4 * gain) << "peak " << peak;
  }
  std::vector<float> with_nan = {NAN, 0.05f};
  normalize_quiet_audio(with_nan);
  EXPECT_TRUE(std::isnan(with_nan[0]));
  EXPECT_FLOAT_EQ(with_nan[1], 0.5f);
}

}  // namespace
}  // namespace orvane::storage::audio_budget
