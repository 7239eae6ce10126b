// Live session artifacts: unique preserved names, the pair kept together, the settings.
#include "orvane/capture/live_session.hpp"

#include <gtest/gtest.h>

#include "orvane/base/util/seam.hpp"
#include "orvane/config/config.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::capture::live_session {
namespace {

const base::timefmt::DateTime at{2026, 3, 4, 5, 6, 7, 89'000'000, 3600};

TEST(LiveSession, NamesSkipTakenOnesAndTheFolderIsPrivate) {
  test_support::TempDir dir;
  EXPECT_EQ(session_stamp(at), "20260304-050607089");
  std::filesystem::create_directories(dir / "live-sessions");
  test_support::write_text(dir / "live-sessions/live-transcript-20260304-050607089.wav", "old");
  test_support::write_text(dir / "live-sessions/live-transcript-20260304-050607089-2.jsonl", "old");
  test_support::write_text(dir / "live-transcript.wav", "new audio");
  test_support::write_text(dir / "live-transcript.jsonl", "new text");
  auto kept = preserve_live_artifacts(dir / "live-transcript.wav", dir / "live-transcript.jsonl", at);
  ASSERT_TRUE(kept) << kept.error().text();
  EXPECT_EQ(kept->first.filename(), "live-transcript-20260304-050607089-3.wav");
  EXPECT_EQ(test_support::read_text(kept->second), "new text");
  EXPECT_EQ(test_support::read_text(dir / "live-sessions/live-transcript-20260304-050607089.wav"), "old");

  test_support::TempDir fresh;
  test_support::write_text(fresh / "live-transcript.wav", "audio only");
  auto wav_only = preserve_live_artifacts(fresh / "live-transcript.wav", fresh / "live-transcript.jsonl", at);
  ASSERT_TRUE(wav_only);
  EXPECT_FALSE(std::filesystem::exists(wav_only->second));
  EXPECT_EQ(test_support::mode_of(fresh / "live-sessions") & 0777, 0700u);
}

// Another session takes a name after the existence check, right before the rename: it
// is never replaced, and the pair moves together to the next counter.
TEST(LiveSession, ANameTakenJustBeforeTheRenameIsNeverReplaced) {
  struct Case {
    std::string_view point;
    std::string_view taken;  // the extension planted there
  };
  for (const auto& [point, taken] : {Case{"preserve.before_wav_rename", ".wav"},
                                     Case{"preserve.before_transcript_rename", ".jsonl"}}) {
    SCOPED_TRACE(std::string(point));
    test_support::TempDir dir;
    test_support::write_text(dir / "live-transcript.wav", "new audio");
    test_support::write_text(dir / "live-transcript.jsonl", "new text");
    const auto first = dir / "live-sessions" / "live-transcript-20260304-050607089";
    const auto planted = std::filesystem::path(first.string() + std::string(taken));
    base::util::Seam<PreserveSeam>::ScopedHook hook([&](std::string_view reached) {
      if (reached == point && !std::filesystem::exists(planted)) test_support::write_text(planted, "theirs");
    });
    auto kept = preserve_live_artifacts(dir / "live-transcript.wav", dir / "live-transcript.jsonl", at);
    ASSERT_TRUE(kept) << kept.error().text();
    EXPECT_EQ(test_support::read_text(planted), "theirs");
    EXPECT_EQ(kept->first.filename(), "live-transcript-20260304-050607089-2.wav");
    EXPECT_EQ(test_support::read_text(kept->first), "new audio");
    EXPECT_EQ(test_support::read_text(kept->second), "new text");
    // The half-kept pair under the taken name is rolled back, not left behind.
    const auto other = std::string(taken) == ".wav" ? ".jsonl" : ".wav";
    EXPECT_FALSE(std::filesystem::exists(first.string() + other));
    EXPECT_FALSE(std::filesystem::exists(dir / "live-transcript.wav"));
    EXPECT_FALSE(std::filesystem::exists(dir / "live-transcript.jsonl"));
  }
}

TEST(LiveSession, SettingsDecideAndTheGuardIsAlwaysReleased) {
  struct Case {
    config::PromoteOnStop mode;
    std::size_t index;  // of the outcome variant
  };
  for (auto [mode, index] : {Case{config::PromoteOnStop::Off, 1}, Case{config::PromoteOnStop::Preserve, 2},
                             Case{config::PromoteOnStop::Process, 3}}) {
    test_support::TempDir dir;
    test_support::write_text(dir / "live-transcript.wav", "a");
    config::Config config;
    config.live_transcript.promote_on_stop = mode;
    int hooks = 0;
    ::testing::internal::CaptureStderr();
    auto outcome = promote_live_transcript(config, dir / "live-transcript.wav", dir / "live-transcript.jsonl",
                                           SessionGuard{std::nullopt, [&] { ++hooks; }},
                                           [](const std::filesystem::path& wav) -> std::expected<std::string, LiveSessionError> {
                                             return "meeting from " + wav.filename().string();
                                           });
    const auto err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(outcome->index(), index);
    EXPECT_EQ(hooks, 1);
    if (mode == config::PromoteOnStop::Off) {
      EXPECT_NE(err.find("the next `pellum live` will overwrite it"), std::string::npos);
    }
  }
  test_support::TempDir empty;
  config::Config config;
  auto none = keep_live_transcript(config, empty / "live-transcript.wav", empty / "t.jsonl", {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(std::holds_alternative<NoAudio>(*none));
}

// Without audio the transcript is the session's only record: it is kept out of the
// scratch slot the next session empties, unless the settings say `off`.
TEST(LiveSession, ATranscriptWithoutAudioIsKeptUnlessOff) {
  struct Case {
    config::PromoteOnStop mode;
    bool moved;
  };
  for (auto [mode, moved] : {Case{config::PromoteOnStop::Off, false}, Case{config::PromoteOnStop::Preserve, true},
                             Case{config::PromoteOnStop::Process, true}}) {
    SCOPED_TRACE(static_cast<int>(mode));
    test_support::TempDir dir;
    const auto jsonl = dir / "live-transcript.jsonl";
    test_support::write_text(jsonl, "lines");
    config::Config config;
    config.live_transcript.promote_on_stop = mode;
    int hooks = 0;
    int processed = 0;
    ::testing::internal::CaptureStderr();
    auto outcome = promote_live_transcript(config, dir / "live-transcript.wav", jsonl,
                                           SessionGuard{std::nullopt, [&] { ++hooks; }},
                                           [&](const std::filesystem::path&) -> std::expected<std::string, LiveSessionError> {
                                             ++processed;
                                             return "meeting";
                                           });
    const auto err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(outcome) << outcome.error().text();
    ASSERT_TRUE(std::holds_alternative<NoAudio>(*outcome));
    const auto& kept = std::get<NoAudio>(*outcome).transcript;
    EXPECT_EQ(hooks, 1);
    EXPECT_EQ(processed, 0);  // no audio to make a meeting of
    EXPECT_EQ(test_support::read_text(kept), "lines");
    if (moved) {
      EXPECT_EQ(kept.parent_path(), dir / "live-sessions");
      EXPECT_TRUE(kept.filename().string().starts_with("live-transcript-"));
      EXPECT_EQ(kept.extension(), ".jsonl");
      EXPECT_FALSE(std::filesystem::exists(jsonl));
      EXPECT_FALSE(std::filesystem::exists(dir / "live-transcript.wav"));
    } else {
      EXPECT_EQ(kept, jsonl);
      EXPECT_NE(err.find("remains at " + jsonl.string()), std::string::npos) << err;
    }
  }

  // A stem taken by an earlier session's WAV is not reused for this transcript.
  test_support::TempDir dir;
  std::filesystem::create_directories(dir / "live-sessions");
  test_support::write_text(dir / "live-sessions/live-transcript-20260304-050607089.wav", "old");
  test_support::write_text(dir / "live-transcript.jsonl", "new");
  auto kept = preserve_live_transcript_only(dir / "live-transcript.jsonl", at);
  ASSERT_TRUE(kept) << kept.error().text();
  EXPECT_EQ(kept->filename(), "live-transcript-20260304-050607089-2.jsonl");
}

TEST(LiveSession, AFailedHandOverReleasesThePidFileButNotTheHook) {
  for (const bool with_wav : {true, false}) {
    SCOPED_TRACE(with_wav);
    test_support::TempDir dir;
    if (with_wav) test_support::write_text(dir / "live-transcript.wav", "a");
    test_support::write_text(dir / "live-transcript.jsonl", "lines");
    test_support::write_text(dir / "live-sessions", "a file where the folder goes");
    auto guard = storage::pid::create_pid_guard(dir / "live-transcript.pid");
    ASSERT_TRUE(guard);
    int hooks = 0;
    config::Config config;
    config.live_transcript.promote_on_stop = config::PromoteOnStop::Preserve;
    auto outcome = keep_live_transcript(config, dir / "live-transcript.wav", dir / "live-transcript.jsonl",
                                        SessionGuard{std::move(*guard), [&] { ++hooks; }});
    EXPECT_FALSE(outcome);
    EXPECT_EQ(hooks, 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "live-transcript.pid"));
    EXPECT_EQ(test_support::read_text(dir / "live-transcript.jsonl"), "lines");
  }
}

TEST(LiveSession, AnUnwritableFolderKeepsTheScratchPair) {
  test_support::TempDir dir;
  test_support::write_text(dir / "live-transcript.wav", "a");
  test_support::write_text(dir / "live-sessions", "a file where the folder goes");
  auto kept = preserve_live_artifacts(dir / "live-transcript.wav", dir / "live-transcript.jsonl", at);
  ASSERT_FALSE(kept);
  EXPECT_TRUE(std::filesystem::exists(dir / "live-transcript.wav"));
}

}  // namespace
}  // namespace orvane::capture::live_session
