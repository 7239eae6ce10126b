#include "orvane/storage/audio_budget.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>

namespace orvane::storage::audio_budget {

// Reaches the resampler's buffers so tests can see that a failure wiped them.
struct ResamplerProbe {
  static const std::vector<float>& window(const StreamingResampler& r) { return r.window_; }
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

// The filter written out directly over a whole buffer, with every tap at hand; the
// streaming resampler must agree with it sample for sample.
std::vector<float> reference(const std::vector<float>& in, std::uint32_t in_rate, std::uint32_t out_rate) {
  const double ratio = static_cast<double>(in_rate) / out_rate;
  const double t = out_rate < in_rate ? static_cast<double>(out_rate) / in_rate : 1.0;
  const std::size_t total = in.size() * out_rate / in_rate;
  std::vector<float> out;
  for (std::size_t n = 0; n < total; ++n) {
    const double g = ratio * static_cast<double>(n);
    const auto fl = static_cast<long>(std::floor(g));
    double sum_w = 0, sum = 0;
    for (long k = fl - 15; k <= fl + 16; ++k) {
      if (k < 0 || k >= static_cast<long>(in.size())) continue;
      const double r = g - static_cast<double>(k);
      const double kernel = std::fabs(r) < 1e-10 ? t : std::sin(std::numbers::pi * t * r) / (std::numbers::pi * r);
      const double w = (r / 16 + 1) / 2;
      const double hann = (1 - std::cos(2 * std::numbers::pi * w)) / 2;
      sum_w += kernel * hann;
      sum += kernel * hann * in[static_cast<std::size_t>(k)];
    }
    out.push_back(std::fabs(sum_w) <= 1e-10 ? 0.0f : static_cast<float>(sum / sum_w));
  }
  return out;
}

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
  for (const auto* buffer : {&ResamplerProbe::window(r), &ResamplerProbe::output(r)}) {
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

TEST(Resampler, OneSecondAt48kGives16kSamplesOfTheSameDc) {
  auto out = resample(std::vector<float>(48'000, 0.5f), 48'000, 16'000);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 16'000u);
  // The weights are normalised, so a constant survives even where taps are missing.
  for (std::size_t n = 0; n < out->size(); ++n) ASSERT_NEAR((*out)[n], 0.5f, 1e-6) << "at " << n;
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
    // Away from both ends every tap exists; 440 Hz is deep in the pass band.
    for (std::size_t n = 32; n + 32 < out->size(); ++n)
      ASSERT_NEAR((*out)[n], expected[n], 1e-3) << in_rate << " -> " << out_rate << " at " << n;
  }
}

TEST(Resampler, StreamingMatchesTheWholeBufferFilter) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> noise(-1, 1);
  struct Case {
    std::uint32_t in, out;
    std::size_t count;
  };
  // Odd lengths, rates whose ratio is not exact in binary, and inputs shorter than the filter.
  for (auto [in_rate, out_rate, count] : {Case{48'000, 16'000, 10'007}, Case{44'100, 16'000, 9'001},
                                          Case{22'050, 16'000, 5'003}, Case{8'000, 16'000, 3'001},
                                          Case{11'025, 16'000, 20}, Case{48'000, 16'000, 5},
                                          Case{384'000, 16'000, 50'000}}) {
    std::vector<float> in(count);
    for (float& s : in) s = noise(rng);
    auto out = resample(in, in_rate, out_rate);
    ASSERT_TRUE(out) << out.error().text();
    const auto expected = reference(in, in_rate, out_rate);
    ASSERT_EQ(out->size(), expected.size()) << in_rate << " -> " << out_rate;
    for (std::size_t n = 0; n < expected.size(); ++n)
      ASSERT_NEAR((*out)[n], expected[n], 1e-6) << in_rate << " -> " << out_rate << " at " << n;
  }
}

TEST(Resampler, CentreOnAnInputSampleWeighsTheCutoff) {
  // 48 kHz -> 16 kHz: output 10 is centred exactly on input 30. An impulse there shows
  // the centre tap's weight t = 1/3 against the sum of all 32 weights.
  std::vector<float> in(96, 0.0f);
  in[30] = 1.0f;
  auto out = resample(in, 48'000, 16'000);
  ASSERT_TRUE(out);
  double sum = 0;
  for (int r = -16; r < 16; ++r) {
    const double x = std::numbers::pi * r / 3.0;
    const double kernel = r == 0 ? 1.0 / 3 : std::sin(x) / (std::numbers::pi * r);
    sum += kernel * (1 - std::cos(2 * std::numbers::pi * (r / 16.0 + 1) / 2)) / 2;
  }
  EXPECT_NEAR((*out)[10], (1.0 / 3) / sum, 1e-6);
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

  // 2:1 with a cap of 5: output 5 needs input 26, so the 27th push overflows.
  StreamingResampler streaming = make(2, 1, 5);
  for (int i = 0; i < 26; ++i) ASSERT_TRUE(streaming.push(1.0f)) << i;
  expect_budget_error(streaming.push(1.0f), "resampled audio exceeds the resource budget");
  expect_wiped(streaming);

  // Too short to stream anything; the expected total decides at finish.
  StreamingResampler fits = make(2, 1, 5);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(fits.push(1.0f));
  auto out = std::move(fits).finish();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), 5u);
  StreamingResampler over = make(2, 1, 5);
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(over.push(1.0f));
  auto refused = std::move(over).finish();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "resampled audio exceeds the resource budget");
  expect_wiped(over);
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

TEST_F(FakeClock, DeadlineIsCheckedAtOutputCheckpoints) {
  // 48 kHz -> 16 kHz: output 4096 needs input 12,304, before the input checkpoint at 16,384.
  StreamingResampler r = make(48'000, 16'000, max_output_samples, &fake_clock);
  for (int i = 0; i < 12'289; ++i) ASSERT_TRUE(r.push(0.1f));
  fake_now += 1800s;
  for (int i = 12'289; i < 12'304; ++i) ASSERT_TRUE(r.push(0.1f)) << i;
  expect_budget_error(r.push(0.1f), "audio decode deadline exceeded");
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
