#include <gtest/gtest.h>

#include "orvane/note/meeting_delete/journal.hpp"
#include "orvane/note/meeting_mutation.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::note::meeting_delete {
namespace {

using test_support::TempDir;

std::string journal_with(std::string_view version, std::string_view artifacts) {
  return R"({"version":)" + std::string(version) + R"(,"path":"/m/2025-03-04 standup.md","with_audio":true,)" +
         R"("committed":false,"artifacts":)" + std::string(artifacts) + "}";
}

std::string outcome(std::string_view bytes) {
  auto j = parse_journal(bytes);
  return j ? "read" : j.error().message;
}

// `text` followed by spaces up to exactly `size` bytes.
std::string padded(std::string text, std::size_t size) {
  text.resize(size, ' ');
  return text;
}

TEST(MeetingDeletionJournal, ReaderCases) {
  const std::pair<std::string, std::string> cases[] = {
      {journal_with("1", "[]"), "read"},
      {journal_with("0", R"([{"name":"a.wav","digest":"ab12","size":3}])"), "read"},
      {journal_with("4294967295", "[]"), "read"},
      {journal_with("-1", "[]"), "invalid value: integer `-1`, expected u32"},
      {journal_with("1.5", "[]"), "invalid type: floating point `1.5`, expected u32"},
      {journal_with("1", R"([{"name":"a.wav"}])"), "missing field `digest`"},
      {R"({"version":1,"path":"/m/a.md","with_audio":false,"artifacts":[]})", "missing field `committed`"},
      {R"({"version":1,"path":"/m/a.md","with_audio":0,"committed":false,"artifacts":[]})",
       "invalid type: integer `0`, expected a boolean"},
      {R"({"version":1,"path":null,"with_audio":false,"committed":false,"artifacts":[]})",
       "invalid type: null, expected path string"},
      {journal_with("1", "[]").insert(1, R"("committed":true,)"), "duplicate field `committed`"},
      {padded(journal_with("1", "[]"), journal_budget), "read"},
      {padded(journal_with("1", "[]"), journal_budget + 1), "deletion journal exceeds its bound"},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(outcome(bytes), want) << bytes.substr(0, 200);
}

TEST(MeetingDeletionJournal, ArrayShapeReadsLikeObjectAndRoundTrips) {
  const Journal want{7, "/m/a.md", true, true, {{"a.wav", "00ff"}, {"a.live.json", "beef"}}};
  EXPECT_EQ(parse_journal(R"([7,"/m/a.md",true,true,[["a.wav","00ff"],["a.live.json","beef"]]])"), want);
  EXPECT_EQ(parse_journal(*journal_text(want)), want);
}

TEST(MeetingDeletionJournal, TextIsOneCompactObjectAndRefusesAPathThatIsNotUtf8) {
  const Journal journal{1, "/m/Café.md", true, false, {{"Café.md", "ab"}, {"Café.wav", "cd"}}};
  EXPECT_EQ(*journal_text(journal),
            R"({"version":1,"path":"/m/Café.md","with_audio":true,"committed":false,)"
            R"("artifacts":[{"name":"Café.md","digest":"ab"},{"name":"Café.wav","digest":"cd"}]})");
  auto refused = journal_text({1, "/m/bad\xff.md", false, false, {}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "path contains invalid UTF-8 characters");
}

TEST(MeetingDeletionJournal, NamesDerivedFromTheNote) {
  TempDir dir;
  const auto location = meeting_mutation::mutation_location(dir / "standup.md");
  ASSERT_TRUE(location);
  const auto& key = location->key;
  const auto folder = location->meeting_path.parent_path();
  const auto& journal = location->delete_journal;
  EXPECT_EQ(temporary_journal_path(journal, "0123456789abcdef0123456789abcdef"),
            folder / ".pellum-mutations" / (key + ".delete.0123456789abcdef0123456789abcdef.new"));
  EXPECT_EQ(retired_marker_path(journal), folder / ".pellum-mutations" / meeting_mutation::retired_marker_name(key));
  EXPECT_EQ(staged_artifact_name(key, 3), ".pellum-delete-" + key + "-3.tmp");
  EXPECT_EQ(staged_artifact_path(*location, 0), folder / (".pellum-delete-" + key + "-0.tmp"));
  EXPECT_EQ(live_artifact_path(*location, {"standup.wav", ""}), folder / "standup.wav");
}

TEST(MeetingDeletionJournal, ExpectedJournalNamesTheWholeSelection) {
  const std::filesystem::path note = "/m/2025-03-04 standup.md";
  const Journal without = expected_journal(note, false);
  EXPECT_EQ(without, (Journal{1, note, false, false, {{"2025-03-04 standup.md", ""}}}));

  const Journal with = expected_journal(note, true);
  std::vector<std::string> names;
  for (const auto& artifact : with.artifacts) names.push_back(artifact.name);
  EXPECT_EQ(names, (std::vector<std::string>{"2025-03-04 standup.md", "2025-03-04 standup.wav",
                                             "2025-03-04 standup.voice.wav", "2025-03-04 standup.system.wav",
                                             "2025-03-04 standup.mov", ".2025-03-04 standup.embeddings"}));
  EXPECT_TRUE(with.with_audio);
  EXPECT_FALSE(with.committed);

  // A note named like its own recording is selected once.
  EXPECT_EQ(expected_journal("/m/take.wav", true).artifacts.front().name, "take.wav");
  EXPECT_EQ(expected_journal("/m/take.wav", true).artifacts.size(), 5u);
}

TEST(MeetingDeletionJournal, ReadJournalBindsTheFileAndLeavesItAlone) {
  TempDir dir;
  const auto note = dir / "2025-03-04 standup.md";
  const auto located = journal_path(note);
  ASSERT_TRUE(located);
  const auto path = *located;
  // The name the mutation lock checks, so a pending deletion closes the note.
  EXPECT_EQ(path, meeting_mutation::mutation_location(note)->delete_journal);
  EXPECT_EQ(path.parent_path(), std::filesystem::canonical(dir.path()) / ".pellum-mutations");
  std::filesystem::create_directory(path.parent_path());

  const Journal want{1, note, false, false, {{"2025-03-04 standup.wav", "ab"}}};
  test_support::write_text(path, *journal_text(want));
  EXPECT_EQ(read_journal(path), want);

  // A link in the journal's place is not followed, even to a good journal.
  const auto elsewhere = dir / "elsewhere.json";
  std::filesystem::rename(path, elsewhere);
  std::filesystem::create_symlink(elsewhere, path);
  EXPECT_FALSE(read_journal(path));
  std::filesystem::remove(path);

  const std::string too_long = padded(*journal_text(want), journal_budget + 1);
  test_support::write_text(path, too_long);
  auto refused = read_journal(path);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "deletion journal exceeds its bound");
  EXPECT_EQ(test_support::read_text(path), too_long);

  test_support::write_text(path, R"({"version":1})");
  refused = read_journal(path);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "missing field `path` at line 1 column 13");
  EXPECT_EQ(test_support::read_text(path), R"({"version":1})");
}

}  // namespace
}  // namespace orvane::note::meeting_delete
