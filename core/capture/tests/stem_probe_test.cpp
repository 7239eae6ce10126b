// The stem probe as a table of damaged stems, the repair's guards against a stem that
// changes between probe and repair, and the size-limit refusals.
#include "orvane/capture/stem_probe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "orvane/base/util/seam.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::capture::stem_probe {
namespace {

void put(std::string& s, std::size_t at, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// A canonical 44-byte header; `riff` and `data` are the size fields as written.
std::string wav(std::uint16_t tag, std::uint16_t bits, const std::string& payload, std::optional<std::uint32_t> riff,
                std::optional<std::uint32_t> data, std::uint32_t rate = 16'000) {
  std::string h(44, '\0');
  std::memcpy(h.data(), "RIFF", 4);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  put(h, 16, 16, 4);
  put(h, 20, tag, 2);
  put(h, 22, 1, 2);
  put(h, 24, rate, 4);
  put(h, 28, rate * (bits / 8u), 4);
  put(h, 32, bits / 8u, 2);
  put(h, 34, bits, 2);
  std::memcpy(h.data() + 36, "data", 4);
  put(h, 4, riff.value_or(36 + payload.size()), 4);
  put(h, 40, data.value_or(payload.size()), 4);
  return h + payload;
}

std::string i16_sine(std::size_t n, double amplitude = 0.3) {
  std::string out(n * 2, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    put(out, i * 2, static_cast<std::uint16_t>(static_cast<std::int16_t>(amplitude * 32767 * std::sin(i * 0.1))), 2);
  }
  return out;
}

std::string f32_sine(std::size_t n) {
  std::string out(n * 4, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    const float f = static_cast<float>(0.3 * std::sin(i * 0.1));
    std::memcpy(out.data() + i * 4, &f, 4);
  }
  return out;
}

std::uint32_t u32_at(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

TEST(StemProbeTable, Outcomes) {
  test_support::TempDir dir;
  const std::string nan_values = [] {
    std::string s(1000 * 4, '\0');
    const float nan = NAN;
    for (std::size_t i = 0; i < 1000; ++i) std::memcpy(s.data() + i * 4, &nan, 4);
    return s;
  }();
  struct Case {
    const char* name;
    std::string bytes;
    std::string label;
    bool header_repaired;
    bool format_repaired;
  };
  const std::vector<Case> cases = {
      {"short", std::string(11, 'x'), "invalid (file is shorter than a RIFF header)", false, false},
      {"signature only", std::string("RIFF\0\0\0\0WAVEabcd", 16), "invalid (no data chunk follows the fmt chunk)", false,
       false},
      {"not wave", std::string("RIFX\0\0\0\0WAVEabcdefgh", 20), "invalid (missing RIFF/WAVE signature)", false, false},
      {"unfinalized", wav(1, 16, i16_sine(16'000), 0, 0), "usable", true, false},
      {"stale riff size", wav(1, 16, i16_sine(16'000), 100, 32'000), "usable", true, false},
      {"consistent", wav(1, 16, i16_sine(16'000), std::nullopt, std::nullopt), "usable", false, false},
      {"float under pcm", wav(1, 16, f32_sine(16'000), std::nullopt, std::nullopt), "usable", true, true},
      {"pcm under float", wav(3, 32, i16_sine(32'000, 0.9), std::nullopt, std::nullopt), "usable", true, true},
      {"silent", wav(1, 16, std::string(32'000, '\0'), std::nullopt, std::nullopt), "digitally silent", false, false},
      {"constant one", wav(1, 16, std::string(32'000, '\0').replace(0, 2, "\x01\x00", 2), std::nullopt, std::nullopt),
       "below the speech floor", false, false},
      {"empty", wav(1, 16, "", std::nullopt, std::nullopt), "empty", false, false},
      {"data before fmt", std::string("RIFF\0\0\0\0WAVEdata\0\0\0\0abcdefgh", 28),
       "invalid (data chunk appears before a valid fmt chunk)", false, false},
  };
  for (const auto& c : cases) {
    const auto path = dir / (std::string(c.name) + ".wav");
    test_support::write_text(path, c.bytes);
    auto probe = probe_stem_file(path);
    ASSERT_TRUE(probe) << c.name << ": " << probe.error().text();
    EXPECT_EQ(stem_state_label(*probe), c.label) << c.name;
    EXPECT_EQ(probe->header_repaired, c.header_repaired) << c.name;
    EXPECT_EQ(probe->format_repaired, c.format_repaired) << c.name;
  }
  // The repaired files now read as their payload.
  const auto unfinalized = test_support::read_text(dir / "unfinalized.wav");
  EXPECT_EQ(u32_at(unfinalized, 4), unfinalized.size() - 8);
  EXPECT_EQ(u32_at(unfinalized, 40), 32'000u);
  EXPECT_EQ(test_support::mode_of(dir / "unfinalized.wav") & 0777, 0600u);
  const auto floated = test_support::read_text(dir / "float under pcm.wav");
  EXPECT_EQ(floated[20], 3);
  EXPECT_EQ(floated[34], 32);
  EXPECT_EQ(u32_at(floated, 28), 64'000u);
  EXPECT_NEAR(probe_stem_file(dir / "float under pcm.wav")->duration_secs, 1.0, 1e-9);
  const auto pcm = test_support::read_text(dir / "pcm under float.wav");
  EXPECT_EQ(pcm[20], 1);
  EXPECT_EQ(pcm[34], 16);

  EXPECT_EQ(probe_stem_file(dir / "missing.wav")->state, StemStateKind::Missing);
  test_support::write_text(dir / "nan.wav", wav(3, 32, nan_values, std::nullopt, std::nullopt));
  auto nan = probe_stem_file(dir / "nan.wav");
  ASSERT_FALSE(nan);
  EXPECT_EQ(nan.error().text(), (dir / "nan.wav").string() + " payload cannot be decoded as the declared float32 format");
}

TEST(StemProbeTable, WideFilesAreRefused) {
  test_support::TempDir dir;
  std::string rf64 = wav(1, 16, i16_sine(100), 0xFFFFFFFFu, std::nullopt);
  std::memcpy(rf64.data(), "RF64", 4);
  test_support::write_text(dir / "no-ds64.wav", rf64);
  EXPECT_EQ(stem_state_label(*probe_stem_file(dir / "no-ds64.wav")), "invalid (RF64/BW64 requires ds64 as its first chunk)");

  // RF64 with a ds64 chunk before fmt.
  std::string ds64(8 + 28, '\0');
  std::memcpy(ds64.data(), "ds64", 4);
  put(ds64, 4, 28, 4);
  std::string body = rf64.substr(12);
  std::string file = rf64.substr(0, 12) + ds64 + body;
  put(file, 8 + 4 + 8, file.size() - 8, 8);             // RIFF size
  put(file, 8 + 4 + 8 + 8, 200, 8);                     // data size
  test_support::write_text(dir / "rf64.wav", file);
  auto refused = probe_stem_file(dir / "rf64.wav");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("uses RF64/BW64; preserve the original and run pellum recover-stem"), std::string::npos);
}

TEST(StemProbeTable, AStemPastFourGibibytesIsRefused) {
  test_support::TempDir dir;
  const auto path = dir / "huge.wav";
  test_support::write_text(path, wav(1, 16, i16_sine(1000), 0xFFFFFFF0u, 0));
  ASSERT_EQ(::truncate(path.c_str(), (1ll << 32) + 8), 0);  // sparse
  auto probe = probe_stem_file(path);
  ASSERT_FALSE(probe);
  EXPECT_EQ(probe.error().text(), path.string() +
                               " is too large for a standard RIFF/WAVE header; run pellum recover-stem with a new output "
                               "directory to recover bounded WAV chunks");
}

TEST(StemRepair, AStemThatChangesBetweenProbeAndRepairIsLeftAlone) {
  test_support::TempDir dir;
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> change;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"grown",
       [](const std::filesystem::path& path) {
         const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
         (void)::write(fd, "abcd", 4);
         ::close(fd);
       },
       " changed while it was being probed; refusing to repair an active or unstable stem"},
      {"header",
       [](const std::filesystem::path& path) {
         const int fd = ::open(path.c_str(), O_WRONLY);
         const char size[4] = {0x10, 0, 0, 0};
         (void)::pwrite(fd, size, 4, 40);
         ::close(fd);
       },
       " header changed while it was being probed; refusing to overwrite newer header fields"},
  };
  for (const auto& c : cases) {
    const auto path = dir / (std::string(c.name) + ".wav");
    test_support::write_text(path, wav(1, 16, i16_sine(16'000), 0, 0));
    base::util::Seam<StemProbeSeam>::ScopedHook hook([&](std::string_view point) {
      if (point == "repair.before_lock") c.change(path);
    });
    auto probe = probe_stem_file(path);
    ASSERT_FALSE(probe) << c.name;
    EXPECT_EQ(probe.error().text(), path.string() + c.message);
    EXPECT_EQ(u32_at(test_support::read_text(path), 4), 0u) << c.name;
  }
}

TEST(PcmFormat, Consistency) {
  EXPECT_TRUE(is_consistent_pcm_format(16'000, 32'000, 1, 1, 2, 16));
  EXPECT_TRUE(is_consistent_pcm_format(48'000, 384'000, 3, 2, 8, 32));
  EXPECT_FALSE(is_consistent_pcm_format(16'000, 32'000, 3, 1, 2, 16));
  EXPECT_FALSE(is_consistent_pcm_format(16'000, 32'001, 1, 1, 2, 16));
  EXPECT_FALSE(is_consistent_pcm_format(16'000, 32'000, 1, 0, 0, 16));
  EXPECT_FALSE(is_consistent_pcm_format(16'000, 16'000 * 66, 1, 33, 66, 16));
}

}  // namespace
}  // namespace orvane::capture::stem_probe
