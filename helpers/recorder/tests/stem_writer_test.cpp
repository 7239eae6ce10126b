// The stem writer: format fixed by the first buffer, rate conversion, silence, the
// resume pad, exclusive locked files, and the 4 GiB size rule.
#include "stem_writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/file.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "orvane/test_support/env.hpp"

namespace orvane::sysrec {
namespace {

struct Wav {
  std::int64_t frames = 0;
  int rate = 0;
  int format = 0;
  std::vector<float> samples;
};

Wav read_wav(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return {};
  Wav wav{info.frames, info.samplerate, info.format, std::vector<float>(static_cast<std::size_t>(info.frames))};
  sf_readf_float(file, wav.samples.data(), info.frames);
  sf_close(file);
  return wav;
}

MonoBuffer buffer(std::size_t frames, float value, double rate) {
  return MonoBuffer{std::vector<float>(frames, value), rate};
}

TEST(SysrecStemWriter, FirstBufferFixesTheFormatAndOtherRatesAreConverted) {
  test_support::TempDir dir;
  FixedFormatStemWriter writer(dir / "s.wav");
  ASSERT_TRUE(writer.write(buffer(480, 0.25f, 48000)));
  auto converted = writer.write(buffer(160, 0.5f, 16000));
  ASSERT_TRUE(converted);
  EXPECT_NEAR(*converted, 480, 2);
  ASSERT_TRUE(writer.write(buffer(480, 0.25f, 48000)));  // own rate again: as it is
  ASSERT_TRUE(writer.close());
  const auto wav = read_wav(dir / "s.wav");
  EXPECT_EQ(wav.rate, 48000);
  EXPECT_EQ(wav.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  EXPECT_EQ(static_cast<std::uint64_t>(wav.frames), writer.framesWritten());
  EXPECT_NEAR(wav.samples[480 + 240], 0.5f, 0.05f) << "the converted signal keeps its level";
  EXPECT_EQ(writer.framesSilenced(), 0u);
}

TEST(SysrecStemWriter, SilenceAndResumePad) {
  struct Case {
    const char* name;
    std::vector<std::pair<char, double>> steps;  // 'w' write 8000 @16k, 'r' markResume(s), 's' silence(80 @ s)
    std::uint64_t written;
    std::uint64_t silenced;
  };
  const std::vector<Case> cases = {
      {"pad to 2 s", {{'w', 0}, {'r', 2.0}, {'w', 0}}, 40000, 24000},
      {"resume before the first write", {{'r', 1.5}, {'w', 0}}, 24000 + 8000, 24000},
      {"offset already passed", {{'w', 0}, {'r', 0.1}, {'w', 0}}, 16000, 0},
      {"negative offset is 0", {{'w', 0}, {'r', -3}, {'w', 0}}, 16000, 0},
      {"silence before the file opens", {{'s', 16000}, {'w', 0}}, 8000, 0},
      {"silence of another rate", {{'w', 0}, {'s', 8000}}, 8160, 160},
      {"silence at rate 0", {{'w', 0}, {'s', 0}}, 8000, 0},
  };
  for (const auto& c : cases) {
    test_support::TempDir dir;
    FixedFormatStemWriter writer(dir / "s.wav");
    for (const auto& [op, value] : c.steps) {
      if (op == 'w') {
        ASSERT_TRUE(writer.write(buffer(8000, 0.25f, 16000))) << c.name;
      } else if (op == 'r') {
        writer.markResume(value);
      } else if (op == 's') {
        ASSERT_TRUE(writer.writeSilence(80, value)) << c.name;
      }
    }
    EXPECT_EQ(writer.framesWritten(), c.written) << c.name;
    EXPECT_EQ(writer.framesSilenced(), c.silenced) << c.name;
    ASSERT_TRUE(writer.close());
    EXPECT_EQ(static_cast<std::uint64_t>(read_wav(dir / "s.wav").frames), c.written) << c.name;
  }
}

TEST(SysrecStemWriter, DurationsAndTheClosedRecord) {
  test_support::TempDir dir;
  FixedFormatStemWriter voice(dir / "call.voice.wav");
  FixedFormatStemWriter system(dir / "call.system.wav");
  EXPECT_EQ(voice.durationMs(), 0u);
  ASSERT_TRUE(voice.write(buffer(48000, 0.1f, 48000)));
  ASSERT_TRUE(system.write(buffer(12000, 0.1f, 48000)));
  const auto record = closeStems(&voice, dir / "call.voice.wav", &system, std::nullopt);
  EXPECT_EQ(record["voice_duration_ms"], 1000u);
  EXPECT_EQ(record["system_duration_ms"], 250u);
  EXPECT_EQ(record["system_stem"], "");
  const auto none = closeStems(nullptr, std::nullopt, nullptr, std::nullopt);
  EXPECT_EQ(none["voice_frames"], 0);
  EXPECT_EQ(none["voice_stem"], "");
}

TEST(SysrecStemWriter, ExistingFileIsNeverTouched) {
  test_support::TempDir dir;
  { std::ofstream(dir / "kept.wav") << "an earlier run's stem"; }
  FixedFormatStemWriter writer(dir / "kept.wav");
  auto reserved = writer.reserve();
  ASSERT_FALSE(reserved);
  EXPECT_EQ(reserved.error().code, EEXIST);
  EXPECT_FALSE(writer.write(buffer(100, 0.1f, 48000)));
  ASSERT_TRUE(writer.close());
  std::ifstream in(dir / "kept.wav");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "an earlier run's stem");
}

TEST(SysrecStemWriter, LockedWhileOpenPrivateAndRefusesWritesAfterClose) {
  test_support::TempDir dir;
  FixedFormatStemWriter writer(dir / "s.wav");
  ASSERT_TRUE(writer.write(buffer(100, 0.1f, 48000)));
  const int probe = ::open((dir / "s.wav").c_str(), O_RDONLY);
  ASSERT_GE(probe, 0);
  EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0) << "a growing stem is locked";
  struct stat st{};
  ::fstat(probe, &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(writer.close());
  EXPECT_EQ(::flock(probe, LOCK_EX | LOCK_NB), 0) << "a closed stem is not";
  ::close(probe);
  auto late = writer.write(buffer(100, 0.1f, 48000));
  ASSERT_FALSE(late);
  EXPECT_EQ(read_wav(dir / "s.wav").frames, 100);
}

TEST(SysrecStemWriter, StemThatNeverReceivedAudioIsRemoved) {
  test_support::TempDir dir;
  FixedFormatStemWriter writer(dir / "s.wav");
  ASSERT_TRUE(writer.reserve());
  EXPECT_TRUE(std::filesystem::exists(dir / "s.wav"));
  ASSERT_TRUE(writer.close());
  EXPECT_FALSE(std::filesystem::exists(dir / "s.wav"));
}

TEST(SysrecStemWriter, SizesPastFourGiBAreMarkedNotWrapped) {
  EXPECT_FALSE(wav_sizes(1000, 80).oversize);
  EXPECT_EQ(wav_sizes(1000, 80).riff, 992u);
  EXPECT_EQ(wav_sizes(1000, 80).data, 920u);
  EXPECT_FALSE(wav_sizes(0xFFFFFFFFull + 8, 80).oversize);
  const auto past = wav_sizes(4'400'000'000ull, 80);
  EXPECT_TRUE(past.oversize);
  EXPECT_EQ(past.riff, 0xFFFFFFFFu);
  EXPECT_EQ(past.data, 0xFFFFFFFFu);

  test_support::TempDir dir;
  FixedFormatStemWriter writer(dir / "long.wav");
  writer.set_length_seam([](std::uint64_t) { return 4'400'000'000ull; });
  ASSERT_TRUE(writer.write(buffer(4800, 0.1f, 48000)));
  auto header = [&] {
    std::ifstream in(dir / "long.wav", std::ios::binary);
    std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
    std::uint32_t riff = 0, data = 0;
    std::memcpy(&riff, bytes.data() + 4, 4);
    const auto at = std::search(bytes.begin(), bytes.end(), std::begin("data"), std::end("data") - 1);
    std::memcpy(&data, &*at + 4, 4);
    return std::pair(riff, data);
  };
  writer.refresh_header();
  EXPECT_EQ(header(), std::pair(0xFFFFFFFFu, 0xFFFFFFFFu)) << "refreshed while recording";
  ASSERT_TRUE(writer.close());
  EXPECT_EQ(header(), std::pair(0xFFFFFFFFu, 0xFFFFFFFFu)) << "and at close";
}

TEST(SysrecStemWriter, HeaderIsRefreshedWhileRecording) {
  test_support::TempDir dir;
  FixedFormatStemWriter writer(dir / "s.wav");
  ASSERT_TRUE(writer.write(buffer(48000, 0.1f, 48000)));
  writer.refresh_header();
  // Read by another process's eyes while the writer still holds the file.
  EXPECT_EQ(read_wav(dir / "s.wav").frames, 48000);
  ASSERT_TRUE(writer.close());
}

}  // namespace
}  // namespace orvane::sysrec
