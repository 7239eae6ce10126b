#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "orvane/jobs/watch_files.hpp"
#include "orvane/test_support/env.hpp"
#include "watch_seam.hpp"

namespace orvane::jobs::watch {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::read_text;
using test_support::write_text;

// A 16 kHz mono 16-bit WAV of `secs` seconds (only the header is read).
void write_wav(const fs::path& path, double secs) {
  const std::uint32_t data = static_cast<std::uint32_t>(secs * 16000) * 2;
  std::string h = "RIFF";
  auto u32 = [&h](std::uint32_t v) { for (int i = 0; i < 4; ++i) h += static_cast<char>((v >> (8 * i)) & 0xff); };
  auto u16 = [&h](std::uint16_t v) { h += static_cast<char>(v & 0xff); h += static_cast<char>(v >> 8); };
  u32(36 + data);
  h += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(16000);
  u32(32000);
  u16(2);
  u16(16);
  h += "data";
  u32(data);
  write_text(path, h + "xx");
}

class WatchFiles : public ::testing::Test {
 protected:
  TempDir tmp_;
  fs::path in_ = tmp_.path() / "in";
  ScopedEnv env_{"ORVANE_DATA_DIR", (tmp_.path() / "data").string()};
  config::Config config_;

  WatchFiles() {
    fs::create_directories(in_);
    config_.watch.settle_delay_ms = 20;
    config_.watch.extensions = {"m4a", "wav"};
  }
};

TEST_F(WatchFiles, ExtensionsAndHelpers) {
  EXPECT_TRUE(has_valid_extension("talk.M4A", config_));
  EXPECT_FALSE(has_valid_extension("talk", config_));
  EXPECT_FALSE(has_valid_extension(".m4a", config_));
  EXPECT_TRUE(compressed_audio_requires_ffmpeg("a.mp3"));
  EXPECT_FALSE(compressed_audio_requires_ffmpeg("a.WAV"));
  EXPECT_FALSE(compressed_audio_requires_ffmpeg("a"));

  write_text(in_ / "a.wav", "x");
  fs::create_hard_link(in_ / "a.wav", in_ / "b.wav");
  write_text(in_ / "c.wav", "x");
  fs::create_symlink(in_ / "a.wav", in_ / "l.wav");
  EXPECT_EQ(same_regular_file_identity(in_ / "a.wav", in_ / "b.wav"), true);
  EXPECT_EQ(same_regular_file_identity(in_ / "a.wav", in_ / "c.wav"), false);
  EXPECT_FALSE(same_regular_file_identity(in_ / "a.wav", in_ / "l.wav"));
  auto dir = same_regular_file_identity(in_ / "a.wav", in_);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().text(), "watch ownership identity requires two regular non-symlink files");
}

TEST_F(WatchFiles, RoutingByDuration) {
  config_.watch.dictation_threshold_secs = 120;
  write_wav(in_ / "short.wav", 119.9);
  write_wav(in_ / "long.wav", 120.0);
  EXPECT_EQ(content_type_for_file(in_ / "short.wav", config_, {}), note::markdown::ContentType::Memo);
  EXPECT_EQ(content_type_for_file(in_ / "long.wav", config_, {}), note::markdown::ContentType::Meeting);
  write_text(in_ / "x.m4a", "aac");
  EXPECT_EQ(content_type_for_file(in_ / "x.m4a", config_, {}), note::markdown::ContentType::Memo);  // no probe: the type
  AdmissionProbes probes{{}, [](const fs::path&, std::uint64_t) { return std::optional<double>(300); }};
  EXPECT_EQ(content_type_for_file(in_ / "x.m4a", config_, probes), note::markdown::ContentType::Meeting);
  config_.watch.dictation_threshold_secs = 0;
  config_.watch.type = "meeting";
  EXPECT_EQ(content_type_for_file(in_ / "short.wav", config_, {}), note::markdown::ContentType::Meeting);
}

// ffmpeg decodes from stdin up to the threshold: a 3 s file reads 3 s, capped at the
// threshold; without ffmpeg or above 4 hours, nothing is known.
TEST_F(WatchFiles, CompressedDurationThroughFfmpeg) {
  const fs::path ffmpeg = "/usr/bin/ffmpeg";
  if (!fs::exists(ffmpeg)) GTEST_SKIP() << "ffmpeg is not installed";
  const fs::path ogg = in_ / "tone.ogg";
  const std::string make = ffmpeg.string() + " -nostdin -loglevel error -f lavfi -i sine=duration=3 -c:a libvorbis " +
                           ogg.string();
  ASSERT_EQ(std::system(make.c_str()), 0);
  auto secs = probe_duration(ogg, 120, ffmpeg);
  ASSERT_TRUE(secs);
  EXPECT_NEAR(*secs, 3.0, 0.1);
  EXPECT_NEAR(probe_duration(ogg, 2, ffmpeg).value_or(0), 2.0, 0.1);
  EXPECT_FALSE(probe_duration(ogg, 14'401, ffmpeg));
  EXPECT_FALSE(probe_duration(ogg, 120, std::nullopt));
  write_text(in_ / "junk.ogg", "not audio");
  EXPECT_FALSE(probe_duration(in_ / "junk.ogg", 120, ffmpeg));
}

TEST_F(WatchFiles, Admission) {
  write_wav(in_ / "talk.wav", 1);
  fs::create_symlink(in_ / "talk.wav", in_ / "link.wav");
  fs::create_symlink(in_ / "nowhere.wav", in_ / "broken.wav");
  write_text(in_ / ".talk.m4a.icloud", "stub");
  write_text(in_ / "empty.wav", "");
  write_text(in_ / "talk.json", R"({"device":"phone"})");
  for (const char* skipped : {"link.wav", "broken.wav", ".talk.m4a.icloud", "empty.wav", "talk.json", "missing.wav"})
    EXPECT_FALSE(admit_candidate(in_ / skipped, config_, {})) << skipped;
  auto item = admit_candidate(in_ / "talk.wav", config_, {});
  ASSERT_TRUE(item);
  ASSERT_TRUE(item->sidecar);
  EXPECT_EQ(item->sidecar->device, "phone");

  // Held back while its sidecar is still a cloud placeholder.
  write_wav(in_ / "memo.wav", 1);
  write_text(in_ / ".memo.json.icloud", "stub");
  EXPECT_FALSE(admit_candidate(in_ / "memo.wav", config_, {}));
  fs::remove(in_ / ".memo.json.icloud");
  EXPECT_TRUE(admit_candidate(in_ / "memo.wav", config_, {}));

  // Still growing between the two readings.
  WatchMoveSeam::ScopedHook grow([&](std::string_view point) {
    if (point == "settle-waited") write_text(in_ / "memo.wav", read_text(in_ / "memo.wav") + "more");
  });
  EXPECT_FALSE(admit_candidate(in_ / "memo.wav", config_, {}));
}

// A sidecar in a dropped folder is outside input: a link is not followed, and a huge
// file is not read.
TEST_F(WatchFiles, SidecarsAreReadOnlyAsSmallRegularFiles) {
  TempDir elsewhere;
  write_text(elsewhere / "secret.json", R"({"device":"leaked"})");
  write_wav(in_ / "a.wav", 1);
  fs::create_symlink(elsewhere / "secret.json", in_ / "a.json");
  EXPECT_FALSE(watcher::load_sidecar(in_ / "a.wav"));
  write_wav(in_ / "b.wav", 1);
  write_text(in_ / "b.json", R"({"device":")" + std::string(70 * 1024, 'x') + R"("})");
  EXPECT_FALSE(watcher::load_sidecar(in_ / "b.wav"));
}

TEST_F(WatchFiles, MovesNeverReplace) {
  fs::create_directories(in_ / "processed");
  write_text(in_ / "talk.m4a", "new");
  write_text(in_ / "talk.json", "{}");
  write_text(in_ / "processed" / "talk.m4a", "old");
  auto moved = move_to_subdir(in_ / "talk.m4a", "processed");
  ASSERT_TRUE(moved) << moved.error().text();
  const std::string name = moved->filename().string();
  EXPECT_TRUE(name.starts_with("talk-") && name.ends_with(".m4a")) << name;
  EXPECT_EQ(read_text(in_ / "processed" / "talk.m4a"), "old");
  EXPECT_TRUE(fs::exists(fs::path(*moved).replace_extension("json")));

  // Only the sidecar's name is taken: the pair still moves to a stamped pair.
  write_text(in_ / "memo.m4a", "a");
  write_text(in_ / "processed" / "memo.json", "{}");
  auto pair = move_to_subdir(in_ / "memo.m4a", "processed");
  ASSERT_TRUE(pair);
  EXPECT_NE(pair->filename(), "memo.m4a");

  write_text(in_ / "notes", "n");
  write_text(in_ / "processed" / "notes", "n0");
  auto bare = move_to_subdir(in_ / "notes", "processed");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->extension(), "");
  EXPECT_EQ(stamped_destination(in_ / "processed" / "x.m4a", 17, 2), in_ / "processed" / "x-17-2.m4a");
}

TEST_F(WatchFiles, SidecarThatCannotFollowPutsTheAudioBack) {
  write_text(in_ / "talk.m4a", "audio");
  write_text(in_ / "talk.json", "{}");
  WatchMoveSeam::ScopedHook hook([&](std::string_view point) {
    if (point == "audio-moved") write_text(in_ / "failed" / "talk.json", "appeared");
  });
  auto moved = move_to_subdir(in_ / "talk.m4a", "failed");
  ASSERT_FALSE(moved);
  EXPECT_NE(moved.error().text().find((in_ / "failed" / "talk.json").string()), std::string::npos);
  EXPECT_EQ(read_text(in_ / "talk.m4a"), "audio");
  EXPECT_EQ(read_text(in_ / "talk.json"), "{}");
  EXPECT_FALSE(fs::exists(in_ / "failed" / "talk.m4a"));
}

}  // namespace
}  // namespace orvane::jobs::watch
