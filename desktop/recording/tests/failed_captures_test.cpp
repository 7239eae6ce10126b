// CaptureFiling failed captures: the no-replace copy, the names, the stems and their
// thresholds, the abandoned-capture pointer and the worker's command, on real files.
#include "orvane/desktop_recording/failed_captures.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "orvane/base/timefmt.hpp"
#include "orvane/capture/mov_handoff.hpp"
#include "orvane/desktop_recording/abandoned_capture.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_recording::commands {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

void put_capture_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string capture_file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

unsigned capture_mode_bits(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

// A canonical 44-byte WAV header stating `byte_rate`, followed by `total - 44` bytes.
std::string wav_bytes(std::uint32_t byte_rate, std::size_t total) {
  std::string h = "RIFF....WAVEfmt ";
  h += std::string("\x10\0\0\0\x01\0\x01\0", 8);
  h += std::string("\x80\x3e\0\0", 4);  // 16,000 Hz
  for (int i = 0; i < 4; ++i) h += static_cast<char>((byte_rate >> (8 * i)) & 0xff);
  h += std::string("\x02\0\x10\0", 4);
  h += "data";
  h += std::string(4, '\0');
  h.resize(std::max<std::size_t>(total, h.size()), '\x01');
  return h;
}

struct CaptureFiling : ::testing::Test {
  TempDir tmp;
  fs::path meetings = tmp / "meetings";
  fs::path failed = meetings / "failed-captures";
  fs::path capture = tmp / "rec" / "current.wav";
  // 2025-03-04 09:15:27 local.
  base::timefmt::Clock::time_point when =
      base::timefmt::to_time_point(base::timefmt::DateTime{2025, 3, 4, 9, 15, 27, 0, 0});
  std::string stamp = [this] {
    const auto local = base::timefmt::to_local(when);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d-%02d%02d%02d", local.year, local.month, local.day, local.hour,
                  local.minute, local.second);
    return std::string(text);
  }();

  std::optional<fs::path> file_it() { return preserve_capture_with_stems_at(capture, meetings, when); }
  fs::path stem(const std::string& ending) const { return capture.parent_path() / ("current" + ending); }
};

TEST_F(CaptureFiling, TheCopyIsPrivateSyncedAndReplacesNothing) {
  const mode_t old_mask = ::umask(0);
  put_capture_file(capture, "audio");
  const fs::path copy = tmp / "copy.wav";
  ASSERT_TRUE(copy_file_no_replace(capture, copy));
  ::umask(old_mask);
  EXPECT_EQ(capture_file_text(copy), "audio");
  EXPECT_EQ(capture_mode_bits(copy), 0600u) << "a capture is private from its first byte";

  put_capture_file(tmp / "taken.wav", "kept");
  EXPECT_FALSE(copy_file_no_replace(capture, tmp / "taken.wav"));
  EXPECT_EQ(capture_file_text(tmp / "taken.wav"), "kept");

  // A planted link is neither followed nor replaced.
  fs::create_symlink(tmp / "target.wav", tmp / "link.wav");
  EXPECT_FALSE(copy_file_no_replace(capture, tmp / "link.wav"));
  EXPECT_FALSE(fs::exists(tmp / "target.wav"));
  // Nor is a link as the source.
  fs::create_symlink(capture, tmp / "source-link.wav");
  EXPECT_FALSE(copy_file_no_replace(tmp / "source-link.wav", tmp / "other.wav"));
  EXPECT_FALSE(fs::exists(tmp / "other.wav"));
}

TEST_F(CaptureFiling, TheCaptureIsRemovedOnlyOnceItsPrivateCopyExists) {
  put_capture_file(capture, wav_bytes(32000, 2000));
  const mode_t old_mask = ::umask(0);
  auto filed = file_it();
  ::umask(old_mask);
  ASSERT_TRUE(filed);
  EXPECT_EQ(*filed, failed / (stamp + "-capture.wav"));
  EXPECT_EQ(capture_file_text(*filed), wav_bytes(32000, 2000));
  EXPECT_EQ(capture_mode_bits(*filed), 0600u);
  EXPECT_EQ(capture_mode_bits(failed), 0700u) << "the folder it is filed in is private too";
  EXPECT_FALSE(fs::exists(capture));
}

TEST_F(CaptureFiling, NamesTakeTheNextNumberUpTo999AndThenFileNothing) {
  put_capture_file(capture, "first");
  ASSERT_EQ(file_it(), failed / (stamp + "-capture.wav"));
  put_capture_file(capture, "second");
  ASSERT_EQ(file_it(), failed / (stamp + "-capture-2.wav")) << "two filings within one second";

  // A name is taken by a stem alone.
  put_capture_file(failed / (stamp + "-capture-3.system.wav"), "stem");
  put_capture_file(capture, "third");
  EXPECT_EQ(file_it(), failed / (stamp + "-capture-4.wav"));

  for (int n = 5; n <= 999; ++n) put_capture_file(failed / (stamp + "-capture-" + std::to_string(n) + ".wav"), "x");
  put_capture_file(capture, "last");
  EXPECT_FALSE(file_it()) << "every name up to 999 is taken";
  EXPECT_EQ(capture_file_text(capture), "last") << "a capture that could not be filed stays";
  EXPECT_EQ(capture_file_text(failed / (stamp + "-capture.wav")), "first");
}

TEST_F(CaptureFiling, WhatIsNotFiled) {
  EXPECT_FALSE(file_it()) << "missing";
  put_capture_file(capture, "");
  EXPECT_FALSE(file_it()) << "empty";
  EXPECT_TRUE(fs::exists(capture));
  EXPECT_FALSE(fs::exists(failed));

  capture = tmp / "rec" / "noext";
  put_capture_file(capture, "audio");
  EXPECT_EQ(file_it(), failed / (stamp + "-capture.bin"));
}

TEST_F(CaptureFiling, StemsCountFromHalfASecondOfTheirOwnByteRate) {
  struct Case {
    std::string name;
    std::string voice, system;  // empty: absent
    bool filed;
  };
  const std::vector<Case> cases = {
      {"both at the threshold", wav_bytes(32000, 16000), wav_bytes(32000, 16000), true},
      {"system below its threshold: voice alone is not filed", wav_bytes(32000, 16000), wav_bytes(32000, 8000), false},
      {"voice alone", wav_bytes(32000, 16000), "", false},
      {"no byte rate: 95,999 bytes is short", wav_bytes(32000, 16000), std::string(95999, 'x'), false},
      {"no byte rate: 96,000 bytes counts", wav_bytes(32000, 16000), std::string(96000, 'x'), true},
      {"system alone", "", wav_bytes(32000, 16000), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tmp / "rec");
    fs::remove_all(meetings);
    put_capture_file(capture, wav_bytes(32000, 20000));
    if (!c.voice.empty()) put_capture_file(stem(".voice.wav"), c.voice);
    if (!c.system.empty()) put_capture_file(stem(".system.wav"), c.system);
    ASSERT_TRUE(file_it());
    const fs::path filed_system = failed / (stamp + "-capture.system.wav");
    const fs::path filed_voice = failed / (stamp + "-capture.voice.wav");
    EXPECT_EQ(fs::exists(filed_system), c.filed);
    EXPECT_EQ(fs::exists(filed_voice), c.filed && !c.voice.empty());
    // Filed stems move; stems not filed stay beside where the capture was.
    EXPECT_EQ(fs::exists(stem(".system.wav")), !c.system.empty() && !c.filed);
    EXPECT_EQ(fs::exists(stem(".voice.wav")), !c.voice.empty() && !c.filed);
    if (c.filed) {
      EXPECT_EQ(capture_file_text(filed_system), c.system);
    }
  }
}

TEST_F(CaptureFiling, StemsAreFiledAllOrNothing) {
  put_capture_file(capture, wav_bytes(32000, 20000));
  put_capture_file(stem(".voice.wav"), wav_bytes(32000, 16000));
  put_capture_file(stem(".system.wav"), wav_bytes(32000, 16000));
  int copies = 0;
  // Another filing takes the system stem's name between the two copies.
  failed_captures_seam::ScopedHook hook([&](std::string_view point) {
    if (point == "stem copy" && ++copies == 2) put_capture_file(failed / (stamp + "-capture.system.wav"), "someone else's");
  });
  auto filed = file_it();
  ASSERT_TRUE(filed) << "the main file is filed even when its stems are not";
  EXPECT_FALSE(fs::exists(failed / (stamp + "-capture.voice.wav"))) << "the voice copy is undone";
  EXPECT_EQ(capture_file_text(failed / (stamp + "-capture.system.wav")), "someone else's");
  EXPECT_TRUE(fs::exists(stem(".voice.wav")));
  EXPECT_TRUE(fs::exists(stem(".system.wav")));
}

TEST(WavByteRate, ReadsTheHeadersRateOnly) {
  TempDir tmp;
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<std::uint32_t> rate;
  };
  std::string wrong = wav_bytes(32000, 44);
  std::memcpy(wrong.data() + 12, "junk", 4);
  const std::vector<Case> cases = {
      {"16 kHz mono 16-bit", wav_bytes(32000, 44), 32000},
      {"zero", wav_bytes(0, 44), std::nullopt},
      {"31 bytes", wav_bytes(32000, 44).substr(0, 31), std::nullopt},
      {"no fmt chunk first", wrong, std::nullopt},
  };
  for (const Case& c : cases) {
    put_capture_file(tmp / "a.wav", c.bytes);
    EXPECT_EQ(wav_byte_rate(tmp / "a.wav"), c.rate) << c.name;
  }
}

TEST_F(CaptureFiling, AnAbandonedCaptureIsFiledRepairedAndRemembered) {
  // A crash left the sizes at zero.
  put_capture_file(capture, wav_bytes(32000, 44 + 3200));
  const fs::path pointer = tmp / "data" / "abandoned-capture";
  auto filed = repair_abandoned_capture(capture, pointer, meetings);
  ASSERT_TRUE(filed);
  EXPECT_EQ(capture_file_text(pointer), filed->string());
  const std::string bytes = capture_file_text(*filed);
  std::uint32_t data_size = 0;
  std::memcpy(&data_size, bytes.data() + 40, 4);
  EXPECT_EQ(data_size, 3200u) << "the header was repaired";

  EXPECT_FALSE(repair_abandoned_capture(capture, pointer, meetings)) << "nothing left to file";
}

// A call the recorder helper left: its movie and both stems are filed together and
// remembered; a movie the helper never wrote is the stems' anchor, so the stems are
// still filed and processed.
TEST_F(CaptureFiling, AnAbandonedCallIsFiledWithBothStems) {
  struct Case {
    const char* name;
    std::optional<std::string> movie;  // none: never written
    std::string filed_movie;
  };
  const Case cases[] = {
      {"movie written", std::string("movie bytes"), "movie bytes"},
      {"movie never written", std::nullopt, std::string(capture::mov_handoff::stem_anchor_text)},
      {"movie left empty", std::string(), std::string(capture::mov_handoff::stem_anchor_text)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const fs::path movie = home / "native-captures" / "2027-01-01-100000-call.mov";
    if (c.movie) put_capture_file(movie, *c.movie);
    put_capture_file(home / "native-captures" / "2027-01-01-100000-call.voice.wav", wav_bytes(32000, 20000));
    put_capture_file(home / "native-captures" / "2027-01-01-100000-call.system.wav", wav_bytes(32000, 30000));
    const fs::path pointer = home / "abandoned-capture";
    auto filed = repair_abandoned_native_capture(movie, pointer, home / "meetings");
    ASSERT_TRUE(filed);
    EXPECT_EQ(filed->parent_path(), home / "meetings" / "failed-captures");
    EXPECT_EQ(filed->extension(), ".mov");
    EXPECT_EQ(capture_file_text(*filed), c.filed_movie);
    fs::path base = *filed;
    base.replace_extension();
    EXPECT_EQ(capture_file_text(base.string() + ".voice.wav").size(), 20000u);
    EXPECT_EQ(capture_file_text(base.string() + ".system.wav").size(), 30000u);
    EXPECT_TRUE(fs::is_empty(home / "native-captures")) << "nothing of the call is left behind";
    EXPECT_EQ(capture_file_text(pointer), filed->string());
  }
}

TEST_F(CaptureFiling, StillFinishingStorageKeepsTheCaptureWhereItIs) {
  put_capture_file(capture, "partial");
  EXPECT_EQ(preserve_failed_capture(capture, meetings, CaptureError::StorageRetiring{}), capture);
  EXPECT_EQ(capture_file_text(capture), "partial");
  auto filed = preserve_failed_capture(capture, meetings, CaptureError::EmptyRecording{});
  ASSERT_TRUE(filed);
  EXPECT_EQ(filed->parent_path(), failed);
  EXPECT_FALSE(fs::exists(capture));
}

TEST(ProcessingWorker, TheCommandLineProgramBesideTheAppIsPreferred) {
  TempDir tmp;
  const fs::path app = tmp / "pellum-app";
  put_capture_file(app, "#!/bin/sh\n");
  fs::permissions(app, fs::perms::owner_all);
  const test_support::ScopedEnv filter("SPDLOG_LEVEL", "debug");

  auto alone = spawn_processing_worker(app);
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->program(), app.string());
  EXPECT_EQ(alone->arguments(), std::vector<std::string>{"--process-queue-worker"});
  EXPECT_EQ(alone->environment().at("SPDLOG_LEVEL"), "debug");
  EXPECT_TRUE(alone->own_session);

  put_capture_file(tmp / "pellum", "#!/bin/sh\n");
  fs::permissions(tmp / "pellum", fs::perms::owner_all);
  auto beside = spawn_processing_worker(app);
  ASSERT_TRUE(beside);
  EXPECT_EQ(beside->program(), (tmp / "pellum").string());
  EXPECT_EQ(beside->arguments(), std::vector<std::string>{"process-queue"});

  EXPECT_EQ(spawn_processing_worker(fs::path("pellum-app")).error().text(),
            "current executable has no parent directory");
}

}  // namespace
}  // namespace orvane::desktop_recording::commands
