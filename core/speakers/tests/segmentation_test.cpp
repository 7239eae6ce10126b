#include "segmentation.hpp"

#include <cmath>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "run_watchdog.hpp"

namespace orvane::speakers::diarize {
namespace {

using namespace std::chrono_literals;

std::filesystem::path model(const std::string& name) { return std::filesystem::path(PELLUM_ONNX_TEST_MODELS) / name; }

constexpr SegmentationModelSpec legacy{"legacy", "segmentation-3.0.onnx", "input", "output"};
constexpr SegmentationModelSpec community{"community-1", "segmentation-community-1.onnx", "input_values", "logits"};

std::vector<float> tone(double hz, double seconds, float level = 0.3f) {
  std::vector<float> s(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = level * static_cast<float>(std::sin(2 * M_PI * hz * i / 16000.0));
  return s;
}

TEST(Regions, FramesBecomeRegions) {
  RegionBuilder b(100'000, 16000);
  // Region opens at a speech frame's start and ends at the next non-speech frame's start.
  ASSERT_TRUE(b.frame(0, 0, false));
  ASSERT_TRUE(b.frame(0, 1, true));
  ASSERT_TRUE(b.frame(0, 2, true));
  ASSERT_TRUE(b.frame(0, 3, false));
  ASSERT_TRUE(b.frame(0, 4, true));
  auto regions = b.close_open_region();
  ASSERT_TRUE(regions.has_value());
  ASSERT_EQ(regions->size(), 2u);
  EXPECT_EQ((*regions)[0].start_sample, 721u + 270);
  EXPECT_EQ((*regions)[0].end_sample, 721u + 3 * 270);
  EXPECT_EQ((*regions)[1].end_sample, 721u + 5 * 270);  // closed at the last frame's end
  EXPECT_DOUBLE_EQ((*regions)[0].start_secs, 991.0 / 16000);
}

TEST(Regions, RegionBudget) {
  RegionBuilder b(UINT64_MAX, 16000);
  DiarizeResult<void> last;
  for (std::uint64_t k = 0; k < 2 * (region_budget + 1) && last; k += 2) {
    ASSERT_TRUE(b.frame(0, k, true));
    last = b.frame(0, k + 1, false);
  }
  ASSERT_FALSE(last.has_value());
  EXPECT_EQ(last.error().text(), "diarization segment budget exceeded");
}

TEST(Regions, MergeAtSixteenKilohertz) {
  auto region = [](std::uint64_t s, std::uint64_t e) { return SpeechRegion{s / 16000.0, e / 16000.0, s, e}; };
  struct Case {
    std::uint64_t length, gap;
    std::size_t after;
  };
  const Case cases[] = {{20'000, 4'800, 1}, {8'000, 4'801, 2}, {7'999, 16'000, 1}, {7'999, 16'001, 2}};
  for (const Case& c : cases) {
    auto merged = merge_regions({region(0, c.length), region(c.length + c.gap, c.length + c.gap + 100)}, 16000);
    EXPECT_EQ(merged.size(), c.after) << c.length << " " << c.gap;
    if (c.after == 1) {
      EXPECT_EQ(merged[0].end_sample, c.length + c.gap + 100);
    }
  }
}

TEST(Regions, PowersetDecoding) {
  std::vector<std::uint8_t> classes(589, 0);
  classes[0] = 1;  // A alone
  classes[1] = 4;  // A and B
  classes[2] = 2;  // B alone
  auto tracks = decode_powerset_frames(0, 1'000'000, classes, 100);
  ASSERT_TRUE(tracks.has_value());
  ASSERT_EQ(tracks->size(), 2u);
  EXPECT_EQ((*tracks)[0].spans, (std::vector<SampleRange>{{721, 721 + 540}}));
  EXPECT_EQ((*tracks)[0].exclusive_spans, (std::vector<SampleRange>{{721, 991}}));
  EXPECT_EQ((*tracks)[1].spans, (std::vector<SampleRange>{{991, 1531}}));
  EXPECT_EQ((*tracks)[1].exclusive_spans, (std::vector<SampleRange>{{1261, 1531}}));

  classes[3] = 7;
  EXPECT_EQ(decode_powerset_frames(0, 1'000'000, classes, 100).error().text(), "invalid diarization powerset class");
  classes[3] = 0;
  EXPECT_EQ(decode_powerset_frames(0, 1'000'000, classes, 3).error().text(), "diarization segment budget exceeded");
  // Frames past the true sample count have no length and are skipped.
  EXPECT_TRUE(decode_powerset_frames(0, 500, classes, 100)->empty());
}

class Segmentation : public ::testing::Test {
 protected:
  Ort::RunOptions options;
};

TEST_F(Segmentation, BandModelFindsSpeechInAPaddedWindow) {
  auto regions = segment_speech(tone(500, 1.0), 16000, model("band-segmentation.onnx"), legacy, options);
  ASSERT_TRUE(regions.has_value()) << regions.error();
  ASSERT_EQ(regions->size(), 1u);
  EXPECT_EQ((*regions)[0].start_sample, 721u);
  EXPECT_EQ((*regions)[0].end_sample, 16'000u);

  EXPECT_TRUE(segment_speech({}, 16000, model("band-segmentation.onnx"), legacy, options)->empty());
  EXPECT_TRUE(segment_speech(std::vector<float>(32'000, 0.0f), 16000, model("band-segmentation.onnx"), legacy,
                             options)->empty());
}

TEST_F(Segmentation, CommunityTracksTellBandsApart) {
  std::vector<float> audio = tone(400, 3.0);
  const std::vector<float> high = tone(4000, 3.0);
  audio.insert(audio.end(), high.begin(), high.end());
  auto tracks = segment_speaker_tracks(audio, 16000, model("band-segmentation-community-1.onnx"), community, options);
  ASSERT_TRUE(tracks.has_value()) << tracks.error();
  ASSERT_EQ(tracks->size(), 2u);
  EXPECT_LT((*tracks)[0].spans.back().second, 48'500u);
  EXPECT_GT((*tracks)[1].spans.front().first, 47'500u);
}

TEST_F(Segmentation, ModelChecks) {
  struct Case {
    std::string file;
    SegmentationModelSpec spec;
    std::string message;
  };
  const Case cases[] = {
      {"broken-no-input.onnx", legacy, "segmentation model has no input"},
      {"broken-input-name.onnx", legacy, "segmentation model input mismatch: expected 'input', found 'audio'"},
      {"broken-output-name.onnx", legacy, "segmentation model output mismatch: expected 'output'"},
      {"broken-588-frames.onnx", community, "invalid diarization segmentation output"},
      {"broken-nan-scores.onnx", community, "invalid diarization segmentation output"},
  };
  const std::vector<float> audio = tone(500, 1.0);
  for (const Case& c : cases) {
    std::string error = c.spec.id == "legacy" ? segment_speech(audio, 16000, model(c.file), c.spec, options).error()
                                              : segment_speaker_tracks(audio, 16000, model(c.file), c.spec, options).error();
    EXPECT_EQ(error, c.message) << c.file;
  }
  EXPECT_TRUE(segment_speech(audio, 16000, model("segmentation-3.0.onnx"), legacy, options).has_value());
}

class Watchdog : public ::testing::Test {
 protected:
  Watchdog() { testing::watchdog_poll_ms() = 10; }
  ~Watchdog() override { testing::watchdog_poll_ms() = 100; }
};

TEST_F(Watchdog, PassedDeadlineTerminatesAtOnce) {
  auto dog = RunWatchdog::start(DiarizationDeadline::after(0s));
  ASSERT_TRUE(dog.has_value());
  for (int i = 0; i < 500 && !dog->terminated(); ++i) std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(dog->terminated());
  auto later = segment_speech(tone(500, 1.0), 16000, model("segmentation-3.0.onnx"), legacy, dog->options());
  EXPECT_FALSE(later.has_value());
}

TEST_F(Watchdog, FinishedRunIsNeverTerminated) {
  std::optional<RunWatchdog> dog;
  dog.emplace(*RunWatchdog::start(DiarizationDeadline::after(300ms)));
  const auto terminated = dog->terminated_probe();
  dog.reset();  // finishing the watchdog ends its thread before the deadline
  std::this_thread::sleep_for(400ms);
  EXPECT_FALSE(terminated());
}

// The slow graph runs for about a minute; a cancelled run proves it stopped by ending.
TEST_F(Watchdog, CancellationStopsARunningInference) {
  const DiarizationDeadline deadline = DiarizationDeadline::after(600s);
  auto dog = RunWatchdog::start(deadline);
  ASSERT_TRUE(dog.has_value());
  auto canceller = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(200ms);
    deadline.cancel();
  });
  auto run = segment_speech(tone(500, 1.0), 16000, model("slow-segmentation.onnx"), legacy, dog->options());
  canceller.get();
  EXPECT_FALSE(run.has_value());
  EXPECT_TRUE(dog->terminated());
}

}  // namespace
}  // namespace orvane::speakers::diarize
