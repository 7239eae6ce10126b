// Materializing the correction store: the empty set of a missing store, the revision
// digest, the budgets at and one past their limits, each invalid row, the deadline,
// the content binding, and refusals that never touch the store.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "orvane/graph/overlay_set.hpp"
#include "orvane/graph/overlays.hpp"
#include "orvane/note/evidence.hpp"
#include "orvane/note/rewrite.hpp"
#include "orvane/speakers/voice_identity.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::graph::overlays {
namespace overlay_set_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test_support::read_text;
using test_support::write_text;

// The revision of a store without speaker rows, worked out apart from the reader.
std::string empty_revision() {
  const std::string seed = std::string("orvane.speaker-overlays.v1") + '\0';
  const auto digest = storage::policy_fs::sha256_of(seed).value();
  std::string out;
  for (auto b : digest) out += fmt::format("{:02x}", b);
  return out;
}

OverlayResult<SpeakerConfirmationSet> materialize(const fs::path& store) {
  return materialize_corrections(store, Clock::now() + std::chrono::seconds(5));
}

std::string failure(const OverlayResult<SpeakerConfirmationSet>& set) { return set ? "read" : set.error().text(); }

constexpr std::string_view schema =
    "CREATE TABLE overlays (id INTEGER PRIMARY KEY, entity_key TEXT NOT NULL, overlay_type TEXT NOT NULL, "
    "value TEXT NOT NULL, confidence TEXT NOT NULL, source TEXT NOT NULL, reversible_to TEXT, note TEXT, "
    "created_at TEXT NOT NULL, source_sha256 TEXT, UNIQUE(entity_key, overlay_type));";

// A store made with raw SQL, as an older writer or a damaged one might leave it.
struct RawStore {
  test_support::TempDir dir;
  fs::path path = dir / "overlays.db";
  explicit RawStore(std::string_view table = schema) { run(std::string(table)); }
  void run(const std::string& sql) const {
    auto db = storage::sqlite::Connection::open(path, 5000);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec(sql)) << sql;
  }
  void speaker(std::string_view key, std::string_view extra_columns = "", std::string_view extra_values = "") const {
    run(fmt::format("INSERT INTO overlays (entity_key, overlay_type, value, confidence, source, created_at{}) "
                    "VALUES ('{}', 'speaker', 'Ana', 'high', 'manual', '2025-01-01T00:00:00+00:00'{})",
                    extra_columns, key, extra_values));
  }
};

TEST(Materialization, AMissingStoreIsEmptyAndCreatesNothing) {
  test_support::TempDir dir;
  for (const fs::path& store : {dir / "overlays.db", dir / "missing" / "deeper" / "overlays.db"}) {
    auto set = materialize(store);
    ASSERT_TRUE(set) << set.error().text();
    EXPECT_TRUE(set->by_meeting.empty());
    EXPECT_EQ(set->revision, empty_revision());
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_EQ(empty_confirmation_set().revision, empty_revision());

  RawStore none;
  none.run("INSERT INTO overlays (entity_key, overlay_type, value, confidence, source, created_at) VALUES "
           "('person:ana', 'alias', 'Ana', 'high', 'manual', 'now')");
  auto other_types_only = materialize(none.path);
  ASSERT_TRUE(other_types_only) << other_types_only.error().text();
  EXPECT_EQ(other_types_only->revision, empty_revision());
}

TEST(Materialization, RevisionFollowsEverySpeakerColumnAndNothingElse) {
  RawStore store;
  store.speaker("meeting:/m/a.md#speaker:S1", ", note", ", 'palette confirm'");
  const std::string first = materialize(store.path).value().revision;
  EXPECT_NE(first, empty_revision());
  EXPECT_EQ(materialize(store.path).value().revision, first);

  store.run("INSERT INTO overlays (entity_key, overlay_type, value, confidence, source, created_at) VALUES "
            "('person:ana', 'alias', 'Ana', 'high', 'manual', 'now')");
  EXPECT_EQ(materialize(store.path).value().revision, first);

  std::string previous = first;
  for (const std::string& change : std::initializer_list<std::string>{"UPDATE overlays SET value = 'Bea' WHERE overlay_type = 'speaker'",
                                   "UPDATE overlays SET reversible_to = 'Ana' WHERE overlay_type = 'speaker'",
                                   "UPDATE overlays SET note = NULL WHERE overlay_type = 'speaker'",
                                   "UPDATE overlays SET note = '' WHERE overlay_type = 'speaker'",
                                   "UPDATE overlays SET created_at = 'later' WHERE overlay_type = 'speaker'",
                                   "UPDATE overlays SET source_sha256 = '" + std::string(64, 'a') +
                                       "' WHERE overlay_type = 'speaker'",
                                   std::string("INSERT INTO overlays (entity_key, overlay_type, value, confidence, "
                                               "source, created_at) VALUES ('meeting:/m/b.md#speaker:S1', "
                                               "'speaker', 'Ana', 'high', 'manual', 'now')")}) {
    store.run(change);
    const std::string now = materialize(store.path).value().revision;
    EXPECT_NE(now, previous) << change;
    previous = now;
  }
}

TEST(Materialization, KeysSplitAtTheLastMarkerInStoreOrder) {
  RawStore store;
  for (const char* key : {"meeting:/a#speaker:b#speaker:C", "meeting:/m/x.md#speaker:S2", "meeting:/m/x.md#speaker:S1",
                          "meeting:/m/x.md#speaker: S1 "})
    store.speaker(key);
  auto set = materialize(store.path);
  ASSERT_TRUE(set) << set.error().text();
  ASSERT_EQ(set->by_meeting.size(), 2u);
  ASSERT_EQ(set->by_meeting.at("/a#speaker:b").size(), 1u);
  EXPECT_EQ(set->by_meeting.at("/a#speaker:b")[0].speaker_label, "C");
  const auto& labels = set->by_meeting.at("/m/x.md");
  ASSERT_EQ(labels.size(), 3u);
  EXPECT_EQ(labels[0].speaker_label, " S1 ");
  EXPECT_EQ(labels[1].speaker_label, "S1");
  EXPECT_EQ(labels[2].speaker_label, "S2");
  EXPECT_EQ(labels[1].name, "Ana");
  EXPECT_EQ(labels[1].meeting_path, "/m/x.md");
  EXPECT_EQ(labels[1].source_sha256, std::nullopt);
}

TEST(Materialization, OneBadRowFailsTheWholeRead) {
  const std::string hex63(63, 'a');
  const std::string upper(64, 'A');
  struct Case {
    std::string insert;
    std::string error;
  };
  const auto row = [](std::string key, std::string confidence, std::string source, std::string sha) {
    return fmt::format("INSERT INTO overlays (entity_key, overlay_type, value, confidence, source, created_at, "
                       "source_sha256) VALUES ('{}', 'speaker', 'Ana', '{}', '{}', 'now', {})",
                       key, confidence, source, sha);
  };
  const Case cases[] = {
      {row("meeting:/m.md#speaker:S", "High", "manual", "NULL"),
       "IO error: speaker correction store contains an invalid confirmation"},
      {row("meeting:/m.md#speaker:S", "high", "auto", "NULL"),
       "IO error: speaker correction store contains an invalid confirmation"},
      {row("/m.md#speaker:S", "high", "manual", "NULL"),
       "IO error: speaker correction store contains an invalid entity key"},
      {row("meeting:/m.md", "high", "manual", "NULL"), "IO error: speaker correction store contains an invalid entity key"},
      {row("meeting:#speaker:X", "high", "manual", "NULL"),
       "IO error: speaker correction store contains an empty identity"},
      {row("meeting:/m.md#speaker:", "high", "manual", "NULL"),
       "IO error: speaker correction store contains an empty identity"},
      {row("meeting:/m.md#speaker:S", "high", "manual", "'" + upper + "'"),
       "IO error: speaker correction store contains an invalid source revision"},
      {row("meeting:/m.md#speaker:S", "high", "manual", "'" + hex63 + "'"),
       "IO error: speaker correction store contains an invalid source revision"},
      {row("meeting:/m.md#speaker:S", "high", "manual", "x'37'"),
       "SQLite error: speaker correction store column source_sha256 holds a value that is not text"},
      {"INSERT INTO overlays (entity_key, overlay_type, value, confidence, source, created_at) VALUES "
       "('meeting:/m.md#speaker:S', 'speaker', x'416e61', 'high', 'manual', 'now')",
       "SQLite error: speaker correction store column value holds a value that is not text"},
  };
  for (const Case& c : cases) {
    RawStore store;
    store.speaker("meeting:/good.md#speaker:S");
    store.run(c.insert);
    EXPECT_EQ(failure(materialize(store.path)), c.error) << c.insert;
  }
}

TEST(Materialization, BudgetsHoldAtTheirLimitsAndFailOnePast) {
  constexpr std::string_view over = "IO error: speaker correction store exceeded its materialization budget";
  for (const std::size_t note : {std::size_t{65'536}, std::size_t{65'537}}) {
    RawStore store;
    store.speaker("meeting:/m.md#speaker:S", ", note", fmt::format(", '{}'", std::string(note, 'n')));
    auto set = materialize(store.path);
    if (note == 65'536) {
      ASSERT_TRUE(set) << set.error().text();
      EXPECT_EQ(set->by_meeting.at("/m.md")[0].note->size(), note);
    } else {
      EXPECT_EQ(failure(set), over);
    }
  }

  // The settled scale: 50,000 notes with four confirmed labels each fit well within it.
  // The rows are what is held here, not the time a busy machine takes over them.
  MaterializationBudget unhurried = materialization_budget;
  unhurried.time = std::chrono::seconds(60);
  const auto read_whole = [&](const fs::path& path) {
    return materialize_corrections(path, Clock::now() + unhurried.time, unhurried);
  };
  const std::uint64_t rows = materialization_budget.rows;
  EXPECT_EQ(rows, 262'144u);
  RawStore store;
  store.run(fmt::format(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
      "INSERT INTO overlays (entity_key, overlay_type, value, confidence, source, created_at) "
      "SELECT 'meeting:/m/' || (i / 4) || '.md#speaker:S' || (i % 4), 'speaker', 'A', 'high', 'manual', 't' FROM n",
      rows));
  auto full = read_whole(store.path);
  ASSERT_TRUE(full) << full.error().text();
  std::size_t read = 0;
  for (const auto& [meeting, list] : full->by_meeting) read += list.size();
  EXPECT_EQ(read, rows);
  store.speaker("meeting:/one-more.md#speaker:S");
  EXPECT_EQ(failure(read_whole(store.path)), over);
}

// 128 MiB of column bytes in all: 256 rows whose eight columns hold 64 KiB each reach
// it exactly (the budget passes and the rows are then judged), one byte more does not.
TEST(Materialization, ColumnBytesAreBoundedAsAWhole) {
  RawStore store;
  const std::string big = "printf('%065536d', i)";
  store.run(fmt::format(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 256) "
      "INSERT INTO overlays (entity_key, overlay_type, value, confidence, source, reversible_to, note, created_at, "
      "source_sha256) SELECT {0}, 'speaker', {0}, {0}, {0}, {0}, {0}, {0}, {0} FROM n",
      big));
  EXPECT_EQ(failure(materialize(store.path)), "IO error: speaker correction store contains an invalid confirmation");
  store.run("INSERT INTO overlays (entity_key, overlay_type, value, confidence, source, created_at) VALUES "
            "('k', 'speaker', '', '', '', '')");
  EXPECT_EQ(failure(materialize(store.path)),
            "IO error: speaker correction store exceeded its materialization budget");
}

TEST(Materialization, TheStoreFileItselfIsBounded) {
  RawStore store;
  store.speaker("meeting:/m.md#speaker:S");
  // Grown past 256 MiB without writing it: the size is refused before SQLite opens it.
  ASSERT_EQ(::truncate(store.path.c_str(), static_cast<off_t>(materialization_budget.store_bytes) + 1), 0);
  EXPECT_EQ(failure(materialize(store.path)), "IO error: speaker correction store exceeded its byte budget");
}

TEST(Materialization, DeadlinesNeverWaitForALateCaller) {
  RawStore store;
  store.speaker("meeting:/m.md#speaker:S");
  auto late = materialize_corrections(store.path, Clock::now() - std::chrono::milliseconds(1));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), "IO error: speaker correction store exceeded its materialization deadline");
  EXPECT_EQ(std::get<OverlayError::Io>(late.error().value).error.kind(), IoErrorKind::TimedOut);
  // A generous caller still gets at most five seconds; here plenty.
  EXPECT_TRUE(materialize_corrections(store.path, Clock::time_point::max()));
}

// The store's own time caps a caller that allows more: with the budget's time spent
// the read stops at once however far the caller's deadline lies.
TEST(Materialization, TheBudgetsTimeCapsAGenerousCaller) {
  RawStore store;
  store.speaker("meeting:/m.md#speaker:S");
  MaterializationBudget spent = materialization_budget;
  spent.time = std::chrono::milliseconds(0);
  for (const Clock::time_point generous : {Clock::now() + std::chrono::hours(1), Clock::time_point::max()}) {
    auto capped = materialize_corrections(store.path, generous, spent);
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error().text(), "IO error: speaker correction store exceeded its materialization deadline");
    EXPECT_EQ(std::get<OverlayError::Io>(capped.error().value).error.kind(), IoErrorKind::TimedOut);
  }
}

// A reader changes no byte of the store; it only narrows what others may see.
TEST(Materialization, ReadingTightensPermissionsAndChangesNothingElse) {
  RawStore store;
  store.speaker("meeting:/m.md#speaker:S");
  fs::permissions(store.path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::others_read);
  fs::permissions(store.dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  const std::string before = read_text(store.path);
  ASSERT_TRUE(materialize(store.path));
  EXPECT_EQ(read_text(store.path), before);
  EXPECT_EQ(test_support::mode_of(store.path), 0600u);
  EXPECT_EQ(test_support::mode_of(store.dir.path()), 0700u);
  for (const char* sidecar : {"-journal", "-wal", "-shm"})
    EXPECT_FALSE(fs::exists(store.path.string() + sidecar)) << sidecar;
}

TEST(Materialization, AnOlderTableReadsWithoutRevisions) {
  RawStore store(
      "CREATE TABLE overlays (id INTEGER PRIMARY KEY, entity_key TEXT NOT NULL, overlay_type TEXT NOT NULL, "
      "value TEXT NOT NULL, confidence TEXT NOT NULL, source TEXT NOT NULL, reversible_to TEXT, note TEXT, "
      "created_at TEXT NOT NULL, UNIQUE(entity_key, overlay_type));");
  store.speaker("meeting:/m.md#speaker:S");
  auto set = materialize(store.path);
  ASSERT_TRUE(set) << set.error().text();
  EXPECT_EQ(set->by_meeting.at("/m.md")[0].source_sha256, std::nullopt);
}

TEST(Materialization, ALinkedOrCorruptStoreIsRefusedAndLeftAlone) {
  test_support::TempDir dir;
  fs::create_symlink(dir / "nowhere.db", dir / "overlays.db");
  EXPECT_EQ(failure(materialize(dir / "overlays.db")), "IO error: speaker correction store is not a regular file");
  EXPECT_FALSE(fs::exists(dir / "nowhere.db"));

  RawStore real;
  real.speaker("meeting:/m.md#speaker:S");
  fs::remove(dir / "overlays.db");
  fs::create_symlink(real.path, dir / "overlays.db");
  EXPECT_EQ(failure(materialize(dir / "overlays.db")), "IO error: correction store is not a private regular file");

  fs::remove(dir / "overlays.db");
  const std::string garbage(8192, 'z');
  write_text(dir / "overlays.db", garbage);
  const auto corrupt = materialize(dir / "overlays.db");
  EXPECT_EQ(failure(corrupt), "SQLite error: file is not a database");
  EXPECT_EQ(read_text(dir / "overlays.db"), garbage);
}

// Written through the store, read back bound to the note's content.
struct Written {
  test_support::TempDir dir;
  test_support::ScopedEnv home{"ORVANE_HOME", (dir / "state").string()};
  fs::path store = dir / "state" / "overlays.db";
  fs::path meeting = dir / "standup.md";
  std::string text =
      "---\ntitle: Standup\ntype: meeting\ndate: 2026-01-05T10:00:00+01:00\nspeaker_map:\n"
      "- speaker_label: SPEAKER_00\n  name: Speaker 1\n  confidence: medium\n  source: llm\n---\n\nSPEAKER_00: hello\n";
  Written() { write_text(meeting, text); }
};

// A confirmation stands on its speaker's lines: a hand edit elsewhere, another
// speaker's line included, keeps it; an edit of the speaker's own line sets it aside.
TEST(Materialization, AConfirmationStandsWhileItsSpeakersLinesAreUnchanged) {
  Written w;
  const std::string transcript = "\n## Transcript\n\n[SPEAKER_00 0:05] I'll send the deck\n[SPEAKER_01 0:09] Thanks\n";
  const std::string text = w.text + transcript;
  write_text(w.meeting, text);
  ASSERT_TRUE(write_speaker_confirmation(w.meeting, "SPEAKER_00", "Ana", "Speaker 1", "pellum confirm"));
  auto set = materialize(w.store);
  ASSERT_TRUE(set) << set.error().text();
  struct Case {
    const char* edit;
    std::string text;
    bool stands;
  };
  const Case cases[] = {
      {"unchanged", text, true},
      {"a word of the summary", w.text + "more\n" + transcript, true},
      {"another speaker's line", w.text + "\n## Transcript\n\n[SPEAKER_00 0:05] I'll send the deck\n[SPEAKER_01 0:09] Thank you\n",
       true},
      {"the speaker's own line", w.text + "\n## Transcript\n\n[SPEAKER_00 0:05] I'll send the decks\n[SPEAKER_01 0:09] Thanks\n",
       false},
      {"the speaker's line removed", w.text + "\n## Transcript\n\n[SPEAKER_01 0:09] Thanks\n", false},
  };
  for (const Case& c : cases) {
    const auto digest = storage::policy_fs::sha256_of(c.text).value();
    const auto sorted = set->confirmations_on_source(w.meeting, digest, c.text);
    EXPECT_EQ(sorted.kept.size(), c.stands ? 1u : 0u) << c.edit;
    EXPECT_EQ(sorted.set_aside.size(), c.stands ? 0u : 1u) << c.edit;
  }
  // A later confirmation on edited lines stands on those.
  write_text(w.meeting, cases[3].text);
  ASSERT_TRUE(write_speaker_confirmation(w.meeting, "SPEAKER_00", "Ana", "Ana", "pellum confirm"));
  auto again = materialize(w.store);
  ASSERT_TRUE(again) << again.error().text();
  const std::string later = cases[3].text + "a line of my own\n";
  EXPECT_EQ(again->confirmations_on_source(w.meeting, storage::policy_fs::sha256_of(later).value(), later).kept.size(),
            1u);
  EXPECT_TRUE(again->confirmations_on_source(w.meeting, storage::policy_fs::sha256_of(text).value(), text).kept.empty());
}

TEST(Materialization, ConfirmationsAreBoundToTheNoteContent) {
  Written w;
  ASSERT_TRUE(write_speaker_confirmation(w.meeting, "SPEAKER_00", "Ana", "Speaker 1", "desktop confirm"));
  auto set = materialize(w.store);
  ASSERT_TRUE(set) << set.error().text();
  const auto before = storage::policy_fs::sha256_of(w.text).value();
  ASSERT_EQ(set->confirmations_on_source(w.meeting, before, w.text).kept.size(), 1u);
  EXPECT_EQ(set->confirmations_for_meeting(w.meeting)[0].name, "Ana");

  write_text(w.meeting, w.text + "more\n");
  const auto after = storage::policy_fs::sha256_of(w.text + "more\n").value();
  auto again = materialize(w.store);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->confirmations_on_source(w.meeting, after, w.text + "more\n").kept.empty());
  EXPECT_EQ(again->confirmations_for_meeting(w.meeting).size(), 1u);
  // Through a link the canonical path finds the same list.
  fs::create_symlink(w.meeting, w.dir / "alias.md");
  EXPECT_EQ(again->confirmations_for_meeting(w.dir / "alias.md").size(), 1u);
  auto one = load_speaker_confirmations_for_meeting_at(w.store, w.dir / "alias.md", w.text + "more\n");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), 1u);
  for (const char* sidecar : {"-journal", "-wal", "-shm"})
    EXPECT_FALSE(fs::exists(w.store.string() + sidecar)) << sidecar;
}

// A confirmation belongs to its note, not to the note's file: every way a note comes to
// be read under another name (renamed in its folder as a file manager does, its folder
// moved with the settings following, Pellum's own retitle, its folder copied with the
// original left in place, its whole home restored into another home beside the first or
// on another machine) keeps the names that stand on its lines, through every reader of
// the store, and a name given back gives them back. A copy beside it under the name it
// was confirmed under is told the name is that note's, its speaker's lines edited are
// told the name was set aside, and a note of another date with the same lines gets nothing.
TEST(Materialization, AConfirmationFollowsItsNoteWhateverItsNameBecomes) {
  const std::string transcript = "\n## Transcript\n\n[SPEAKER_00 0:05] I'll send the deck\n[SPEAKER_01 0:09] Thanks\n";
  // Where the note is read now, and the store that is read with it.
  struct Read {
    fs::path note;
    fs::path store;
  };
  struct Way {
    const char* name;
    std::function<Read(const fs::path& note, const fs::path& store)> change;
  };
  const auto copy_tree = [](const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  };
  const Way ways[] = {
      {"renamed in its folder", [](const fs::path& note, const fs::path& store) {
         const fs::path to = note.parent_path() / "Standup (renamed).md";
         fs::rename(note, to);
         return Read{to, store};
       }},
      {"its folder moved", [](const fs::path& note, const fs::path& store) {
         const fs::path folder = note.parent_path().parent_path() / "moved-meetings";
         fs::rename(note.parent_path(), folder);
         return Read{folder / note.filename(), store};
       }},
      {"retitled by Pellum", [](const fs::path& note, const fs::path& store) {
         auto renamed = note::markdown::rename_meeting(note, "Daily standup");
         EXPECT_TRUE(renamed) << (renamed ? "" : renamed.error().text());
         return Read{renamed ? *renamed : note, store};
       }},
      {"its folder copied", [&](const fs::path& note, const fs::path& store) {
         const fs::path folder = note.parent_path().parent_path() / "meetings2";
         copy_tree(note.parent_path(), folder);
         return Read{folder / note.filename(), store};
       }},
      {"its home restored beside the first", [&](const fs::path& note, const fs::path& store) {
         const fs::path home = note.parent_path().parent_path(), restored = home / "restored";
         copy_tree(store.parent_path(), restored / store.parent_path().filename());
         copy_tree(note.parent_path(), restored / "meetings");
         const fs::path state = restored / store.parent_path().filename();
         return Read{restored / "meetings" / note.filename(), state / store.filename()};
       }},
      {"its home restored on another machine", [&](const fs::path& note, const fs::path& store) {
         const fs::path home = note.parent_path().parent_path(), restored = home / "restored";
         copy_tree(store.parent_path(), restored / store.parent_path().filename());
         copy_tree(note.parent_path(), restored / "meetings");
         fs::remove_all(note.parent_path());  // the first home is not there
         const fs::path state = restored / store.parent_path().filename();
         return Read{restored / "meetings" / note.filename(), state / store.filename()};
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    Written w;
    const fs::path meeting = w.dir / "meetings" / "2026-01-05-standup.md";
    fs::create_directories(meeting.parent_path());
    write_text(meeting, w.text + transcript);
    ASSERT_TRUE(write_speaker_confirmation(meeting, "SPEAKER_00", "Ana", "Speaker 1", "pellum confirm"));
    const Read read = way.change(meeting, w.store);
    ASSERT_NE(read.note, meeting);
    const std::string text = read_text(read.note);
    const auto sorted = [&](const fs::path& at, std::string_view bytes) {
      auto set = materialize(read.store);
      EXPECT_TRUE(set) << failure(set);
      if (!set) return speakers::overlays::SourceConfirmations{};
      auto on_source = set->confirmations_on_source(at, storage::policy_fs::sha256_of(bytes).value(), bytes);
      auto loaded = load_speaker_confirmations_for_meeting_at(read.store, at, bytes);
      EXPECT_TRUE(loaded);
      if (loaded) {
        const auto through_loader =
            speakers::overlays::sort_on_source(*loaded, bytes, note::evidence::evidence_hash(bytes));
        EXPECT_EQ(through_loader.kept, on_source.kept);
        EXPECT_EQ(through_loader.set_aside, on_source.set_aside);
      }
      return on_source;
    };
    const auto names = [&](const fs::path& at, std::string_view bytes) {
      std::vector<std::string> out;
      for (const SpeakerConfirmation& c : sorted(at, bytes).kept) out.push_back(c.speaker_label + "=" + c.name);
      return out;
    };
    const auto reasons = [&](const fs::path& at, std::string_view bytes) {
      std::vector<std::string> out;
      for (const SpeakerConfirmation& c : sorted(at, bytes).set_aside)
        out.push_back(speakers::overlays::set_aside_reason(c));
      return out;
    };
    EXPECT_EQ(names(read.note, text), std::vector<std::string>{"SPEAKER_00=Ana"});
    EXPECT_TRUE(reasons(read.note, text).empty());
    // The effective speaker map of the registered reader shows it too.
    {
      const test_support::ScopedEnv home("ORVANE_HOME", read.store.parent_path().string());
      speakers::overlays::register_confirmation_loader(stored_confirmations);
      const auto map = speakers::voice_identity::effective_speaker_map(read.note);
      speakers::overlays::register_confirmation_loader({});
      ASSERT_FALSE(map.empty());
      EXPECT_EQ(map[0].name, "Ana");
    }

    // A copy beside it holds the same lines. Where the note keeps the name it was
    // confirmed under, the name is that note's and the copy is told so; renamed, neither
    // is known by its name any more, and both hold what the name was confirmed on.
    const fs::path copy = read.note.parent_path() / "copy.md";
    fs::copy_file(read.note, copy);
    if (read.note.filename() == meeting.filename()) {
      EXPECT_TRUE(names(copy, text).empty());
      EXPECT_EQ(reasons(copy, text),
                std::vector<std::string>{"SPEAKER_00 was confirmed as Ana on " + read.note.filename().string() +
                                         ", a note beside this one holding the same lines; that name is set aside."});
    } else {
      EXPECT_EQ(names(copy, text), std::vector<std::string>{"SPEAKER_00=Ana"});
    }
    fs::remove(copy);
    // The speaker's own lines edited since: set aside, and said.
    const std::string edited = text.substr(0, text.find("[SPEAKER_00")) + "[SPEAKER_00 0:05] I'll send the slides\n";
    EXPECT_TRUE(names(read.note, edited).empty());
    EXPECT_EQ(reasons(read.note, edited),
              std::vector<std::string>{"SPEAKER_00 was confirmed as Ana on lines that have changed since; that name is "
                                       "set aside."});
    // The same lines in a note of another meeting (another date): nothing at all.
    std::string other = text;
    other.replace(other.find("2026-01-05T10:00:00"), 19, "2026-02-05T10:00:00");
    EXPECT_TRUE(names(read.note, other).empty());
    EXPECT_TRUE(reasons(read.note, other).empty());
    // The name given back finds it by its path again, and the note under the other name
    // is a copy beside it.
    if (std::string_view(way.name) == "renamed in its folder") {
      fs::rename(read.note, meeting);
      EXPECT_EQ(names(meeting, text), std::vector<std::string>{"SPEAKER_00=Ana"});
      EXPECT_TRUE(names(read.note, text).empty());
      EXPECT_EQ(reasons(read.note, text).size(), 1u);
    }
  }
}

// Two notes of one day in one folder share their identity: one's confirmation, whose
// lines the other does not hold, says nothing of the other.
TEST(Materialization, AnotherNoteOfTheSameDayIsNotTold) {
  Written w;
  const fs::path first = w.dir / "2026-01-05-billing.md", second = w.dir / "2026-01-05-onboarding.md";
  write_text(first, w.text + "\n## Transcript\n\n[SPEAKER_00 0:05] About billing\n");
  const std::string other = w.text + "\n## Transcript\n\n[SPEAKER_00 0:05] About onboarding\n";
  write_text(second, other);
  ASSERT_TRUE(write_speaker_confirmation(first, "SPEAKER_00", "Ana", "Speaker 1", "pellum confirm"));
  auto set = materialize(w.store);
  ASSERT_TRUE(set) << failure(set);
  EXPECT_TRUE(set->confirmations_of_note(second, other).empty());
}

// A confirmation an older version stored (no digest of its lines, none of its note)
// stands on its note's exact bytes alone: it follows a note renamed without an edit.
TEST(Materialization, AnOlderConfirmationFollowsItsNoteOnItsBytes) {
  Written w;
  const fs::path gone = w.dir / "gone.md";
  const std::string revision = note::evidence::evidence_hash(w.text);
  RawStore raw;
  raw.speaker(fmt::format("meeting:{}#speaker:SPEAKER_00", gone.string()), ", source_sha256", fmt::format(", '{}'", revision));
  auto set = materialize(raw.path);
  ASSERT_TRUE(set) << failure(set);
  EXPECT_EQ(set->confirmations_of_note(w.meeting, w.text).size(), 1u);
  EXPECT_TRUE(set->confirmations_of_note(w.meeting, w.text + "edited\n").empty());
  write_text(gone, w.text);  // the old name names a note again: it is that note's
  auto again = materialize(raw.path);
  ASSERT_TRUE(again) << failure(again);
  const auto beside = again->confirmations_of_note(w.meeting, w.text);
  ASSERT_EQ(beside.size(), 1u);
  EXPECT_EQ(beside[0].held_beside, "gone.md");
  EXPECT_TRUE(speakers::overlays::sort_on_source(beside, w.text, revision).kept.empty());
  EXPECT_EQ(again->confirmations_of_note(gone, w.text).size(), 1u);
}

// A store as each version of the writer left it (the note's bytes alone; its label's
// lines; the lines and the identity of the date alone; the lines and today's identity) is
// read as it is: each confirmation follows its note into a copy of its folder, with a
// copy beside that one told whose name it is.
TEST(Materialization, EveryStoredFormFollowsACopiedFolder) {
  test_support::TempDir dir;
  const fs::path meeting = dir / "meetings" / "2026-01-05-standup.md";
  const std::string text =
      "---\ntitle: Standup\ntype: meeting\ndate: 2026-01-05T10:00:00+01:00\n---\n\n## Transcript\n\n"
      "[SPEAKER_00 0:05] I'll send the deck\n[SPEAKER_01 0:09] Thanks\n";
  fs::create_directories(meeting.parent_path());
  write_text(meeting, text);
  const std::string revision = note::evidence::evidence_hash(text);
  const std::string lines = speakers::overlays::speaker_lines_digest(text, "SPEAKER_00").value();
  struct Form {
    const char* name;
    std::vector<std::pair<std::string, std::string>> beside;  // overlay type, value
  };
  const Form forms[] = {
      {"the note's bytes alone", {}},
      {"the label's lines", {{"speaker_lines", lines}}},
      {"the lines and the date's identity",
       {{"speaker_lines", lines}, {"speaker_note", speakers::overlays::legacy_note_identity_digest(text).value()}}},
      {"the lines and the note's identity",
       {{"speaker_lines", lines}, {"speaker_note", speakers::overlays::note_identity_digest(text).value()}}},
  };
  fs::copy(meeting.parent_path(), dir / "meetings2", fs::copy_options::recursive);
  const fs::path copied = dir / "meetings2" / meeting.filename();
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    RawStore raw;
    const std::string key = fmt::format("meeting:{}#speaker:SPEAKER_00", fs::canonical(meeting).string());
    raw.speaker(key, ", source_sha256", fmt::format(", '{}'", revision));
    for (const auto& [type, value] : form.beside)
      raw.run(fmt::format("INSERT INTO overlays (entity_key, overlay_type, value, confidence, source, created_at, "
                          "source_sha256) VALUES ('{}', '{}', '{}', 'high', 'manual', "
                          "'2025-01-01T00:00:00+00:00', '{}')",
                          key, type, value, revision));
    auto set = materialize(raw.path);
    ASSERT_TRUE(set) << failure(set);
    const auto on = [&](const fs::path& at) {
      return speakers::overlays::sort_on_source(set->confirmations_of_note(at, text), text, revision);
    };
    const auto in_copy = on(copied);
    ASSERT_EQ(in_copy.kept.size(), 1u);
    EXPECT_EQ(in_copy.kept[0].name, "Ana");
    EXPECT_TRUE(in_copy.set_aside.empty());
    const auto beside = on(dir / "meetings2" / "copy.md");
    EXPECT_TRUE(beside.kept.empty());
    ASSERT_EQ(beside.set_aside.size(), 1u);
    EXPECT_EQ(beside.set_aside[0].held_beside, meeting.filename().string());
  }
}

TEST(Materialization, TheEffectiveSpeakerMapShowsAConfirmation) {
  Written w;
  ASSERT_EQ(speakers::voice_identity::effective_speaker_map(w.meeting, stored_confirmations).size(), 1u);
  EXPECT_EQ(speakers::voice_identity::effective_speaker_map(w.meeting, stored_confirmations)[0].name, "Speaker 1");
  ASSERT_TRUE(write_speaker_confirmation(w.meeting, "SPEAKER_00", "Ana", "Speaker 1", "desktop confirm"));
  speakers::overlays::register_confirmation_loader(stored_confirmations);
  const auto map = speakers::voice_identity::effective_speaker_map(w.meeting);
  speakers::overlays::register_confirmation_loader({});
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map[0].name, "Ana");
  EXPECT_EQ(map[0].source, "manual");
  EXPECT_EQ(map[0].confidence, note::markdown::AttributionConfidence::High);
  // Nothing registered: the note's own names.
  ASSERT_EQ(speakers::voice_identity::effective_speaker_map(w.meeting).size(), 1u);
  EXPECT_EQ(speakers::voice_identity::effective_speaker_map(w.meeting)[0].name, "Speaker 1");
}

}  // namespace overlay_set_test
}  // namespace orvane::graph::overlays
