// `pellum import`: the routing, the text archive import on one fixture tree that holds
// every naming, dating and skipping rule, what it does not take and says so, and the
// Granola export import, all through the real binary; the audio extension rule as a table. The importers' own small rules
// are tested with them in the agents library.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "program.hpp"
#include "commands/import.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/note/corpus.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/yaml.hpp"

namespace orvane::cli_app {
namespace {

namespace fs = std::filesystem;
using testing::Home;
using testing::Outcome;
using testing::slurp;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::map<std::string, std::string> notes_in(const fs::path& dir) {
  std::map<std::string, std::string> notes;
  if (!fs::exists(dir)) return notes;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_regular_file()) notes[entry.path().filename().string()] = slurp(entry.path());
  return notes;
}

// The front matter's scalar under `key`, as YAML reads it back.
std::string field(const std::string& note, const std::string& key) {
  auto root = note::markdown::yaml::parse(note::markdown::split_frontmatter(note).frontmatter);
  if (!root) return "<unreadable: " + root.error().message + ">";
  for (std::size_t i = 0; i < root->entries(); ++i)
    if (root->key_at(i).text == key) return root->value_at(i).text;
  return "<missing>";
}

std::vector<std::string> list_field(const std::string& note, const std::string& key) {
  std::vector<std::string> items;
  auto root = note::markdown::yaml::parse(note::markdown::split_frontmatter(note).frontmatter);
  if (!root) return {"<unreadable>"};
  for (std::size_t i = 0; i < root->entries(); ++i)
    if (root->key_at(i).text == key)
      for (const auto& item : root->value_at(i).children) items.push_back(item.text);
  return items;
}

std::string body_of(const std::string& note) { return std::string(note::markdown::split_frontmatter(note).body); }

TEST(AudioExtension, Table) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Recording.MP3", true}, {"talk.wav", true}, {"dir.x/clip.WebM", true}, {".wav", false},
      {"notes.txt", false},    {"wav", false},     {"a.wav/", true},         {"..", false},
      {"x.m4a.txt", false},    {"x.mov", true},    {"x.aac", true},           {"x.flac", false},
  };
  for (const auto& [from, audio] : cases) EXPECT_EQ(has_audio_extension(from), audio) << from;
}

class ImportCommand : public ::testing::Test {
 protected:
  Home home;
  fs::path notes = home.root() / "notes";

  void SetUp() override { home.write_config("output_dir = \"" + notes.string() + "\"\n"); }
};

TEST_F(ImportCommand, RoutingAndAudioDryRun) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;  // a part of standard error
  };
  const std::string dir = home.root().string();
  const std::vector<Case> cases = {
      {{"import", "text"}, 1, "Error: Text import requires --dir <DIR>; there is no default text archive directory\n"},
      {{"import", "talk.wav", "--dir", dir}, 1,
       "Error: Unknown import source: talk.wav. Supported sources: granola, text, or an existing directory. To "
       "process an audio file, run: pellum process 'talk.wav' --content-type meeting\n"},
      {{"import", "Text", "--dir", dir}, 1, "Error: Unknown import source: Text."},
      {{"import", ".wav"}, 1, "Error: Unknown import source: .wav."},
      {{"import", "$(touch x).ogg", "--dir", dir}, 1, "run: pellum process '$(touch x).ogg' --content-type meeting\n"},
      {{"import", "granola"}, 1,
       "Error: Granola export directory not found: " + dir +
           "/.granola-archivist/output\nExport your Granola meetings into it first (see \"Switching from Granola?\" "
           "in the README for the granola-cli route), or pass an existing export dir with --dir\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const Outcome r = home.run(c.args);
    EXPECT_EQ(r.code(), c.code);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }

  // A dry run on audio touches nothing, even when the file is not there.
  const Outcome dry = home.run({"import", "it's gone.M4A", "--dry-run"});
  ASSERT_EQ(dry.code(), 0) << dry.err;
  EXPECT_EQ(dry.out,
            "{\n  \"command\": \"pellum process 'it'\\\\''s gone.M4A' --content-type meeting\",\n"
            "  \"content_type\": \"meeting\",\n  \"file\": \"it's gone.M4A\",\n  \"status\": \"dry-run\"\n}\n");
  EXPECT_EQ(dry.err,
            "Would process audio file as a meeting: pellum process 'it'\\''s gone.M4A' --content-type meeting\n");
  EXPECT_FALSE(fs::exists(notes));
}

TEST_F(ImportCommand, AudioGoesThroughProcessWithTheHint) {
  const std::string missing = (home.root() / "Recording.MP3").string();
  const Outcome r = home.run({"import", missing});
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.find("Processing audio file via import compatibility path. Preferred command: pellum process '" +
                       missing + "' --content-type meeting\n"),
            0u)
      << r.err;
  EXPECT_NE(r.err.find("Error: file not found: " + missing + "\n"), std::string::npos) << r.err;
}

// One archive with every rule side by side.
class TextArchive : public ImportCommand {
 protected:
  fs::path src = home.root() / "archive";

  void SetUp() override {
    ImportCommand::SetUp();
    write(src / "a" / "weekly.md", "# Weekly Sync\nDate: not a date\nDate: 2024-05-06 09:30\nAttendees: Ann, Bo\n\nhello\n");
    write(src / "b" / "weekly.md", "# Weekly Sync\nDate: 2024-05-06\n");
    write(src / "b" / "weekly2.txt", "# Meeting: Weekly Sync\nDate: 2024-05-06\n");
    write(src / "zz.md", "# Weekly Sync\nDate: 2024-05-06\n");
    write(src / "2024-05-02.txt", "just text\r\n\r\n\r\n");
    write(src / "2024-05-02-standup.md", "hello\n");
    write(src / "0915_20240502.txt", "# Meeting:   Design review\nParticipants: Cy\n## Transcript\nCy: ok\n");
    write(src / "meeting.md", "---\ndate: 2024-01-02\ntype: meeting\n---\nalready ours\n");
    write(src / "dated.markdown", "---\ndate: '2024-02-03 10:15'\ntitle: \"Budget: Q3 \\\"final\\\"\"\n---\nfigures\n");
    write(src / "misc_notes-x.TXT", "no date anywhere\n");
    write(src / ".hidden.md", "x\n");
    write(src / ".git" / "y.md", "x\n");
    write(src / "processed" / "z.md", "x\n");
    write(src / "failed" / "w.txt", "x\n");
    write(src / "notes.pdf", "not a candidate\n");
    write(src / "bad.txt", "\xff\xfe not utf-8\n");
    fs::create_symlink(src / "a" / "weekly.md", src / "link.md");
    // The file name's date stays out of the way: this one is dated by its mtime.
    struct timeval times[2] = {{1688807411, 0}, {1688807411, 0}};  // 2023-07-08 09:10:11 UTC
    ::utimes((src / "misc_notes-x.TXT").c_str(), times);
  }

  Outcome run(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"import", "text", "--dir", src.string() + "/"};
    args.insert(args.end(), extra.begin(), extra.end());
    return home.run(args, {{"TZ", "UTC"}});
  }
};

TEST_F(TextArchive, ImportsEveryFileByItsRules) {
  const Outcome r = run({"--verbose"});
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"dry_run\": false,\n  \"imported\": 9,\n  \"output_dir\": \"" + notes.string() +
                       "\",\n  \"skipped\": 7,\n  \"source\": \"text\"\n}\n");
  EXPECT_TRUE(r.err.ends_with("\nImported 9 files (7 skipped)\n")) << r.err;
  for (const auto& [reason, file] : std::vector<std::pair<std::string, fs::path>>{
           {"hidden path", src / ".hidden.md"},
           {"hidden path", src / ".git" / "y.md"},
           {"watcher directory", src / "processed" / "z.md"},
           {"watcher directory", src / "failed" / "w.txt"},
           {"unreadable (IO error or not UTF-8)", src / "bad.txt"},
           {"already a Pellum meeting", src / "meeting.md"},
           {"symbolic link (not followed)", src / "link.md"}})
    EXPECT_NE(r.err.find("  SKIP (" + reason + "): " + file.string() + "\n"), std::string::npos) << reason;

  const auto written = notes_in(notes);
  struct Expected {
    std::string name, title, date;
    std::vector<std::string> attendees;
    std::string imported_from;
  };
  const std::vector<Expected> expected = {
      {"2024-05-06-weekly-sync.md", "Weekly Sync", "2024-05-06T09:30:00", {"Ann", "Bo"}, "a/weekly.md"},
      {"2024-05-06-weekly-sync-b.md", "Weekly Sync", "2024-05-06T00:00:00", {}, "b/weekly.md"},
      {"2024-05-06-weekly-sync-b-2.md", "Weekly Sync", "2024-05-06T00:00:00", {}, "b/weekly2.txt"},
      {"2024-05-06-weekly-sync-archive.md", "Weekly Sync", "2024-05-06T00:00:00", {}, "zz.md"},
      {"2024-05-02-imported-note-2024-05-02.md", "Imported note 2024-05-02", "2024-05-02T00:00:00", {},
       "2024-05-02.txt"},
      {"2024-05-02-standup.md", "standup", "2024-05-02T00:00:00", {}, "2024-05-02-standup.md"},
      {"2024-05-02-design-review.md", "Design review", "2024-05-02T09:15:00", {"Cy"}, "0915_20240502.txt"},
      {"2024-02-03-budget-q3-final.md", "Budget: Q3 \"final\"", "2024-02-03T10:15:00", {}, "dated.markdown"},
      {"2023-07-08-misc-notes-x.md", "misc notes x", "2023-07-08T09:10:11", {}, "misc_notes-x.TXT"},
  };
  EXPECT_EQ(written.size(), expected.size());
  for (const auto& e : expected) {
    SCOPED_TRACE(e.name);
    ASSERT_TRUE(written.contains(e.name));
    const std::string& note = written.at(e.name);
    EXPECT_EQ(field(note, "title"), e.title);
    EXPECT_EQ(field(note, "date"), e.date);
    EXPECT_EQ(field(note, "type"), "meeting");
    EXPECT_EQ(field(note, "source"), "text-import");
    EXPECT_EQ(field(note, "imported_from"), e.imported_from);
    EXPECT_EQ(list_field(note, "attendees"), e.attendees);
    EXPECT_NE(r.err.find("  Imported: " + e.name + "\n"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat((notes / e.name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  // The heading is added once; trailing breaks become one.
  EXPECT_EQ(body_of(written.at("2024-05-02-imported-note-2024-05-02.md")), "\n## Transcript\n\njust text\n");
  EXPECT_EQ(body_of(written.at("2024-05-02-design-review.md")),
            "\n# Meeting:   Design review\nParticipants: Cy\n## Transcript\nCy: ok\n");
  EXPECT_EQ(body_of(written.at("2024-02-03-budget-q3-final.md")), "\n## Transcript\n\nfigures\n");
  EXPECT_EQ(written.at("2024-05-06-weekly-sync-b.md"),
            "---\ntitle: \"Weekly Sync\"\ntype: meeting\ndate: 2024-05-06T00:00:00\nsource: text-import\n"
            "imported_from: \"b/weekly.md\"\n---\n\n## Transcript\n\n# Weekly Sync\nDate: 2024-05-06\n");

  // A second run finds every file imported already and changes nothing.
  const Outcome again = run();
  ASSERT_EQ(again.code(), 0) << again.err;
  EXPECT_NE(again.out.find("\"imported\": 0,"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("\"skipped\": 16,"), std::string::npos) << again.out;
  EXPECT_EQ(again.err.find("SKIP"), std::string::npos);  // counted, not listed, without --verbose
  EXPECT_EQ(notes_in(notes), written);
  const Outcome verbose = run({"--verbose"});
  for (const auto& e : expected)
    EXPECT_NE(verbose.err.find("  SKIP (already imported): " + (src / e.imported_from).string() + "\n"), std::string::npos)
        << e.imported_from << "\n" << verbose.err;
}

// A note already there is never replaced; a dry run creates the folder and writes nothing.
TEST_F(TextArchive, ExistingNotesAndDryRun) {
  const Outcome dry = run({"--dry-run"});
  ASSERT_EQ(dry.code(), 0) << dry.err;
  EXPECT_NE(dry.out.find("\"dry_run\": true,\n  \"imported\": 9,"), std::string::npos) << dry.out;
  EXPECT_NE(dry.err.find("  WOULD IMPORT: " + (src / "2024-05-02.txt").string() +
                         " -> 2024-05-02-imported-note-2024-05-02.md\n"),
            std::string::npos)
      << dry.err;
  EXPECT_TRUE(dry.err.ends_with("\nWould import 9 files (7 skipped)\n")) << dry.err;
  EXPECT_TRUE(fs::is_directory(notes));
  EXPECT_TRUE(notes_in(notes).empty());

  // A name another note holds stays that note's: the meeting takes the next free one,
  // as a recording does, and a second run skips it as imported.
  write(notes / "2024-05-02-imported-note-2024-05-02.md", "mine\n");
  const Outcome r = run({"--verbose"});
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_NE(r.err.find("  Imported: 2024-05-02-imported-note-2024-05-02-2.md\n"), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("\nImported 9 files (7 skipped)\n")) << r.err;
  EXPECT_EQ(slurp(notes / "2024-05-02-imported-note-2024-05-02.md"), "mine\n");
  const Outcome again = run({"--verbose"});
  EXPECT_NE(again.err.find("  SKIP (already imported): " + (src / "2024-05-02.txt").string() + "\n"), std::string::npos)
      << again.err;
  EXPECT_TRUE(again.err.ends_with("\nImported 0 files (16 skipped)\n")) << again.err;
}

// A date written with its offset keeps it, so the meeting's moment is not moved; a
// date without one stays the local date it was.
TEST_F(ImportCommand, ADateWithItsOffsetKeepsIt) {
  const fs::path src = home.root() / "inbox";
  write(src / "offset.md", "---\ntitle: Planning\ndate: '2026-03-17T15:00:00+02:00'\n---\nplan\n");
  write(src / "utc.md", "# Review\nDate: 2026-03-18T09:00:00Z\n\ntext\n");
  write(src / "local.md", "---\ntitle: Local\ndate: 2026-03-19 10:15\n---\ntext\n");
  const Outcome r = home.run({"import", "text", "--dir", src.string()}, {{"TZ", "UTC"}});
  ASSERT_EQ(r.code(), 0) << r.err;
  const auto written = notes_in(notes);
  ASSERT_EQ(written.size(), 3u) << r.err;
  EXPECT_EQ(field(written.at("2026-03-17-planning.md"), "date"), "2026-03-17T15:00:00+02:00");
  EXPECT_EQ(field(written.at("2026-03-18-review.md"), "date"), "2026-03-18T09:00:00+00:00");
  EXPECT_EQ(field(written.at("2026-03-19-local.md"), "date"), "2026-03-19T10:15:00");
}

// Every date the import writes is one the library's readers read: a local time the
// clocks skipped and a day past the year 9999 do not leave a note `list` refuses.
TEST_F(ImportCommand, EveryImportedDateIsOneTheLibraryReads) {
  const fs::path src = home.root() / "inbox";
  write(src / "gap.md", "# Gap\nDate: 2026-03-29 02:30\n\ntext\n");
  write(src / "gap-front.md", "---\ntitle: Front\ndate: 2026-03-29 02:15\n---\ntext\n");
  write(src / "2026-09-20-far.md", "# Far\nDate: 9999-12-31 24:00\n\ntext\n");
  write(src / "ut.md", "# Mail\nDate: Mon, 28 Sep 2026 09:30:00 UT\n\ntext\n");
  const std::map<std::string, std::string> berlin = {{"TZ", "Europe/Berlin"}};
  const Outcome r = home.run({"import", "text", "--dir", src.string()}, berlin);
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_NE(r.err.find("\nImported 4 files (0 skipped)\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find((src / "gap.md").string() + ": the local time 2026-03-29 02:30 of its \"Date:\" line was skipped "
                       "when the clocks changed, so it was read as 03:30\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(field(notes_in(notes).at("2026-09-28-mail.md"), "date"), "2026-09-28T09:30:00+00:00");
  const Outcome listed = home.run({"list", "--json"}, berlin);
  ASSERT_EQ(listed.code(), 0) << listed.err;
  EXPECT_EQ(listed.err.find("left out"), std::string::npos) << listed.err;
  EXPECT_EQ(nlohmann::json::parse(listed.out).size(), 4u) << listed.out;
}

// What import does not take is shown: a file over the note ceiling and a FIFO are
// skipped with their reason under --verbose; a front matter that cannot be read is
// named with the file under --verbose and in the summary, and its note reads back.
TEST_F(ImportCommand, RefusalsAndDroppedFrontMatterAreShown) {
  const fs::path src = home.root() / "inbox";
  write(src / "over.md", "# Over\n" + std::string(note::markdown::note_size_ceiling + 1, 'x'));
  write(src / "deep.md", "---\ntitle: [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
                         "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\n---\n# Deep\nDate: 2024-05-06\n");
  ASSERT_EQ(::mkfifo((src / "pipe.md").c_str(), 0600), 0);
  const std::string too_large = "  SKIP (too large (over the 16 MiB a note may hold)): " + (src / "over.md").string() + "\n";
  const std::string fifo = "  SKIP (not a regular file (FIFO)): " + (src / "pipe.md").string() + "\n";
  const std::string dropped = "front matter could not be read (";
  const std::string dated = "), so nothing was taken from it; dated from its \"Date:\" line\n";

  const Outcome dry = home.run({"import", src.string(), "--dry-run"});
  ASSERT_EQ(dry.code(), 0) << dry.err;
  EXPECT_EQ(dry.err.find("SKIP"), std::string::npos) << dry.err;
  const std::string summary = "\nWould import 1 files (2 skipped)\nPart of the front matter of 1 file would not be taken:\n  " +
                              (src / "deep.md").string() + ": " + dropped;
  ASSERT_NE(dry.err.find(summary), std::string::npos) << dry.err;
  EXPECT_TRUE(dry.err.ends_with(dated)) << dry.err;

  const Outcome r = home.run({"--verbose", "import", src.string()});
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_NE(r.err.find(too_large), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(fifo), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  Imported: 2024-05-06-deep.md\n  NOT TAKEN (" + dropped), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(dated.substr(0, dated.size() - 1) + "): " + (src / "deep.md").string() + "\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("\nImported 1 files (2 skipped)\nPart of the front matter of 1 file was not taken:\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(std::vector<std::string>{"2024-05-06-deep.md"}, [&] {
    std::vector<std::string> names;
    for (const auto& [name, text] : notes_in(notes)) names.push_back(name);
    return names;
  }());
  const Outcome read_back = home.run({"get", (notes / "2024-05-06-deep.md").string()});
  EXPECT_EQ(read_back.code(), 0) << read_back.err;
  EXPECT_NE(read_back.out.find("# Deep\n"), std::string::npos) << read_back.out;
}

// Output inside the source: what is already there is not imported again.
TEST_F(ImportCommand, SourceHoldingTheMeetingsFolder) {
  const fs::path src = home.root() / "inbox";
  home.write_config("output_dir = \"" + (src / "out").string() + "\"\n");
  write(src / "out" / "old.md", "# Old\n");
  write(src / "new.md", "# New\nDate: 2024-01-05\n");
  const Outcome r = home.run({"--verbose", "import", src.string()});  // an existing folder is a text archive
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_NE(r.err.find("  SKIP (inside output directory): " + (src / "out" / "old.md").string()), std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::exists(src / "out" / "2024-01-05-new.md"));

  const Outcome missing = home.run({"import", "text", "--dir", (home.root() / "nowhere").string()});
  EXPECT_EQ(missing.code(), 1);
  EXPECT_NE(missing.err.find("Error: Text import directory not found or not a directory: " +
                             (home.root() / "nowhere").string() + "\n"),
            std::string::npos);
}

class GranolaExport : public ImportCommand {
 protected:
  fs::path src = home.root() / ".granola-archivist" / "output";

  void SetUp() override {
    ImportCommand::SetUp();
    write(src / "standup.md",
          "# Meeting: Standup: daily\r\nDate: 2025-06-03 @ 14:00\r\nAttendees: Ann, Bo\r\n\r\n## Your Notes\r\n"
          "my notes\r\n## Your Notes\r\nmore\r\n## Transcript\r\nAnn: hi\r\n## Other\r\nx\r\n");
    write(src / "retro.md", "# Meeting: Retro\nAttendees: None\n## Transcript\nBo: done\n");
    write(src / "evil.md", "# Meeting: Evil\nDate: ../../../../tmp/pwned-2025-01-01\n");
    write(src / "NOTES.MD", "# Meeting: Upper\n");
    write(src / "sub" / "deep.md", "# Meeting: Deep\n");
    write(src / "readme.txt", "x\n");
  }
};

TEST_F(GranolaExport, ImportsFromTheDefaultFolderThenSkipsEverything) {
  const Outcome r = home.run({"import", "granola"});
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"dry_run\": false,\n  \"imported\": 3,\n  \"output_dir\": \"" + notes.string() +
                       "\",\n  \"skipped\": 0,\n  \"source\": \"granola\"\n}\n");
  EXPECT_TRUE(r.err.ends_with("\nImported 3 meetings (0 skipped, already exist)\n")) << r.err;
  const auto written = notes_in(notes);
  ASSERT_EQ(written.size(), 3u);
  ASSERT_TRUE(written.contains("2025-06-03-standup-daily.md"));
  ASSERT_TRUE(written.contains("2026-01-01-retro.md"));
  ASSERT_TRUE(written.contains("2026-01-01-evil.md"));  // the traversal date is no date

  const std::string& standup = written.at("2025-06-03-standup-daily.md");
  EXPECT_EQ(standup,
            "---\ntitle: \"Standup: daily\"\ntype: meeting\ndate: \"2025-06-03T14:00:00\"\nsource: granola-import\n"
            "attendees:\n  - \"Ann\"\n  - \"Bo\"\nattendees_raw: \"Ann, Bo\"\n---\n\n"
            "## Notes\n\nmy notes\nmore\n\n## Transcript\n\nAnn: hi\n");
  EXPECT_EQ(field(standup, "title"), "Standup: daily");
  const std::string& retro = written.at("2026-01-01-retro.md");
  EXPECT_EQ(field(retro, "date"), "2026-01-01T00:00:00");
  EXPECT_EQ(field(retro, "attendees_raw"), "<missing>");
  EXPECT_EQ(field(written.at("2026-01-01-evil.md"), "date"), "2026-01-01T00:00:00");
  for (const auto& [name, text] : written) {
    struct stat info {};
    ASSERT_EQ(::stat((notes / name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }

  const Outcome again = home.run({"import", "granola"});
  ASSERT_EQ(again.code(), 0) << again.err;
  EXPECT_NE(again.out.find("\"imported\": 0,\n  \"output_dir\": \"" + notes.string() + "\",\n  \"skipped\": 3,"),
            std::string::npos)
      << again.out;
  EXPECT_EQ(again.err.find("SKIP"), std::string::npos);  // a real run skips silently
  const Outcome dry = home.run({"import", "granola", "--dry-run", "--dir", src.string()});
  ASSERT_EQ(dry.code(), 0) << dry.err;
  EXPECT_NE(dry.err.find("  SKIP (exists): 2026-01-01-retro.md\n"), std::string::npos) << dry.err;
  EXPECT_TRUE(dry.err.ends_with("\nWould import 0 meetings (3 skipped, already exist)\n")) << dry.err;
  EXPECT_EQ(notes_in(notes), written);
}

// An export over the note ceiling is named in every run, and the summary counts it
// apart from the names already taken.
TEST_F(ImportCommand, GranolaExportOverTheCeilingIsNamed) {
  const fs::path src = home.root() / "export";
  write(src / "big.md", "# Meeting: Big\n## Transcript\n" + std::string(note::markdown::note_size_ceiling, 'x'));
  write(src / "retro.md", "# Meeting: Retro\n");
  const Outcome first = home.run({"import", "granola", "--dir", src.string()});
  ASSERT_EQ(first.code(), 0) << first.err;
  EXPECT_NE(first.err.find("  SKIP (too large (over the 16 MiB a note may hold)): " + (src / "big.md").string() + "\n"),
            std::string::npos)
      << first.err;
  EXPECT_TRUE(first.err.ends_with("\nImported 1 meetings (1 skipped: 0 already exist, 1 too large)\n")) << first.err;
  const Outcome again = home.run({"import", "granola", "--dir", src.string()});
  ASSERT_EQ(again.code(), 0) << again.err;
  EXPECT_TRUE(again.err.ends_with("\nImported 0 meetings (2 skipped: 1 already exist, 1 too large)\n")) << again.err;
  EXPECT_EQ(notes_in(notes).size(), 1u);
}

}  // namespace
}  // namespace orvane::cli_app
