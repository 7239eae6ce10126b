#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include "orvane/dictation/memory.hpp"
#include "orvane/dictation/recovery_audio.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/forked.hpp"

namespace orvane::dictation {
namespace recovery_audio_test {

namespace fs = std::filesystem;
using namespace dictation_memory;
using test_support::ScopedEnv;
using test_support::TempDir;

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  return v;
}

// A canonical PCM header for `rate` and `channels` followed by `data` bytes of silence.
std::string wav_bytes(std::uint32_t rate, std::uint16_t channels, std::size_t data) {
  std::string h(44, '\0');
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + i] = static_cast<char>(v >> (8 * i));
  };
  auto put16 = [&](std::size_t at, std::uint16_t v) {
    h[at] = static_cast<char>(v);
    h[at + 1] = static_cast<char>(v >> 8);
  };
  std::memcpy(h.data(), "RIFF", 4);
  put32(4, static_cast<std::uint32_t>(data + 36));
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);
  put16(22, channels);
  put32(24, rate);
  put32(28, rate * channels * 2);
  put16(32, static_cast<std::uint16_t>(channels * 2));
  put16(34, 16);
  std::memcpy(h.data() + 36, "data", 4);
  put32(40, static_cast<std::uint32_t>(data));
  return h + std::string(data, '\0');
}

class RecoveryAudio : public ::testing::Test {
 protected:
  TempDir home;
  ScopedEnv data{"ORVANE_DATA_DIR", home.path().string()};
  fs::path folder = home.path() / "dictation-recovery";

  // A file placed in the recovery folder by hand (made private first, as the capture would).
  fs::path place(const std::string& name, const std::string& bytes) {
    EXPECT_TRUE(ensure_private_recovery_folder(folder));
    test_support::write_text(folder / name, bytes);
    return folder / name;
  }
};

TEST_F(RecoveryAudio, CaptureKeepsAValidHeaderAndOwnerOnlyModes) {
  const mode_t old_umask = ::umask(0);
  auto capture = DictationRecoveryCapture::create();
  ::umask(old_umask);
  ASSERT_TRUE(capture) << capture.error().text();
  const fs::path path = capture->path();
  EXPECT_EQ(path.parent_path(), folder);
  EXPECT_TRUE(path.filename().native().starts_with("dictation-"));
  EXPECT_EQ(path.filename().native().size(), std::string("dictation-XXXXXX.wav").size());
  EXPECT_EQ(test_support::mode_of(folder), 0700u);
  EXPECT_EQ(test_support::mode_of(path), 0600u);

  std::string bytes = test_support::read_text(path);
  ASSERT_EQ(bytes.size(), 44u);
  EXPECT_EQ(bytes, wav_bytes(16000, 1, 0));

  ASSERT_TRUE(capture->append_samples(std::vector<float>(16000, 0.25f)));
  bytes = test_support::read_text(path);
  EXPECT_EQ(bytes.size(), 32044u);
  EXPECT_EQ(u32_at(bytes, 4), 32036u);
  EXPECT_EQ(u32_at(bytes, 40), 32000u);

  auto finished = std::move(*capture).finish();
  ASSERT_TRUE(finished) << finished.error().text();
  EXPECT_EQ(*finished, path);
  auto secs = recovery_audio_duration_secs(path);
  ASSERT_TRUE(secs) << secs.error().text();
  EXPECT_DOUBLE_EQ(*secs, 1.0);
}

TEST_F(RecoveryAudio, SamplesAreScaledClampedAndTruncated) {
  const struct {
    float in;
    std::int16_t out;
  } cases[] = {{1.5f, 32767},  {-1.5f, -32768}, {0.5f, 16383}, {-0.5f, -16383},
               {1.0f, 32767},  {-1.0f, -32767}, {0.0f, 0},     {std::numeric_limits<float>::quiet_NaN(), 0},
               {std::numeric_limits<float>::infinity(), 32767}};
  auto capture = DictationRecoveryCapture::create();
  ASSERT_TRUE(capture);
  std::vector<float> samples;
  for (const auto& c : cases) samples.push_back(c.in);
  ASSERT_TRUE(capture->append_samples(samples));
  const std::string bytes = test_support::read_text(capture->path());
  ASSERT_EQ(bytes.size(), 44 + 2 * samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto v = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[44 + 2 * i]) |
                                             static_cast<std::uint8_t>(bytes[45 + 2 * i]) << 8);
    EXPECT_EQ(v, cases[i].out) << "sample " << cases[i].in;
  }
}

// The header is brought up to date after every append, so a process that dies between
// appends leaves a WAV of exactly what it wrote.
TEST_F(RecoveryAudio, ChildKilledBetweenAppendsLeavesAValidHeader) {
  test_support::Signal appended;
  test_support::Signal named;
  const fs::path name_file = home.path() / "capture-name";
  test_support::ForkedChild child([&] {
    auto capture = DictationRecoveryCapture::create();
    if (!capture) return 1;
    test_support::write_text(name_file, std::to_string(::getpid()) + " " + capture->path().string());
    named.raise();
    for (int i = 0; i < 3; ++i) {
      if (!capture->append_samples(std::vector<float>(1600, 0.1f))) return 2;
      appended.raise();
    }
    ::pause();  // killed here, the capture never dropped
    return 3;
  });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(named.wait());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(appended.wait());
  const std::string named_as = test_support::read_text(name_file);
  const std::size_t space = named_as.find(' ');
  ASSERT_NE(space, std::string::npos);
  ASSERT_EQ(::kill(std::stoi(named_as.substr(0, space)), SIGKILL), 0);
  EXPECT_EQ(child.wait(), -1);

  const fs::path path = named_as.substr(space + 1);
  const std::string bytes = test_support::read_text(path);
  ASSERT_EQ(bytes.size(), 44u + 3 * 3200);
  EXPECT_EQ(u32_at(bytes, 40), 3u * 3200);
  EXPECT_EQ(u32_at(bytes, 4), 3u * 3200 + 36);
  auto secs = recovery_audio_duration_secs(path);
  ASSERT_TRUE(secs) << secs.error().text();
  EXPECT_DOUBLE_EQ(*secs, 0.3);
  auto orphans = orphaned_recovery_audio();
  ASSERT_TRUE(orphans);
  EXPECT_EQ(*orphans, std::vector<fs::path>{path});
}

TEST_F(RecoveryAudio, DropKeepsTheFileAndDiscardRemovesIt) {
  fs::path kept;
  {
    auto capture = DictationRecoveryCapture::create();
    ASSERT_TRUE(capture);
    ASSERT_TRUE(capture->append_samples(std::vector<float>(320, 0.2f)));
    kept = capture->path();
  }
  EXPECT_EQ(test_support::read_text(kept).size(), 44u + 640);

  auto gone = DictationRecoveryCapture::create();
  ASSERT_TRUE(gone);
  const fs::path gone_path = gone->path();
  ASSERT_TRUE(std::move(*gone).discard());
  EXPECT_FALSE(fs::exists(gone_path));
  EXPECT_TRUE(fs::exists(kept));
}

// Discard removes by name only after the name is shown to be the file it created: a
// file swapped in meanwhile stays.
TEST_F(RecoveryAudio, DiscardRefusesAFileSwappedIn) {
  auto capture = DictationRecoveryCapture::create();
  ASSERT_TRUE(capture);
  const fs::path path = capture->path();
  test_support::write_text(folder / "other", "someone else's");
  fs::rename(folder / "other", path);
  auto r = std::move(*capture).discard();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Recovery audio changed.");
  EXPECT_EQ(test_support::read_text(path), "someone else's");
}

TEST_F(RecoveryAudio, ValidationRefusesLinksForeignFilesAndALinkedFolder) {
  const fs::path inside = place("dictation-abc123.wav", wav_bytes(16000, 1, 32));
  ::chmod(inside.c_str(), 0644);
  auto ok = validate_recovery_audio_path(inside);
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(*ok, fs::canonical(inside));
  EXPECT_EQ(test_support::mode_of(inside), 0600u);

  fs::create_symlink(inside, folder / "link.wav");
  const fs::path foreign = home.path() / "elsewhere.wav";
  test_support::write_text(foreign, wav_bytes(16000, 1, 32));
  ::chmod(foreign.c_str(), 0644);
  const struct {
    fs::path path;
    std::string message;
  } refused[] = {
      {folder / "link.wav", "dictation recovery audio is not a regular file"},
      {folder, "dictation recovery audio is not a regular file"},
      {foreign, "dictation recovery audio is outside the private recovery folder"},
      {folder / ".." / "elsewhere.wav", "dictation recovery audio is outside the private recovery folder"},
  };
  for (const auto& c : refused) {
    auto r = validate_recovery_audio_path(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().text(), c.message) << c.path;
    EXPECT_EQ(r.error().kind(), IoErrorKind::PermissionDenied) << c.path;
    // Refusals neither remove nor touch the file.
    EXPECT_FALSE(retire_recovery_audio(c.path)) << c.path;
  }
  EXPECT_TRUE(fs::exists(inside));
  EXPECT_TRUE(fs::exists(foreign));
  EXPECT_EQ(test_support::mode_of(foreign), 0644u);

  // The folder itself a link to another one: nothing is made or narrowed through it.
  TempDir other_home;
  ScopedEnv other_data{"ORVANE_DATA_DIR", other_home.path().string()};
  const fs::path target = other_home.path() / "target";
  fs::create_directory(target);
  ::chmod(target.c_str(), 0755);
  fs::create_directory_symlink(target, other_home.path() / "dictation-recovery");
  auto capture = DictationRecoveryCapture::create();
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error().text(), "correction store parent is not a private directory");
  EXPECT_TRUE(fs::is_empty(target));
  EXPECT_EQ(test_support::mode_of(target), 0755u);
}

TEST_F(RecoveryAudio, AnExistingFolderIsNarrowedToOwnerOnly) {
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  ASSERT_TRUE(DictationRecoveryCapture::create());
  EXPECT_EQ(test_support::mode_of(folder), 0700u);
}

TEST_F(RecoveryAudio, PreviewStopsAtSixteenMebibytes) {
  const fs::path at_limit = place("at-limit.wav", wav_bytes(16000, 1, recovery_preview_limit - 44));
  auto bytes = read_recovery_audio_preview(at_limit);
  ASSERT_TRUE(bytes) << bytes.error().text();
  EXPECT_EQ(bytes->size(), recovery_preview_limit);

  const fs::path over = place("over.wav", wav_bytes(16000, 1, recovery_preview_limit - 43));
  auto r = read_recovery_audio_preview(over);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "This recording is too large for inline playback. Its audio is still saved for recovery.");
  EXPECT_TRUE(fs::exists(over));
}

TEST_F(RecoveryAudio, OtherFormatsAreRefusedByPreviewAndDuration) {
  const struct {
    const char* name;
    std::string bytes;
    std::string preview;
    std::string duration;
  } cases[] = {
      {"cd.wav", wav_bytes(44100, 1, 64), "Recovery audio is not16 kHz mono WAV.",
       "dictation recovery audio is not 16 kHz mono WAV"},
      {"stereo.wav", wav_bytes(16000, 2, 64), "Recovery audio is not16 kHz mono WAV.",
       "dictation recovery audio is not 16 kHz mono WAV"},
      {"text.wav", "not audio at all", "not a RIFF WAVE file", "not a RIFF WAVE file"},
  };
  for (const auto& c : cases) {
    const fs::path path = place(c.name, c.bytes);
    auto preview = read_recovery_audio_preview(path);
    ASSERT_FALSE(preview) << c.name;
    EXPECT_EQ(preview.error().text(), c.preview) << c.name;
    auto duration = recovery_audio_duration_secs(path);
    ASSERT_FALSE(duration) << c.name;
    EXPECT_EQ(duration.error().text(), c.duration) << c.name;
    EXPECT_EQ(test_support::read_text(path), c.bytes) << c.name;  // refused, never touched
  }
}

TEST_F(RecoveryAudio, OrphanScanReportsOnlyUnreferencedWavFiles) {
  const fs::path orphan = place("dictation-abc123.wav", wav_bytes(16000, 1, 2));
  const fs::path referenced = place("dictation-kept00.wav", wav_bytes(16000, 1, 2));
  place("x.WAV", "");
  place(".wav", "");
  place("notes.txt", "");
  fs::create_directory(folder / "dir.wav");
  fs::create_symlink(orphan, folder / "link.wav");
  ::chmod(orphan.c_str(), 0644);

  DictationMemoryRecord record;
  record.cleaned_text = "kept";
  record.recovery_audio_path = referenced;
  ASSERT_TRUE(append_record(new_record(record)));

  auto orphans = orphaned_recovery_audio();
  ASSERT_TRUE(orphans) << orphans.error().text();
  EXPECT_EQ(*orphans, std::vector<fs::path>{fs::canonical(orphan)});
  EXPECT_EQ(test_support::mode_of(orphan), 0600u);

  // An unreadable history counts as empty: both recordings are then orphans.
  test_support::write_text(history_path(), "[not json");
  orphans = orphaned_recovery_audio();
  ASSERT_TRUE(orphans);
  EXPECT_EQ(orphans->size(), 2u);
}

TEST_F(RecoveryAudio, OrphanScanOfAMissingFolderIsEmpty) {
  auto orphans = orphaned_recovery_audio();
  ASSERT_TRUE(orphans);
  EXPECT_TRUE(orphans->empty());
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(RecoveryAudio, RetireRemovesTheRecordingAndAMissingOneIsSuccess) {
  const fs::path path = place("dictation-gone00.wav", wav_bytes(16000, 1, 2));
  ASSERT_TRUE(retire_recovery_audio(path));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(retire_recovery_audio(path));
}

}  // namespace recovery_audio_test
}  // namespace orvane::dictation
