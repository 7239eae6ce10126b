// The preview of an import: each chosen file opened (or refused with its sentence), the
// notes of earlier imports found in the library, every meeting planned as new, existing,
// conflicting or listed twice, same-day titles told apart by their start times, and the
// token that changes with the files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "import_fixture.hpp"
#include "orvane/agents_import/import_preview.hpp"
#include "orvane/base/json/nlohmann.hpp"

namespace orvane::agents_import {
namespace preview_test {

using namespace import_fixture;

std::string note(const std::string& id_scalar, const std::string& sha = "\"abc\"",
                 const std::string& title = "\"Old title\"", const std::string& date = "2024-03-01T09:30:00Z") {
  return "---\ntitle: " + title + "\ntype: meeting\ndate: " + date + "\nsource: granola\nsource_id: " + id_scalar +
         "\nsource_sha256: " + sha + "\n---\n\nbody\n";
}

TEST(OpenExport, WholeFileErrors) {
  Library lib;
  fs::path dir = lib.dir.path() / "a-folder.csv";
  fs::create_directories(dir);
  fs::path big = lib.dir.path() / "big.csv";
  {
    int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(max_export_bytes + 1)), 0);  // sparse
    ::close(fd);
  }
  std::string utf16 = "\xFF\xFE";
  for (char c : header) utf16 += std::string{c, '\0'};
  struct Case {
    fs::path path;
    std::string error;
    bool read;
  };
  const std::vector<Case> cases = {
      {dir, "This is not a file.", false},
      {lib.dir.path() / "missing.csv", "Could not open the file.", false},
      {big, "The file is larger than 256 MB.", false},
      {lib.export_file("utf16.csv", utf16), "The file is not UTF-8 text, so it is not an export Pellum can read.", true},
      {lib.export_file("export.txt", header), "Pellum doesn’t recognize this file. It can import Granola CSV exports.",
       true},
      {lib.export_file("other.csv", "document_id,document_title,notes\n"),
       "Pellum doesn’t recognize this file. It can import Granola CSV exports.", true},
  };
  for (const auto& c : cases) {
    ExportFile file = open_export(c.path);
    EXPECT_EQ(file.error, c.error) << c.path;
    EXPECT_EQ(file.sha256.has_value(), c.read) << c.path;
    EXPECT_EQ(file.source, std::nullopt) << c.path;
    EXPECT_TRUE(file.meetings.empty());
  }
}

TEST(OpenExport, ByteOrderMarkAndRowProblems) {
  Library lib;
  fs::path path = lib.export_file("Export.CSV", "\xEF\xBB\xBF" + header + row("a", "A", "2024-03-01T09:30:00Z") +
                                                    row("b", "B", "2024-03-01"));
  ExportFile file = open_export(path);
  EXPECT_EQ(file.error, std::nullopt);
  EXPECT_EQ(file.source, "granola");
  ASSERT_EQ(file.meetings.size(), 1u);
  ASSERT_EQ(file.problems.size(), 1u);
  EXPECT_EQ(file.problems[0].file, "Export.CSV");
  EXPECT_EQ(file.problems[0].location, "row 2");
  EXPECT_EQ(file.sha256->size(), 64u);  // of the bytes with their byte-order mark
}

TEST(PreviewToken, FollowsPathsOrderAndBytes) {
  Library lib;
  fs::path a = lib.export_file("a.csv", header + row("a", "A", "2024-03-01T09:30:00Z"));
  fs::path b = lib.export_file("b.csv", header + row("b", "B", "2024-03-01T09:30:00Z"));
  auto token = [&](std::vector<fs::path> paths) { return preview(paths, lib.config).token; };
  const std::string ab = token({a, b});
  EXPECT_EQ(ab.size(), 64u);
  EXPECT_EQ(token({a, b}), ab);
  EXPECT_NE(token({b, a}), ab);
  EXPECT_NE(token({a}), ab);
  write_file(b, header + row("b", "C", "2024-03-01T09:30:00Z"));
  EXPECT_NE(token({a, b}), ab);
  fs::remove(b);
  EXPECT_NE(token({a, b}), ab);
}

// The same file twice: the second copy's meetings are duplicates; a refused file and a
// refused row are problems, in file order, and items come latest first.
TEST(Preview, FilesItemsProblemsAndCounts) {
  Library lib;
  fs::path a = lib.export_file("a.csv", header + row("1", "Early", "2024-03-01T09:30:00Z") +
                                            row("2", "Late", "2024-03-05T09:30:00+01:00") + row("", "None", "x"));
  fs::path junk = lib.export_file("notes.txt", "hello");
  ImportPreview p = preview({a, junk, a}, lib.config);
  ASSERT_EQ(p.items.size(), 4u);
  EXPECT_EQ(p.items[0].title, "Late");
  EXPECT_EQ(p.items[0].date, "2024-03-05T08:30:00+00:00");
  EXPECT_EQ(p.items[0].state, ImportState::New);
  EXPECT_EQ(p.items[1].state, ImportState::Duplicate);  // the stable sort keeps plan order
  EXPECT_EQ(p.items[2].title, "Early");
  EXPECT_EQ(p.items[0].key, "granola:2");
  EXPECT_EQ(p.items[0].sourceLabel, "Granola");
  EXPECT_TRUE(p.items[0].hasOriginalNotes == false && p.items[0].hasTranscript == false);
  EXPECT_EQ(p.counts.total, 4u);
  EXPECT_EQ(p.counts.new_, 2u);
  EXPECT_EQ(p.counts.duplicates, 2u);
  EXPECT_EQ(p.counts.problems, 3u);
  ASSERT_EQ(p.problems.size(), 3u);
  EXPECT_EQ(p.problems[0].location, "row 3");
  EXPECT_EQ(p.problems[1].file, "notes.txt");
  EXPECT_EQ(p.problems[1].location, "");
  ASSERT_EQ(p.files.size(), 3u);
  EXPECT_EQ(p.files[0].meetings, 2u);
  EXPECT_EQ(p.files[1].sourceLabel, std::nullopt);
  EXPECT_TRUE(p.files[1].error.has_value());

  const json::Json j = json::write(p);
  EXPECT_EQ(j["files"][1].contains("sourceLabel"), false);
  EXPECT_EQ(j["files"][0].contains("error"), false);
  EXPECT_EQ(j["items"][1]["state"], "duplicate");
  EXPECT_EQ(j["items"][0].contains("existingPath"), false);
  EXPECT_EQ(j["counts"]["new"], 2);
  EXPECT_EQ(j["problems"][1]["message"], "Pellum doesn’t recognize this file. It can import Granola CSV exports.");
}

// Earlier imports anywhere below the meetings folder count when `source` and
// `source_id` are YAML strings; links are not followed and only ".md" is read.
TEST(ExistingImports, WhatTheWalkCounts) {
  Library lib;
  fs::path outside = lib.dir.path() / "outside" / "n.md";
  write_file(outside, note("\"linked\""));
  write_file(lib.meetings() / "2024" / "03" / "quoted.md", note("\"12345\""));
  write_file(lib.meetings() / "plain.md", note("abc"));
  write_file(lib.meetings() / "number.md", note("12345"));
  write_file(lib.meetings() / "bool.md", note("true"));
  write_file(lib.meetings() / "null.md", note("null"));
  write_file(lib.meetings() / "sha-number.md", note("\"s\"", "12"));
  write_file(lib.meetings() / "text.txt", note("\"txt\""));
  write_file(lib.meetings() / "broken.md", "---\nsource: granola\nsource_id: [\n---\n");
  write_file(lib.meetings() / "no-front.md", "source_id: \"x\"\n");
  fs::create_directory_symlink(outside.parent_path(), lib.meetings() / "linked-dir");
  fs::create_symlink(outside, lib.meetings() / "link.md");

  ExistingImports found = existing_imports(lib.meetings());
  std::vector<std::string> keys;
  for (const auto& [key, notes] : found) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"granola:12345", "granola:abc", "granola:s"}));
  const ExistingImport& quoted = found["granola:12345"].at(0);
  EXPECT_EQ(quoted.path, lib.meetings() / "2024" / "03" / "quoted.md");
  EXPECT_EQ(quoted.source_sha256, "abc");
  EXPECT_EQ(quoted.title_date, (std::pair<std::string, std::string>{"old title", "2024-03-01"}));
  EXPECT_EQ(found["granola:s"].at(0).source_sha256, std::nullopt);
  EXPECT_TRUE(existing_imports(lib.dir.path() / "nowhere").empty());
}

TEST(Preview, ExistingAndConflictAgainstTheLibrary) {
  Library lib;
  fs::path a = lib.export_file("a.csv", header + row("same", "A", "2024-03-01T09:30:00Z") +
                                            row("changed", "B", "2024-03-01T09:30:00Z"));
  ExportFile file = open_export(a);
  write_file(lib.meetings() / "sub" / "same.md", note("same", "\"" + file.meetings[0].source_sha256 + "\""));
  write_file(lib.meetings() / "changed.md", note("changed", "\"0000\""));
  ImportPreview p = preview({a}, lib.config);
  ASSERT_EQ(p.items.size(), 2u);
  EXPECT_EQ(p.items[0].state, ImportState::Existing);
  EXPECT_EQ(p.items[0].existingPath, (lib.meetings() / "sub" / "same.md").string());
  EXPECT_EQ(p.items[1].state, ImportState::Conflict);
  EXPECT_EQ(p.counts.existing, 1u);
  EXPECT_EQ(p.counts.conflicts, 1u);
  EXPECT_EQ(json::write(p)["items"][1]["state"], "conflict");
}

// New meetings sharing a title (ignoring case) on one local day, or sharing it with an
// imported note of that day, get their start times; everything else keeps its title.
TEST(PlanImport, SameDayTitles) {
  Library lib;
  write_file(lib.meetings() / "old.md", note("\"old\"", "\"x\"", "\"  Standup \"", "2024-03-04T08:00:00Z"));
  fs::path a = lib.export_file("a.csv", header + row("1", "Budget review", "2024-03-01T09:00:00Z") +
                                            row("2", "budget review", "2024-03-01T15:30:00Z") +
                                            row("3", "Budget review", "2024-03-02T09:00:00Z") +
                                            row("4", "standup", "2024-03-04T10:15:00Z") +
                                            row("old", "Standup", "2024-03-04T08:00:00Z") +
                                            row("1", "Budget review", "2024-03-01T09:00:00Z"));
  auto plan = plan_import({open_export(a)}, existing_imports(lib.meetings()));
  std::vector<std::string> titles;
  for (const auto& p : plan) titles.push_back(p.meeting.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Budget review (09:00)", "budget review (15:30)", "Budget review",
                                              "standup (10:15)", "Standup", "Budget review"}));
  EXPECT_EQ(plan[4].state, ImportState::Conflict);
  EXPECT_EQ(plan[5].state, ImportState::Duplicate);
}

TEST(WithStartTime, LocalTime) {
  test_support::ScopedTz tz("Europe/Berlin");
  EXPECT_EQ(with_start_time("Weekly sync", *parse_export_datetime("2024-03-01T08:30:00Z")), "Weekly sync (09:30)");
}

}  // namespace preview_test
}  // namespace orvane::agents_import
