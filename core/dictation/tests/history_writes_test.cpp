#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "orvane/dictation/memory.hpp"
#include "orvane/dictation/recovery_audio.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::dictation::dictation_memory {
namespace history_writes_test {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::ScopedTz;
using test_support::TempDir;

const auto march_4 = std::chrono::sys_days{std::chrono::year{2025} / 3 / 4} + std::chrono::hours(9);

DictationMemoryRecord sample(std::string text, base::timefmt::Clock::time_point at,
                             std::optional<fs::path> audio = std::nullopt) {
  DictationMemoryRecord r;
  r.raw_text = "raw " + text;
  r.cleaned_text = std::move(text);
  r.duration_secs = 1.5;
  r.engine_id = "whisper";
  r.destination = "clipboard";
  r.insertion = {"copied", "clipboard_only", false, false, ""};
  r.recovery_audio_path = std::move(audio);
  return new_record(std::move(r), at);
}

class HistoryWrites : public ::testing::Test {
 protected:
  ScopedTz tz{"UTC0"};
  TempDir dir;
  ScopedEnv data{"ORVANE_DATA_DIR", dir.path().string()};

  // A finished recording in the recovery folder.
  fs::path recording() {
    auto capture = DictationRecoveryCapture::create();
    EXPECT_TRUE(capture);
    EXPECT_TRUE(capture->append_samples(std::vector<float>(16, 0.1f)));
    auto path = std::move(*capture).finish();
    EXPECT_TRUE(path);
    return *path;
  }
};

TEST_F(HistoryWrites, CompareAndReplaceRefusesAnySingleDifferingField) {
  const fs::path audio = recording();
  DictationMemoryRecord stored = sample("Hello.", march_4, audio);
  stored.file_path = "/notes/a.md";
  stored.target_context = DictationTargetContext{"linux", "gedit"};
  ASSERT_TRUE(append_record(stored));
  const std::string before = test_support::read_text(history_path());

  using Edit = std::function<void(DictationMemoryRecord&)>;
  const std::pair<const char*, Edit> edits[] = {
      {"originalTranscript", [](auto& r) { r.original_transcript = OriginalDictationTranscript{}; }},
      {"schemaVersion", [](auto& r) { r.schema_version = 2; }},
      {"capturedAt", [](auto& r) { r.captured_at.second += 1; }},
      {"rawText", [](auto& r) { r.raw_text += "!"; }},
      {"cleanedText", [](auto& r) { r.cleaned_text += "!"; }},
      {"preCommandText", [](auto& r) { r.pre_command_text = ""; }},
      {"commandsApplied", [](auto& r) { r.commands_applied.push_back({"new_line", "new line"}); }},
      {"durationSecs", [](auto& r) { r.duration_secs = 1.5000001; }},
      {"engineId", [](auto& r) { r.engine_id = "parakeet"; }},
      {"engineDescriptorVersion", [](auto& r) { r.engine_descriptor_version = "1"; }},
      {"vocabularyMode", [](auto& r) { r.vocabulary_mode = "off"; }},
      {"vocabularyUsed", [](auto& r) { r.vocabulary_used = {"Pellum"}; }},
      {"destination", [](auto& r) { r.destination = "stdout"; }},
      {"insertion", [](auto& r) { r.insertion.verified = true; }},
      {"targetContext", [](auto& r) { r.target_context->app_name.reset(); }},
      {"filePath", [](auto& r) { r.file_path = "/notes/b.md"; }},
      {"dailyNoteAppended", [](auto& r) { r.daily_note_appended = true; }},
      {"recoveryAudioPath", [](auto& r) { r.recovery_audio_path.reset(); }},
  };
  for (const auto& [field, edit] : edits) {
    DictationMemoryRecord expected = stored;
    edit(expected);
    DictationMemoryRecord replacement = stored;
    replacement.cleaned_text = "Replaced.";
    auto r = replace_record_if_unchanged(expected, replacement);
    ASSERT_FALSE(r) << field;
    EXPECT_EQ(r.error().text(), "This dictation changed. Refresh it and preview recovery again.") << field;
    EXPECT_EQ(test_support::read_text(history_path()), before) << field;
  }
  EXPECT_TRUE(fs::exists(audio));

  // The same instant written with another offset, and a path spelled with doubled and
  // trailing separators, are the same record.
  DictationMemoryRecord same = stored;
  same.captured_at.hour += 1;
  same.captured_at.offset_seconds = 3600;
  same.file_path = "/notes//./a.md/";
  ASSERT_TRUE(same_record(same, stored));
  DictationMemoryRecord replacement = stored;
  replacement.preserve_original_from(stored);
  replacement.cleaned_text = "Re-transcribed.";
  replacement.recovery_audio_path.reset();
  ASSERT_TRUE(replace_record_if_unchanged(same, replacement));
  auto now = load_recent(0);
  ASSERT_EQ(now->size(), 1u);
  EXPECT_EQ(now->at(0).cleaned_text, "Re-transcribed.");
  // The replacement no longer keeps the recording: it is retired.
  EXPECT_FALSE(fs::exists(audio));

  // Another id, or a record that is gone, is a change too.
  DictationMemoryRecord other_id = replacement;
  other_id.id = "dict-other";
  EXPECT_FALSE(replace_record_if_unchanged(now->at(0), other_id));
  ASSERT_TRUE(delete_record(replacement.id));
  EXPECT_FALSE(replace_record_if_unchanged(replacement, replacement));
}

TEST_F(HistoryWrites, PreservingTwiceKeepsTheFirstTranscript) {
  const DictationMemoryRecord first = sample("First.", march_4);
  DictationMemoryRecord second = first;
  second.preserve_original_from(first);
  second.cleaned_text = "Second.";
  DictationMemoryRecord third = second;
  third.preserve_original_from(second);
  third.cleaned_text = "Third.";
  ASSERT_TRUE(third.original_transcript);
  EXPECT_EQ(*third.original_transcript,
            (OriginalDictationTranscript{first.raw_text, "First.", first.engine_id, first.insertion}));
}

TEST_F(HistoryWrites, DeleteRemovesTheRecordingButRefusesOneOutsideTheFolder) {
  // No history: nothing happens and nothing is made.
  ASSERT_TRUE(delete_record("dict-none"));
  EXPECT_TRUE(fs::is_empty(dir.path()));

  const fs::path audio = recording();
  const fs::path foreign = dir.path() / "elsewhere.wav";
  test_support::write_text(foreign, "not yours");
  const auto mine = sample("Mine.", march_4, audio);
  const auto shared = sample("Shared.", march_4 + std::chrono::seconds(1), audio);
  const auto outside = sample("Outside.", march_4 + std::chrono::seconds(2), foreign);
  const auto gone = sample("Gone.", march_4 + std::chrono::seconds(3), dir.path() / "dictation-recovery" / "x.wav");
  for (const auto& r : {mine, shared, outside, gone}) ASSERT_TRUE(append_record(r));

  auto refused = delete_record(outside.id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "dictation recovery audio is outside the private recovery folder");
  EXPECT_TRUE(fs::exists(foreign));
  EXPECT_EQ(load_recent(0)->size(), 4u);

  // A recording already gone, and an id not there, are no error.
  ASSERT_TRUE(delete_record(gone.id));
  ASSERT_TRUE(delete_record("dict-none"));
  EXPECT_EQ(load_recent(0)->size(), 3u);

  // A recording another record shares stays until the last one goes.
  ASSERT_TRUE(delete_record(mine.id));
  EXPECT_TRUE(fs::exists(audio));
  ASSERT_TRUE(delete_record(shared.id));
  EXPECT_FALSE(fs::exists(audio));
  auto left = load_recent(0);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(left->at(0).id, outside.id);
}

TEST_F(HistoryWrites, ADamagedHistoryIsNeitherDeletedFromNorReplaced) {
  const auto stored = sample("Kept.", march_4);
  const std::string damaged = "[{\"id\":";
  test_support::write_text(history_path(), damaged);
  auto deleted = delete_record(stored.id);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().kind(), IoErrorKind::InvalidData);
  auto replaced = replace_record_if_unchanged(stored, stored);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().kind(), IoErrorKind::InvalidData);
  EXPECT_EQ(test_support::read_text(history_path()), damaged);
}

// The 101st append pushes the oldest record out and retires its recording, unless a
// newer record keeps the same one; a recording that cannot be retired is reported and
// the append still succeeds.
TEST_F(HistoryWrites, TheHundredAndFirstAppendRetiresTheOldestRecording) {
  const fs::path oldest_audio = recording();
  const fs::path shared_audio = recording();
  ASSERT_TRUE(append_record(sample("Oldest.", march_4, oldest_audio)));
  ASSERT_TRUE(append_record(sample("Second.", march_4 + std::chrono::seconds(1), shared_audio)));
  ASSERT_TRUE(append_record(sample("Third.", march_4 + std::chrono::seconds(2), shared_audio)));
  for (int i = 3; i < 100; ++i)
    ASSERT_TRUE(append_record(sample("Later " + std::to_string(i), march_4 + std::chrono::seconds(i))));
  EXPECT_TRUE(fs::exists(oldest_audio));

  ASSERT_TRUE(append_record(sample("101st.", march_4 + std::chrono::seconds(100))));
  EXPECT_FALSE(fs::exists(oldest_audio));
  EXPECT_EQ(load_recent(0)->size(), 100u);

  // "Second." goes next, but "Third." still keeps its recording.
  ASSERT_TRUE(append_record(sample("102nd.", march_4 + std::chrono::seconds(101))));
  EXPECT_TRUE(fs::exists(shared_audio));

  // A link in the folder is never followed to a removal: reported on standard error.
  const fs::path target = dir.path() / "target.wav";
  test_support::write_text(target, "x");
  const fs::path link = dir.path() / "dictation-recovery" / "link.wav";
  fs::create_symlink(target, link);
  const auto linked = sample("Linked.", march_4 + std::chrono::seconds(200), link);
  ASSERT_TRUE(append_record(linked));
  auto without = linked;
  without.recovery_audio_path.reset();
  ::testing::internal::CaptureStderr();
  const auto replaced = replace_record_if_unchanged(linked, without);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(replaced) << replaced.error().text();
  EXPECT_EQ(err, "[dictation-memory] could not retire unreferenced recovery audio " + link.string() +
                     ": dictation recovery audio is not a regular file\n");
  EXPECT_TRUE(fs::exists(target));
  EXPECT_TRUE(fs::is_symlink(link));
}

}  // namespace history_writes_test
}  // namespace orvane::dictation::dictation_memory
