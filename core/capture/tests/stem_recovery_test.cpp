// Stem recovery over generated RIFF, RF64 and BW64 stems: lossless parts with their
// digests and pad bytes, the chunk and part limits, free space through the seam, a
// stem that grows mid-run, and an output folder that already exists.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/capture/stem_recovery.hpp"
#include "orvane/storage/policy_fs/audit.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::capture::stem_probe {
namespace stem_recovery_test {

namespace fs = std::filesystem;
using orvane::test_support::mode_of;
using orvane::test_support::read_text;
using orvane::test_support::TempDir;
using orvane::test_support::write_text;

enum class Form { riff, rf64, bw64 };

struct Spec {
  Form form = Form::riff;
  std::uint16_t tag = 1;  // 1, 3, or 0xFFFE for an extensible integer stem
  std::uint16_t channels = 1;
  std::uint32_t rate = 100;
  std::uint16_t bits = 16;
  std::uint64_t frames = 0;
};

void le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

std::string pcm_for(const Spec& s) {
  std::string pcm(s.frames * s.channels * (s.bits / 8u), '\0');
  std::uint32_t x = 2463534242u;
  for (char& c : pcm) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  // Float stems hold plausible samples, so nothing reads them as anything else.
  if (s.tag == 3)
    for (std::size_t i = 0; i + 4 <= pcm.size(); i += 4) {
      const float f = static_cast<float>(static_cast<std::uint8_t>(pcm[i])) / 512.0f - 0.25f;
      std::memcpy(pcm.data() + i, &f, 4);
    }
  return pcm;
}

// A stem with its header as a recorder writes it, and the PCM bytes it holds.
std::pair<std::string, std::string> make_stem(const Spec& s) {
  const std::string pcm = pcm_for(s);
  const std::uint16_t align = static_cast<std::uint16_t>(s.channels * (s.bits / 8u));
  std::string fmt_chunk = "fmt ";
  le(fmt_chunk, s.tag == 0xFFFE ? 40 : 16, 4);
  le(fmt_chunk, s.tag, 2);
  le(fmt_chunk, s.channels, 2);
  le(fmt_chunk, s.rate, 4);
  le(fmt_chunk, static_cast<std::uint64_t>(s.rate) * align, 4);
  le(fmt_chunk, align, 2);
  le(fmt_chunk, s.bits, 2);
  if (s.tag == 0xFFFE) {
    le(fmt_chunk, 22, 2);
    le(fmt_chunk, s.bits, 2);
    le(fmt_chunk, 0, 4);
    fmt_chunk += std::string("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);
  }
  const std::string pad = pcm.size() % 2 ? std::string(1, '\0') : "";
  const bool wide = s.form != Form::riff;
  const std::size_t total = 12 + (wide ? 36 : 0) + fmt_chunk.size() + 8 + pcm.size() + pad.size();
  std::string out = wide ? (s.form == Form::rf64 ? "RF64" : "BW64") : "RIFF";
  le(out, wide ? 0xFFFFFFFFu : total - 8, 4);
  out += "WAVE";
  if (wide) {
    out += "ds64";
    le(out, 28, 4);
    le(out, total - 8, 8);
    le(out, pcm.size(), 8);
    le(out, s.frames, 8);
    le(out, 0, 4);
  }
  out += fmt_chunk + "data";
  le(out, wide ? 0xFFFFFFFFu : pcm.size(), 4);
  return {out + pcm + pad, pcm};
}

std::uint32_t u32_at(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

class StemRecovery : public ::testing::Test {
 protected:
  fs::path write_stem(const Spec& spec, std::string* pcm = nullptr) {
    auto [bytes, data] = make_stem(spec);
    write_text(stem, bytes);
    if (pcm) *pcm = data;
    return stem;
  }
  std::vector<std::string> names_in(const fs::path& dir) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir tmp;
  fs::path stem = tmp.path() / "call.system.wav";
  fs::path out = tmp.path() / "recovered";
  // Plenty of room unless a test says otherwise.
  ScopedFreeSpace room{[](const fs::path&) -> std::expected<std::uint64_t, StemError> { return 1ull << 40; }};
};

TEST_F(StemRecovery, WritesLosslessPartsWithTheirDigestsAndAReceipt) {
  struct Case {
    std::string label;
    Spec spec;
    std::uint64_t chunk;
    std::uint16_t part_tag;
  };
  const std::vector<Case> cases = {
      {"RIFF, 16-bit stereo", {Form::riff, 1, 2, 100, 16, 250}, 1, 1},
      {"RF64, float stereo", {Form::rf64, 3, 2, 100, 32, 300}, 1, 3},
      {"BW64 (ds64), odd-length 24-bit mono", {Form::bw64, 1, 1, 101, 24, 303}, 1, 1},
      {"RIFF, extensible 32-bit integers", {Form::riff, 0xFFFE, 1, 50, 32, 120}, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(out);
    std::string pcm;
    write_stem(c.spec, &pcm);
    const std::string stem_before = read_text(stem);
    auto receipt = recover_stem(stem, out, c.chunk);
    ASSERT_TRUE(receipt) << receipt.error().text();
    EXPECT_EQ(receipt->source, stem.string());
    EXPECT_EQ(receipt->sample_rate, c.spec.rate);
    EXPECT_EQ(receipt->channels, c.spec.channels);
    EXPECT_EQ(receipt->frames, c.spec.frames);
    const std::uint64_t per_part = c.chunk * c.spec.rate;
    ASSERT_EQ(receipt->parts.size(), (c.spec.frames + per_part - 1) / per_part);

    std::string joined;
    std::uint64_t next_frame = 0;
    for (std::size_t i = 0; i < receipt->parts.size(); ++i) {
      const auto& part = receipt->parts[i];
      SCOPED_TRACE(part.path);
      EXPECT_EQ(part.path, (out / fmt::format("part-{:04}.wav", i + 1)).string());
      EXPECT_EQ(part.start_frame, next_frame);
      next_frame += part.frames;
      const std::string bytes = read_text(part.path);
      const std::uint32_t data = u32_at(bytes, 40);
      ASSERT_EQ(bytes.size(), 44 + data + data % 2);
      EXPECT_EQ(bytes.substr(0, 4), "RIFF");
      EXPECT_EQ(u32_at(bytes, 4), data + data % 2 + 36);
      EXPECT_EQ(static_cast<std::uint16_t>(u32_at(bytes, 20)), c.part_tag);
      const std::string part_pcm = bytes.substr(44, data);
      EXPECT_EQ(part.pcm_sha256, storage::policy_fs::content_sha256_hex(part_pcm));
      if (data % 2) {
        EXPECT_EQ(bytes.back(), '\0');
      }
      joined += part_pcm;
      EXPECT_EQ(mode_of(part.path), 0600u);
    }
    EXPECT_EQ(next_frame, c.spec.frames);
    EXPECT_TRUE(joined == pcm);
    EXPECT_EQ(read_text(out / "recovery.json"), json::write(*receipt).dump(2) + "\n");
    EXPECT_EQ(mode_of(out), 0700u);
    EXPECT_EQ(mode_of(out / "recovery.json"), 0600u);
    EXPECT_TRUE(read_text(stem) == stem_before);
  }
}

TEST_F(StemRecovery, ChunkSecondsAndPartCountsAtTheirLimits) {
  struct Case {
    std::uint64_t frames;
    std::uint64_t chunk;
    std::string error;  // empty: recovered
    std::size_t parts;
  };
  const std::vector<Case> cases = {
      {10, 0, "chunk seconds must be between 1 and 14400", 0},
      {10, 14'401, "chunk seconds must be between 1 and 14400", 0},
      {3, 1, "", 3},
      {20'000, 14'400, "", 2},
      {1'024, 1, "", 1'024},
      {1'025, 1, "recovery exceeds the 1024-part limit", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} frames at 1 Hz in {} s parts", c.frames, c.chunk));
    fs::remove_all(out);
    write_stem({Form::rf64, 1, 1, 1, 8, c.frames});
    auto receipt = recover_stem(stem, out, c.chunk);
    if (!c.error.empty()) {
      ASSERT_FALSE(receipt);
      EXPECT_EQ(receipt.error().text(), c.error);
      EXPECT_FALSE(fs::exists(out));
      continue;
    }
    ASSERT_TRUE(receipt) << receipt.error().text();
    ASSERT_EQ(receipt->parts.size(), c.parts);
    EXPECT_EQ(fs::path(receipt->parts.back().path).filename(), fmt::format("part-{:04}.wav", c.parts));
    EXPECT_EQ(receipt->parts.back().start_frame + receipt->parts.back().frames, c.frames);
  }
}

TEST_F(StemRecovery, StemsRefusedBeforeAnythingIsWritten) {
  struct Case {
    std::string label;
    std::function<void()> make;
    std::uint64_t chunk;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"float stereo at 48 kHz in four-hour parts",
       [&] { write_stem({Form::rf64, 3, 2, 48'000, 32, 10}); }, 14'400,
       "chunk exceeds RIFF capacity; choose a shorter chunk duration"},
      {"a rate past the budget", [&] { write_stem({Form::rf64, 1, 1, 400'000, 16, 10}); }, 1,
       "audio stream dimensions exceed the resource budget"},
      {"no frames", [&] { write_stem({Form::riff, 1, 2, 100, 16, 0}); }, 1,
       "stem is empty or ends inside a sample frame; original preserved"},
      {"half a frame at the end",
       [&] {
         auto [bytes, pcm] = make_stem({Form::riff, 1, 2, 100, 16, 4});
         write_text(stem, bytes.substr(0, bytes.size() - 2));
       },
       1, "stem is empty or ends inside a sample frame; original preserved"},
      {"not a WAV", [&] { write_text(stem, "not a wave file at all"); }, 1, "missing RIFF/WAVE signature"},
      {"a folder", [&] { fs::create_directory(stem); }, 1, "stem must be a regular file"},
      {"nothing there", [] {}, 1, "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(stem);
    c.make();
    auto receipt = recover_stem(stem, out, c.chunk);
    ASSERT_FALSE(receipt);
    EXPECT_EQ(receipt.error().text(), c.error);
    EXPECT_FALSE(fs::exists(out));
  }
  // Sixteen-bit samples fit the same four-hour parts.
  fs::remove_all(stem);
  write_stem({Form::rf64, 1, 2, 48'000, 16, 10});
  EXPECT_TRUE(recover_stem(stem, out, 14'400));
}

TEST_F(StemRecovery, FreeSpaceIsCheckedUpFrontAndBeforeEveryPart) {
  write_stem({Form::rf64, 1, 1, 10, 16, 40});
  {
    // One byte short of the data, four headers and the reserve.
    const ScopedFreeSpace tight([](const fs::path&) -> std::expected<std::uint64_t, StemError> {
      return 80 + 4 * 44 + recovery_disk_reserve - 1;
    });
    auto receipt = recover_stem(stem, out, 1);
    ASSERT_FALSE(receipt);
    EXPECT_EQ(receipt.error().text(), "not enough free disk space for recovery plus a 1 GiB reserve; original preserved");
    EXPECT_FALSE(fs::exists(out));
  }
  int asked = 0;
  const ScopedFreeSpace shrinking([&](const fs::path&) -> std::expected<std::uint64_t, StemError> {
    return ++asked <= 3 ? 2 * recovery_disk_reserve : recovery_disk_reserve - 1;
  });
  auto receipt = recover_stem(stem, out, 1);
  ASSERT_FALSE(receipt);
  EXPECT_EQ(receipt.error().text(), "recovery stopped at the 1 GiB disk reserve; complete parts retained");
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"part-0001.wav", "part-0002.wav"}));
}

TEST_F(StemRecovery, AStemThatGrowsMidRunKeepsItsPartsAndGetsNoReceipt) {
  write_stem({Form::rf64, 1, 1, 10, 16, 40});
  int persisted = 0;
  const StemRecoverySeam::ScopedHook hook([&](std::string_view point) {
    if (point == "part persisted" && ++persisted == 1) std::ofstream(stem, std::ios::binary | std::ios::app) << "more";
  });
  auto receipt = recover_stem(stem, out, 1);
  ASSERT_FALSE(receipt);
  EXPECT_EQ(receipt.error().text(),
            "stem changed during recovery; original preserved, complete parts retained without a completion receipt");
  EXPECT_EQ(names_in(out), std::vector<std::string>{"part-0001.wav"});
}

TEST_F(StemRecovery, AnExistingOutputFolderIsRefusedAndLeftAlone) {
  write_stem({Form::rf64, 1, 1, 10, 16, 20});
  fs::create_directory(out);
  fs::permissions(out, fs::perms(0755));
  write_text(out / "keep.txt", "mine");
  auto receipt = recover_stem(stem, out, 1);
  ASSERT_FALSE(receipt);
  EXPECT_EQ(receipt.error().text(), "recovery requires a new output directory: File exists");
  EXPECT_EQ(names_in(out), std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(read_text(out / "keep.txt"), "mine");
  EXPECT_EQ(mode_of(out), 0755u);
}

TEST_F(StemRecovery, AStemLockedByItsRecorderIsRefused) {
  write_stem({Form::rf64, 1, 1, 10, 16, 20});
  const int held = ::open(stem.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto receipt = recover_stem(stem, out, 1);
  ::close(held);
  ASSERT_FALSE(receipt);
  EXPECT_EQ(receipt.error().text(), "stem is locked or active: Resource temporarily unavailable");
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace stem_recovery_test
}  // namespace orvane::capture::stem_probe
