// The stem tail: a file growing in odd pieces, 48 kHz stereo float picking, the mix,
// and the feeder over two growing stems into a sidecar channel.
#include "orvane/capture/stem_tail.hpp"
#include "stem_reader.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/config/config.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::capture::stem_tail {
namespace {

using namespace std::chrono_literals;

std::string header(std::uint16_t tag, std::uint16_t bits, std::uint16_t channels, std::uint32_t rate) {
  std::string h(44, '\0');
  auto put = [&](std::size_t at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) h[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
  };
  std::memcpy(h.data(), "RIFF", 4);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  put(16, 16, 4);
  put(20, tag, 2);
  put(22, channels, 2);
  put(24, rate, 4);
  put(28, rate * channels * bits / 8, 4);
  put(32, channels * bits / 8, 2);
  put(34, bits, 2);
  std::memcpy(h.data() + 36, "data", 4);
  return h;
}

std::string i16(const std::vector<std::int16_t>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * 2);
}

void append(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::app | std::ios::binary) << bytes;
}

TEST(StemTail, AFileGrowingInOddPiecesReadsEverySampleOnce) {
  test_support::TempDir dir;
  const auto path = dir / "a.voice.wav";
  test_support::write_text(path, "RIFF");
  EXPECT_FALSE(parse_stem_header(path));
  std::vector<std::int16_t> samples(5'000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i * 3);
  const std::string payload = i16(samples);
  test_support::write_text(path, header(1, 16, 1, 16'000));
  auto reader = parse_stem_header(path);
  ASSERT_TRUE(reader) << reader.error();
  std::vector<float> got;
  std::size_t at = 0;
  for (std::size_t piece : {7u, 13u, 1u, 1001u, 2u, 3333u, 99u}) {
    append(path, payload.substr(at, piece));
    at += piece;
    auto read = read_stem_frames(*reader);
    ASSERT_TRUE(read) << read.error();
    got.insert(got.end(), read->begin(), read->end());
  }
  append(path, payload.substr(at));
  auto rest = read_stem_frames(*reader);
  got.insert(got.end(), rest->begin(), rest->end());
  ASSERT_EQ(got.size(), samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_FLOAT_EQ(got[i], samples[i] / 32768.0f) << i;
}

TEST(StemTail, FloatStereoAt48kHzPicksEveryThirdFrameAcrossReads) {
  StemReader reader;
  reader.sample_rate = 48'000;
  reader.channels = 2;
  reader.float32 = true;
  std::vector<float> frames;
  for (int j = 0; j < 10; ++j) {
    frames.push_back(static_cast<float>(j));
    frames.push_back(static_cast<float>(j) + 1.0f);
  }
  auto bytes = std::span(reinterpret_cast<const unsigned char*>(frames.data()), frames.size() * 4);
  auto first = downmix_to_16k(reader, bytes.first(4 * 2 * 4));  // frames 0..3
  auto second = downmix_to_16k(reader, bytes.subspan(4 * 2 * 4));  // frames 4..9
  EXPECT_EQ(first, (std::vector<float>{0.5f, 3.5f}));
  EXPECT_EQ(second, (std::vector<float>{6.5f, 9.5f}));  // frames 6 and 9: the phase carried over
}

TEST(StemTail, MixClampsAndRejectsForeignFormats) {
  EXPECT_EQ(mix_stem_samples(std::vector<float>{0.8f, -0.9f}, std::vector<float>{0.5f, -0.4f}),
            (std::vector<float>{1.0f, -1.0f}));
  test_support::TempDir dir;
  test_support::write_text(dir / "x.wav", header(1, 24, 1, 16'000));
  EXPECT_EQ(parse_stem_header(dir / "x.wav").error(), "unsupported stem format (tag 1, 24 bits)");
  test_support::write_text(dir / "y.wav", header(1, 16, 0, 16'000));
  EXPECT_EQ(parse_stem_header(dir / "y.wav").error(), "implausible stem format");
}

TEST(StemTail, TheFeederMixesBothStemsAndDrainsTheRestAtStop) {
  test_support::TempDir dir;
  test_support::ScopedEnv data("ORVANE_DATA_DIR", dir.path().string());
  const auto voice = dir / "c.voice.wav";
  const auto system = dir / "c.system.wav";
  test_support::write_text(voice, header(1, 16, 1, 16'000));
  test_support::write_text(system, header(3, 32, 1, 16'000));
  auto channel = std::make_shared<capture::Channel<capture::SampleBatch>>(200);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread feeder([&] { tail_stems_into_live(voice, system, channel, stop, 30ms); });
  const std::vector<float> far(1'600, 0.5f);
  for (int i = 0; i < 5; ++i) {
    append(voice, i16(std::vector<std::int16_t>(1'600, 8192)));
    append(system, std::string(reinterpret_cast<const char*>(far.data()), far.size() * 4));
    std::this_thread::sleep_for(40ms);
  }
  append(voice, i16(std::vector<std::int16_t>(100, 8192)));  // only the voice has these at stop
  std::this_thread::sleep_for(10ms);
  stop->store(true);
  feeder.join();
  std::vector<float> all;
  capture::SampleBatch batch;
  while (channel->receive(batch, 0ms) == capture::Channel<capture::SampleBatch>::Status::Item) {
    all.insert(all.end(), batch.begin(), batch.end());
  }
  ASSERT_EQ(all.size(), 8'100u);
  EXPECT_FLOAT_EQ(all.front(), 0.75f);
  EXPECT_FLOAT_EQ(all.back(), 0.25f);

  // The feeder's progress: one ended line once it returns, counting what it read and sent.
  std::string log;
  for (int i = 0; i < 300 && log.find("\"ended\":true") == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
    if (std::filesystem::exists(dir / "logs/orvane.log")) log = test_support::read_text(dir / "logs/orvane.log");
  }
  const auto line = nlohmann::json::parse(log.substr(0, log.find('\n')));
  EXPECT_EQ(line["step"], "live_input_progress");
  const auto& progress = line["extra"]["progress"];
  EXPECT_EQ(line["extra"]["component"], "stem-feeder");
  EXPECT_GE(progress["counters"]["voice_samples_read"].get<std::uint64_t>(), 8'000u);
  EXPECT_EQ(progress["counters"]["system_samples_read"], 8'000);
  EXPECT_GT(progress["counters"]["sends_completed"].get<std::uint64_t>(), 0u);
  EXPECT_GT(progress["wall_timing"]["header_wait"]["count"].get<std::uint64_t>(), 0u);
  EXPECT_GT(progress["wall_timing"]["poll_sleep"]["count"].get<std::uint64_t>(), 0u);
}

TEST(StemTail, WithoutASidecarNothingRuns) {
  test_support::TempDir home;
  test_support::ScopedEnv data("ORVANE_DATA_DIR", home.path().string());
  config::Config config;
  config.live_transcript.recording_sidecar = false;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto sidecar = spawn_live_transcription_from_stems(home / "v.wav", std::nullopt, config, stop);
  EXPECT_FALSE(sidecar.has_value());
  EXPECT_FALSE(finish_live_transcription(stop, std::nullopt, home / "call.wav", 100ms));
}

}  // namespace
}  // namespace orvane::capture::stem_tail
