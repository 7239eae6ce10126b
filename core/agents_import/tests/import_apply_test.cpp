// The apply of an import: only files as previewed, only the ticked keys, one new note
// per new meeting under a safe name inside the meetings folder, and every other state
// reported as skipped while the library's notes stay byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import_fixture.hpp"
#include "orvane/agents_import/import_preview.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/layout.hpp"

namespace orvane::agents_import {
namespace apply_test {

using namespace import_fixture;

std::vector<std::string> keys_of(const ImportPreview& p) {
  std::vector<std::string> keys;
  for (const auto& item : p.items) keys.push_back(item.key);
  return keys;
}

std::vector<std::string> reasons(const std::vector<SkippedItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.key + " " + item.reason);
  return out;
}

// The note writer keeps its lock files beside the notes; only notes count here.
std::size_t note_count(const fs::path& folder) {
  std::size_t n = 0;
  for (const auto& [path, text] : snapshot(folder)) n += path.ends_with(".md");
  return n;
}

ImportOutcome apply_all(const std::vector<fs::path>& paths, const config::Config& config) {
  ImportPreview p = preview(paths, config);
  auto outcome = apply(paths, p.token, keys_of(p), config);
  EXPECT_TRUE(outcome.has_value()) << (outcome ? "" : outcome.error().text());
  return outcome ? *outcome : ImportOutcome{};
}

TEST(ImportApply, SameExportTwiceImportsEachMeetingOnce) {
  Library lib;
  fs::path a = lib.export_file("a.csv", header + row("1", "One", "2024-03-01T09:00:00Z") +
                                            row("2", "Two", "2024-03-02T09:00:00Z"));
  ImportOutcome out = apply_all({a, a}, lib.config);
  EXPECT_EQ(out.imported.size(), 2u);
  EXPECT_EQ(reasons(out.skipped), (std::vector<std::string>{"granola:1 Listed twice in this export; imported once.",
                                                            "granola:2 Listed twice in this export; imported once."}));
  EXPECT_TRUE(out.failed.empty());
  EXPECT_EQ(note_count(lib.meetings()), 2u);
}

// Re-importing finds what the first apply wrote; an edited row is a conflict whose
// apply leaves the library's note as it was.
TEST(ImportApply, ReimportIsExistingAndAnEditIsAConflict) {
  Library lib;
  const std::string one = row("1", "One", "2024-03-01T09:00:00Z");
  fs::path a = lib.export_file("a.csv", header + one + row("2", "Two", "2024-03-02T09:00:00Z"));
  ImportOutcome first = apply_all({a}, lib.config);
  ASSERT_EQ(first.imported.size(), 2u);
  const auto library = snapshot(lib.meetings());

  ImportPreview again = preview({a}, lib.config);
  EXPECT_EQ(again.counts.existing, 2u);
  EXPECT_EQ(again.counts.new_, 0u);

  write_file(a, header + one + row("2", "Two", "2024-03-02T09:00:00Z", "edited notes"));
  ImportPreview edited = preview({a}, lib.config);
  EXPECT_EQ(edited.counts.conflicts, 1u);
  auto out = apply({a}, edited.token, keys_of(edited), lib.config);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->imported.empty());
  EXPECT_EQ(reasons(out->skipped),
            (std::vector<std::string>{"granola:1 Already in Pellum.",
                                      "granola:2 Already in Pellum; the export’s copy changed, so Pellum kept yours."}));
  EXPECT_EQ(snapshot(lib.meetings()), library);
}

TEST(ImportApply, ChangedFilesWriteNothing) {
  Library lib;
  fs::path a = lib.export_file("a.csv", header + row("1", "One", "2024-03-01T09:00:00Z"));
  fs::path b = lib.export_file("b.csv", header + row("2", "Two", "2024-03-01T09:00:00Z"));
  ImportPreview p = preview({a, b}, lib.config);
  const std::string changed = "The file changed after the preview. Choose it again to review what will be imported.";
  EXPECT_EQ(apply({b, a}, p.token, keys_of(p), lib.config).error().text(), changed);
  write_file(b, header + row("2", "Twp", "2024-03-01T09:00:00Z"));
  EXPECT_EQ(apply({a, b}, p.token, keys_of(p), lib.config).error().text(), changed);
  EXPECT_FALSE(fs::exists(lib.meetings()));
}

TEST(ImportApply, OnlyTickedKeysAndAnEmptySelection) {
  Library lib;
  fs::path a = lib.export_file("a.csv", header + row("1", "One", "2024-03-01T09:00:00Z") +
                                            row("2", "Two", "2024-03-02T09:00:00Z"));
  ImportPreview p = preview({a}, lib.config);
  auto none = apply({a}, p.token, {}, lib.config);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->imported.empty() && none->skipped.empty() && none->failed.empty());
  EXPECT_FALSE(fs::exists(lib.meetings()));
  auto one = apply({a}, p.token, {"granola:2", "granola:unknown"}, lib.config);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->imported.size(), 1u);
  EXPECT_EQ(one->imported[0].key, "granola:2");
  EXPECT_TRUE(one->skipped.empty());
}

// The note as the library reads it back: its source keys as strings, even for ids a
// plain YAML scalar would read as a number, a boolean or null, so a re-import finds them.
TEST(ImportApply, WrittenNotesCarryTheirSourceKeys) {
  Library lib;
  fs::path a = lib.export_file("a.csv", header + row("12345", "Numbers", "2024-03-01T09:00:00Z") +
                                            row("true", "Yes", "2024-03-01T10:00:00Z") +
                                            row("null", "Nothing", "2024-03-01T11:00:00Z"));
  ImportOutcome out = apply_all({a}, lib.config);
  ASSERT_EQ(out.imported.size(), 3u);
  auto fm = note::markdown::read_frontmatter(
      note::markdown::split_frontmatter(test_support::read_text(out.imported[0].path)).frontmatter);
  ASSERT_TRUE(fm);
  EXPECT_EQ(fm->source, "granola");
  EXPECT_EQ(fm->source_id, "12345");
  EXPECT_EQ(fm->source_sha256, open_export(a).meetings[0].source_sha256);
  ImportPreview again = preview({a}, lib.config);
  EXPECT_EQ(again.counts.existing, 3u);
}

TEST(ImportApply, TitlesBecomeSafeNamesInsideTheMeetingsFolder) {
  Library lib;
  fs::path a = lib.export_file("a.csv", header + row("1", "../x", "2024-03-01T09:00:00Z") +
                                            row("2", "a/b", "2024-03-01T10:00:00Z") +
                                            row("3", ".hidden", "2024-03-01T11:00:00Z"));
  ImportOutcome out = apply_all({a}, lib.config);
  ASSERT_EQ(out.imported.size(), 3u);
  for (const auto& item : out.imported) {
    fs::path path(item.path);
    EXPECT_EQ(path.parent_path(), lib.meetings()) << item.path;
    EXPECT_FALSE(path.filename().string().starts_with(".")) << item.path;
    EXPECT_TRUE(fs::is_regular_file(path)) << item.path;
  }
  EXPECT_EQ(snapshot(lib.dir.path() / "exports").size(), 1u);  // nothing landed beside the export
}

// A note that cannot be written is a failed entry, and the rows after it are still tried.
TEST(ImportApply, UnwritableNotesAreFailedEntries) {
  Library lib;
  write_file(lib.meetings(), "a file where the meetings folder should be");
  fs::path a = lib.export_file("a.csv", header + row("1", "One", "2024-03-01T09:00:00Z") +
                                            row("2", "Two", "2024-03-02T09:00:00Z"));
  ImportOutcome out = apply_all({a}, lib.config);
  EXPECT_TRUE(out.imported.empty());
  EXPECT_EQ(reasons(out.failed), (std::vector<std::string>{"granola:1 Could not save this meeting.",
                                                           "granola:2 Could not save this meeting."}));
}

}  // namespace apply_test
}  // namespace orvane::agents_import
