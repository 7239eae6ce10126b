#include <gtest/gtest.h>

#include <filesystem>

#include "orvane/dictation/memory.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::dictation::dictation_memory {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::ScopedTz;
using test_support::TempDir;

constexpr std::string_view insertion =
    R"({"outcome":"typed","method":"native_ax","verified":true,"clipboardRestored":false,"message":""})";

// One record object with `captured` as its capture time, `extra` keys added and the
// keys named in `drop` (separated by spaces) left out.
std::string record_json(std::string_view captured = "2025-03-04T09:15:27Z", std::string_view extra = "",
                        std::string_view drop = "") {
  const std::pair<std::string_view, std::string> keys[] = {
      {"schemaVersion", "1"},
      {"id", R"("dict-1")"},
      {"capturedAt", "\"" + std::string(captured) + "\""},
      {"rawText", R"("hello")"},
      {"cleanedText", R"("Hello.")"},
      {"durationSecs", "2.5"},
      {"engineId", R"("whisper")"},
      {"vocabularyUsed", "[]"},
      {"destination", R"("paste")"},
      {"insertion", std::string(insertion)},
      {"dailyNoteAppended", "false"},
  };
  std::string out = "{";
  for (const auto& [key, value] : keys) {
    if ((" " + std::string(drop) + " ").find(" " + std::string(key) + " ") != std::string::npos) continue;
    if (out.size() > 1) out += ",";
    out += "\"" + std::string(key) + "\":" + value;
  }
  if (!extra.empty()) out += (out.size() > 1 ? "," : "") + std::string(extra);
  return out + "}";
}

std::string history_failure(const std::string& text) {
  auto r = parse_history(text);
  return r ? "read" : r.error().message;
}

class DictationHistory : public ::testing::Test {
 protected:
  ScopedTz tz{"UTC0"};
  TempDir dir;
  ScopedEnv data{"ORVANE_DATA_DIR", dir.path().string()};
};

TEST_F(DictationHistory, RecordReaderCases) {
  const std::string array18 =
      R"([null,1,"dict-1","2025-03-04T09:15:27Z","r","c",null,[],3,"e",null,null,[],"d",)" + std::string(insertion) +
      R"(,null,null,true)";
  const std::pair<std::string, std::string> cases[] = {
      {"[" + record_json() + "]", "read"},
      {"[" + record_json("2025-03-04T09:15:27Z", "", "vocabularyUsed") + "]", "missing field `vocabularyUsed`"},
      {"[" + record_json("2025-03-04T09:15:27Z", R"("targetContext":null,"filePath":null,"preCommandText":null)") + "]",
       "read"},
      {"[" + record_json("2025-03-04T09:15:27Z", R"("commandsApplied":null)") + "]",
       "invalid type: null, expected a sequence"},
      {"[" + record_json("2025-03-04T09:15:27Z", R"("dailyNoteAppended":null)", "dailyNoteAppended") + "]",
       "invalid type: null, expected a boolean"},
      {"[" + record_json("2025-03-04T09:15:27Z", R"("schemaVersion":-1)", "schemaVersion") + "]",
       "invalid value: integer `-1`, expected u32"},
      {"[" + record_json("2025-03-04T09:15:27Z", R"("schemaVersion":4294967296)", "schemaVersion") + "]",
       "invalid value: integer `4294967296`, expected u32"},
      {"[" + record_json("2025-03-04T09:15:27") + "]", "premature end of input"},
      {"[" +
           record_json("2025-03-04T09:15:27Z",
                       R"("insertion":{"outcome":"typed","method":"m","verified":true,"clipboardRestored":false})",
                       "insertion") +
           "]",
       "missing field `message`"},
      {"[" +
           record_json("2025-03-04T09:15:27Z",
                       R"("insertion":{"outcome":"o","method":"m","verified":true,"clipboardRestored":true,)"
                       R"("message":"","x":1})",
                       "insertion") +
           "]",
       "read"},
      {"[" + record_json("2025-03-04T09:15:27Z", R"("commandsApplied":[{"kind":"no_such_command","spokenPhrase":"zap"}])") +
           "]",
       "read"},
      {"[" + record_json("2025-03-04T09:15:27Z", R"("targetContext":{"appName":"Mail"})") + "]",
       "missing field `platform`"},
      {"[" + array18 + "]]", "read"},
      {"[" + array18.substr(0, array18.rfind(',')) + "]]",
       "invalid length 17, expected struct DictationMemoryRecord with 19 elements"},
      {"[" + record_json("2025-03-04T09:15:27Z", R"("captured_at":"2025-03-04T09:15:27Z")", "capturedAt") + "]",
       "missing field `capturedAt`"},
      {"[" + record_json() + "," + record_json() + "", "EOF while parsing a list"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(history_failure(text), want) << text;

  auto read = parse_history(
      "[" + record_json("2025-03-04T09:15:27Z", R"("durationSecs":3,"schemaVersion":2)", "durationSecs schemaVersion") +
      "]");
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->at(0).duration_secs, 3.0);
  EXPECT_EQ(read->at(0).schema_version, 2u);
}

TEST_F(DictationHistory, ValuesRead) {
  auto full = parse_history("[" + record_json("2025-03-04T10:15:27+01:00", R"("commandsApplied":[["new_line","new line"]],"targetContext":["linux",null])") + "]");
  ASSERT_TRUE(full) << full.error().text();
  const auto& rec = full->at(0);
  EXPECT_EQ(rec.captured_at, (base::timefmt::DateTime{2025, 3, 4, 9, 15, 27, 0, 0}));
  EXPECT_EQ(rec.commands_applied, (std::vector<DictationCommandProvenance>{{"new_line", "new line"}}));
  EXPECT_EQ(rec.target_context, (DictationTargetContext{"linux", std::nullopt}));
  EXPECT_EQ(rec.duration_secs, 2.5);
  EXPECT_TRUE(rec.commands_applied.size() == 1 && !rec.recovery_audio_path);
}

TEST_F(DictationHistory, LoadingOrdersNewestFirstAndLimits) {
  EXPECT_TRUE(load_recent(0)->empty());  // no file
  test_support::write_text(history_path(), " \n\t\n");
  EXPECT_TRUE(load_recent(0)->empty());
  test_support::write_text(history_path(), "[]");
  EXPECT_TRUE(load_recent(0)->empty());

  std::string older = record_json("2025-03-04T09:15:27Z");
  std::string newer = record_json("2025-03-04T09:15:28Z");
  newer.replace(newer.find("dict-1"), 6, "dict-2");
  std::string same_as_newer = record_json("2025-03-04T10:15:28+01:00");
  same_as_newer.replace(same_as_newer.find("dict-1"), 6, "dict-3");
  test_support::write_text(history_path(), "[" + older + "," + newer + "," + same_as_newer + "]");
  auto all = load_recent(0);
  ASSERT_TRUE(all) << all.error().text();
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ(all->at(0).id, "dict-2");  // same instant: file order kept
  EXPECT_EQ(all->at(1).id, "dict-3");
  EXPECT_EQ(all->at(2).id, "dict-1");
  auto one = load_recent(1);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->at(0).id, "dict-2");
  EXPECT_EQ(find_record("dict-3")->value().id, "dict-3");
  EXPECT_FALSE(find_record("dict-9")->has_value());

  test_support::write_text(history_path(), "[" + older + ",]");
  auto bad = load_recent(0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), IoErrorKind::InvalidData);
  EXPECT_EQ(bad.error().text(), "trailing comma at line 1 column 329");
  test_support::write_text(history_path(), "[\"\xff\"]");
  EXPECT_EQ(load_recent(0).error().text(), "stream did not contain valid UTF-8");
}

DictationMemoryRecord sample(std::string_view cleaned, base::timefmt::Clock::time_point at) {
  DictationMemoryRecord fields;
  fields.raw_text = "hello world";
  fields.cleaned_text = std::string(cleaned);
  fields.duration_secs = 3.5;
  fields.engine_id = "whisper-small";
  fields.destination = "paste";
  fields.insertion = {"pasted", "clipboard_paste", true, true, "Pasted"};
  return new_record(std::move(fields), at);
}

constexpr auto march_4 = base::timefmt::Clock::time_point(std::chrono::nanoseconds(1741079727118203000));

TEST_F(DictationHistory, NewRecordIdAndStamp) {
  const auto r = sample("Hello world.", march_4);
  EXPECT_EQ(r.id, "dict-20250304091527-85f940bfe0aec5da");
  EXPECT_EQ(r.schema_version, 1u);
  EXPECT_EQ(base::timefmt::format_rfc3339(r.captured_at), "2025-03-04T09:15:27.118203+00:00");
  EXPECT_FALSE(r.original_transcript);
}

TEST_F(DictationHistory, WriterFormRoundTrips) {
  auto r = sample("Hello.", march_4);
  const std::string text = history_text({r});
  EXPECT_EQ(text.find("originalTranscript"), std::string::npos);
  EXPECT_NE(text.find(R"("preCommandText": null,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("recoveryAudioPath": null)"), std::string::npos);
  EXPECT_EQ(text.back(), ']');

  r.original_transcript = OriginalDictationTranscript{"raw", "clean", "parakeet", {"typed", "native_ax", true, false, ""}};
  r.pre_command_text = "hello new line world";
  r.commands_applied = {{"new_line", "new line"}};
  r.engine_descriptor_version = "3";
  r.vocabulary_mode = "boost";
  r.vocabulary_used = {"Pellum"};
  r.target_context = DictationTargetContext{"linux", "gedit"};
  r.file_path = "/home/ada/dictations/today.md";
  r.daily_note_appended = true;
  r.recovery_audio_path = "/home/ada/.orvane/dictation-recovery/dictation-abc123.wav";
  auto back = parse_history(history_text({r, sample("Other.", march_4)}));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->at(0), r);
}

TEST_F(DictationHistory, AppendUpsertsSortsAndKeepsTheNewest100) {
  const auto first = sample("First.", march_4);
  ASSERT_TRUE(append_record_to(dir / "new" / "dictation-history.json", first));
  EXPECT_EQ(fs::status(dir / "new").permissions() & fs::perms::all, fs::perms::owner_all);
  ASSERT_TRUE(append_record(first));
  EXPECT_EQ(load_recent(0)->size(), 1u);
  auto changed = first;
  changed.cleaned_text = "First, edited.";
  ASSERT_TRUE(append_record(changed));
  auto stored = load_recent(0);
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ(stored->at(0).cleaned_text, "First, edited.");

  // Two records of the same instant: the one appended last comes first.
  auto twin = sample("Twin.", march_4);
  ASSERT_TRUE(append_record(twin));
  EXPECT_EQ(load_recent(0)->at(0).id, twin.id);

  for (int i = 1; i <= 100; ++i)
    ASSERT_TRUE(append_record(sample("Later " + std::to_string(i), march_4 + std::chrono::seconds(i))));
  auto kept = load_recent(0);
  ASSERT_EQ(kept->size(), 100u);
  EXPECT_EQ(kept->front().cleaned_text, "Later 100");
  EXPECT_EQ(kept->back().cleaned_text, "Later 1");
  EXPECT_EQ(fs::status(history_path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(DictationHistory, AppendSetsAnUnreadableHistoryAsideInsteadOfWritingOverIt) {
  const std::string damaged = "[" + record_json() + ",{\"id\":";
  test_support::write_text(history_path(), damaged);
  ASSERT_TRUE(append_record(sample("Fresh.", march_4)));

  auto now = load_recent(0);
  ASSERT_TRUE(now);
  ASSERT_EQ(now->size(), 1u);
  EXPECT_EQ(now->at(0).cleaned_text, "Fresh.");
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    if (entry.path().filename().string().starts_with("dictation-history.json.broken-")) kept.push_back(entry.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(test_support::read_text(kept[0]), damaged);

  // A second damaged file the same second is kept too, under its own name.
  test_support::write_text(history_path(), "{}");
  ASSERT_TRUE(append_record(sample("Again.", march_4)));
  std::size_t broken = 0;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    broken += entry.path().filename().string().starts_with("dictation-history.json.broken-");
  EXPECT_EQ(broken, 2u);
}

}  // namespace
}  // namespace orvane::dictation::dictation_memory
