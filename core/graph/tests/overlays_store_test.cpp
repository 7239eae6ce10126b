// The speaker correction store's writes: what a confirmation must look like, what it
// is bound to, how `reversible_to` is chosen, the owner-only files, the migration of
// an older table, and refusals that change nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "orvane/base/util/files.hpp"
#include "orvane/graph/overlays.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::graph::overlays {
namespace overlays_store_test {

namespace fs = std::filesystem;
using test_support::mode_of;
using test_support::read_text;
using test_support::write_text;

// A temporary per-user home holding one meeting note.
struct Home {
  test_support::TempDir dir;
  test_support::ScopedEnv home{"ORVANE_HOME", (dir / "state").string()};
  fs::path store = dir / "state" / "overlays.db";
  fs::path meeting = dir / "standup.md";
  Home() { write_text(meeting, "# Standup\n\nSPEAKER_00: hello\n"); }

  OverlayResult<SpeakerConfirmation> confirm(std::string_view label, std::string_view name,
                                             std::optional<std::string> previous = std::nullopt) {
    return write_speaker_confirmation(meeting, label, name, previous, std::string("desktop confirm"));
  }
};

std::string failure(const OverlayResult<SpeakerConfirmation>& written) {
  return written ? "written" : written.error().text();
}

std::int64_t count(const fs::path& store, const std::string& sql) {
  auto db = storage::sqlite::Connection::open_read_only(store, 5000);
  if (!db) return -1;
  return db->query_int(sql).value_or(-1);
}

struct StoredRow {
  std::string key;
  std::string value;
  std::optional<std::string> reversible_to;
  std::optional<std::string> source_sha256;
};

std::vector<StoredRow> rows(const fs::path& store) {
  auto db = storage::sqlite::Connection::open_read_only(store, 5000);
  EXPECT_TRUE(db);
  auto q = db->prepare("SELECT entity_key, value, reversible_to, source_sha256 FROM overlays ORDER BY id");
  EXPECT_TRUE(q);
  std::vector<StoredRow> out;
  const auto optional = [&](int c) { return q->is_null(c) ? std::nullopt : std::optional(q->column_text(c)); };
  while (q->step().value_or(false)) out.push_back({q->column_text(0), q->column_text(1), optional(2), optional(3)});
  return out;
}

TEST(OverlaysWrite, FirstWriteMakesAPrivateStoreWithItsSchema) {
  Home home;
  const mode_t old_mask = ::umask(0);
  auto written = home.confirm("SPEAKER_00", "  Ana Lima  ");
  ::umask(old_mask);
  ASSERT_TRUE(written) << written.error().text();

  EXPECT_EQ(mode_of(home.dir / "state"), 0700u);
  EXPECT_EQ(mode_of(home.store), 0600u);
  for (const char* sidecar : {"-journal", "-wal", "-shm"})
    EXPECT_FALSE(fs::exists(home.store.string() + sidecar)) << sidecar;
  EXPECT_EQ(count(home.store, "SELECT count(*) FROM sqlite_master WHERE type = 'table'"), 1);
  EXPECT_EQ(count(home.store, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                              "('idx_overlays_entity_key', 'idx_overlays_type')"),
            2);
  auto db = storage::sqlite::Connection::open_read_only(home.store, 5000);
  ASSERT_TRUE(db);
  auto journal = db->prepare("PRAGMA journal_mode");
  ASSERT_TRUE(journal && journal->step().value_or(false));
  EXPECT_EQ(journal->column_text(0), "delete");

  const std::string canonical = fs::canonical(home.meeting).string();
  EXPECT_EQ(written->meeting_path, canonical);
  EXPECT_EQ(written->speaker_label, "SPEAKER_00");
  EXPECT_EQ(written->name, "Ana Lima");
  EXPECT_EQ(written->note, "desktop confirm");
  EXPECT_EQ(written->source, "manual");
  EXPECT_TRUE(written->created_at.ends_with("+00:00")) << written->created_at;
  EXPECT_EQ(written->source_sha256.value_or("").size(), 64u);
  const auto stored = rows(home.store);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].key, "meeting:" + canonical + "#speaker:SPEAKER_00");
  EXPECT_EQ(stored[0].value, "Ana Lima");
  EXPECT_EQ(stored[0].source_sha256, written->source_sha256);
  EXPECT_EQ(count(home.store, "SELECT count(*) FROM overlays WHERE confidence = 'high' AND source = 'manual' "
                              "AND overlay_type = 'speaker' AND note = 'desktop confirm'"),
            1);
}

TEST(OverlaysWrite, ValidationRefusesBeforeAnythingIsOpened) {
  const std::string a160 = [] {
    std::string s;
    for (int i = 0; i < 160; ++i) s += "é";
    return s;
  }();
  struct Case {
    std::string label;
    std::string name;
    bool accepted;
  };
  const Case cases[] = {
      {"SPEAKER_00", a160, true},
      {a160, "Ana", true},
      {"  SPEAKER_01  ", "Ana", true},  // kept with its spaces
      {"SPEAKER_00", a160 + "é", false},
      {a160 + "é", "Ana", false},
      {"SPEAKER_00", "   ", false},
      {"SPEAKER_00", "", false},
      {"SPEAKER_00", "Ana\nLima", false},
      {"SPEAKER_00", "Ana\u0085Lima", false},
      {"SPEAKER_00", "Ana\x7f", false},
      {"SPEAKER\t00", "Ana", false},
      {"   ", "Ana", false},
      {"", "Ana", false},
      {"SPEAKER_00", "Ana\xff", false},
  };
  for (const Case& c : cases) {
    Home home;
    auto written = home.confirm(c.label, c.name);
    if (c.accepted) {
      EXPECT_TRUE(written) << c.label << " / " << c.name << ": " << failure(written);
      if (written) {
        EXPECT_EQ(written->speaker_label, c.label);
      }
      continue;
    }
    ASSERT_FALSE(written) << c.label << " / " << c.name;
    const auto* io = std::get_if<OverlayError::Io>(&written.error().value);
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->error.kind(), IoErrorKind::InvalidInput);
    EXPECT_EQ(written.error().text(),
              "IO error: Use a speaker label and a name of 1–160 characters without line breaks or control "
              "characters.");
    EXPECT_FALSE(fs::exists(home.dir / "state")) << c.label << " / " << c.name;
  }
}

TEST(OverlaysWrite, ReversibleToFollowsTheConfirmationsOfOneContent) {
  Home home;
  ASSERT_TRUE(home.confirm("SPEAKER_00", "Ana", "Speaker 1"));
  auto second = home.confirm("SPEAKER_00", "Bea", "Ana");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->reversible_to, "Ana");
  // The same name again keeps what it would undo to.
  auto same = home.confirm("SPEAKER_00", "Bea", "Bea");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->reversible_to, "Ana");

  // On other content the caller's previous name counts, and the row is bound anew.
  write_text(home.meeting, "# Standup\n\nSPEAKER_00: hello again\n");
  auto changed = home.confirm("SPEAKER_00", "Cai", "Speaker A");
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->reversible_to, "Speaker A");
  EXPECT_NE(changed->source_sha256, same->source_sha256);
  const auto stored = rows(home.store);
  ASSERT_EQ(stored.size(), 1u);  // one row per key, updated in place
  EXPECT_EQ(stored[0].value, "Cai");
  EXPECT_EQ(stored[0].source_sha256, changed->source_sha256);
  EXPECT_EQ(count(home.store, "SELECT id FROM overlays"), 1);
}

TEST(OverlaysWrite, MeetingSourceMustBeOneRegularFile) {
  Home home;
  fs::create_symlink(home.meeting, home.dir / "link.md");
  auto linked = write_speaker_confirmation(home.dir / "link.md", "SPEAKER_00", "Ana", std::nullopt, std::nullopt);
  EXPECT_EQ(failure(linked), "IO error: speaker correction source is not a regular file");
  auto folder = write_speaker_confirmation(home.dir.path(), "SPEAKER_00", "Ana", std::nullopt, std::nullopt);
  EXPECT_EQ(failure(folder), "IO error: speaker correction source is not a regular file");
  auto missing = write_speaker_confirmation(home.dir / "gone.md", "SPEAKER_00", "Ana", std::nullopt, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(std::get<OverlayError::Io>(missing.error().value).error.kind(), IoErrorKind::NotFound);
  {
    // Over the 16 MiB bound (a sparse file: nothing is written to the disk).
    const base::util::UniqueFd big(::open((home.dir / "big.md").c_str(), O_WRONLY | O_CREAT, 0600));
    ASSERT_EQ(::ftruncate(big.get(), (16 << 20) + 1), 0);
  }
  auto big = write_speaker_confirmation(home.dir / "big.md", "SPEAKER_00", "Ana", std::nullopt, std::nullopt);
  EXPECT_EQ(failure(big), "IO error: capability-bound text exceeded its byte budget");
  EXPECT_FALSE(fs::exists(home.store));
}

// The note replaced or grown while it is read: no confirmation is bound to bytes that
// are not the file's, and nothing is written.
TEST(OverlaysWrite, ANoteThatChangesWhileBoundIsRefused) {
  struct Case {
    bool replace;  // another file renamed over the note, else the note itself grown
    std::string error;
  };
  const Case cases[] = {
      {true, "IO error: speaker correction source changed while binding"},
      {false, "IO error: capability-bound text changed while it was read"},
  };
  for (const Case& c : cases) {
    Home home;
    storage::policy_fs::seam::ScopedHook hook([&](std::string_view point) {
      if (point != "read_text.between_passes") return;
      if (!c.replace) {
        std::ofstream(home.meeting, std::ios::app) << "late line\n";
        return;
      }
      write_text(home.dir / "other.md", "# Other\n");
      fs::rename(home.dir / "other.md", home.meeting);
    });
    EXPECT_EQ(failure(home.confirm("SPEAKER_00", "Ana")), c.error);
    EXPECT_FALSE(fs::exists(home.store));
  }
}

TEST(OverlaysWrite, AnOlderTableGainsTheRevisionColumn) {
  Home home;
  fs::create_directories(home.store.parent_path());
  {
    auto db = storage::sqlite::Connection::open(home.store, 5000);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec(
        "CREATE TABLE overlays (id INTEGER PRIMARY KEY, entity_key TEXT NOT NULL, overlay_type TEXT NOT NULL, "
        "value TEXT NOT NULL, confidence TEXT NOT NULL, source TEXT NOT NULL, reversible_to TEXT, note TEXT, "
        "created_at TEXT NOT NULL, UNIQUE(entity_key, overlay_type)); "
        "INSERT INTO overlays (entity_key, overlay_type, value, confidence, source, created_at) VALUES "
        "('meeting:/old.md#speaker:A', 'speaker', 'Old', 'high', 'manual', '2024-01-01T00:00:00+00:00')"));
  }
  auto written = home.confirm("SPEAKER_00", "Ana");
  ASSERT_TRUE(written) << written.error().text();
  const auto stored = rows(home.store);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].source_sha256, std::nullopt);
  EXPECT_EQ(stored[1].source_sha256, written->source_sha256);
}

TEST(OverlaysWrite, AStoreThatIsALinkOrCorruptIsRefusedAndKept) {
  Home home;
  fs::create_directories(home.store.parent_path());
  write_text(home.dir / "elsewhere.db", "");
  fs::create_symlink(home.dir / "elsewhere.db", home.store);
  EXPECT_EQ(failure(home.confirm("SPEAKER_00", "Ana")), "IO error: correction store is not a private regular file");
  EXPECT_EQ(read_text(home.dir / "elsewhere.db"), "");

  fs::remove(home.store);
  const std::string garbage(4096, 'x');
  write_text(home.store, garbage);
  const auto corrupt = home.confirm("SPEAKER_00", "Ana");
  ASSERT_FALSE(corrupt);
  EXPECT_TRUE(std::holds_alternative<OverlayError::Sqlite>(corrupt.error().value)) << corrupt.error().text();
  EXPECT_EQ(corrupt.error().text(), "SQLite error: file is not a database");
  EXPECT_EQ(read_text(home.store), garbage);  // never recreated over

  // The store's folder itself a link: refused before anything is made there.
  test_support::TempDir other;
  test_support::ScopedEnv linked_home("ORVANE_HOME", (other / "linked").string());
  fs::create_directory(other / "real");
  fs::create_directory_symlink(other / "real", other / "linked");
  EXPECT_EQ(failure(home.confirm("SPEAKER_00", "Ana")), "IO error: correction store parent is not a private directory");
  EXPECT_TRUE(fs::is_empty(other / "real"));
}

// Each write takes the write lock first and waits out the others: none is lost.
TEST(OverlaysWrite, ConcurrentWritersAllLand) {
  Home home;
  ASSERT_TRUE(home.confirm("SPEAKER_00", "Ana"));  // the store exists before the race
  std::vector<std::string> failures(8);
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i)
    writers.emplace_back([&, i] {
      auto written = home.confirm("SPEAKER_" + std::to_string(10 + i), "Person " + std::to_string(i));
      if (!written) failures[static_cast<std::size_t>(i)] = written.error().text();
    });
  for (auto& writer : writers) writer.join();
  for (const auto& failed : failures) EXPECT_EQ(failed, "");
  EXPECT_EQ(count(home.store, "SELECT count(*) FROM overlays"), 9);
}

TEST(OverlaysFiles, PrivateHelpers) {
  test_support::TempDir dir;
  // Folders made 0700 from the start, ancestors too, whatever the umask allows.
  const mode_t old_mask = ::umask(0);
  ASSERT_TRUE(ensure_private_dir(dir / "a" / "b"));
  ASSERT_TRUE(ensure_private_file(dir / "a" / "b" / "f"));
  ::umask(old_mask);
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_EQ(mode_of(dir / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(dir / "a" / "b" / "f"), 0600u);
  // An existing one is narrowed.
  fs::permissions(dir / "a" / "b" / "f", fs::perms::owner_all | fs::perms::group_read);
  ASSERT_TRUE(ensure_private_file(dir / "a" / "b" / "f"));
  EXPECT_EQ(mode_of(dir / "a" / "b" / "f"), 0600u);

  fs::create_symlink(dir / "nowhere", dir / "dangling");
  EXPECT_FALSE(ensure_private_file(dir / "dangling"));
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  write_text(dir / "plain", "x");
  const auto not_dir = ensure_private_dir(dir / "plain");
  ASSERT_FALSE(not_dir);

  const base::util::UniqueFd fd(::open((dir / "plain").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_GE(fd.get(), 0);
  EXPECT_TRUE(secure_private_file_handle(fd.get()));
  fs::create_hard_link(dir / "plain", dir / "second");
  const auto linked = secure_private_file_handle(fd.get());
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().text(), "private file handle is not an owner-only single-link regular file");
  EXPECT_EQ(mode_of(dir / "plain"), 0600u);

  EXPECT_EQ(resolve_store_path("overlays.db").error().text(), "correction store has no parent");
  EXPECT_EQ(resolve_store_path(dir / "a" / "..").error().text(), "correction store has no filename");
}

}  // namespace overlays_store_test
}  // namespace orvane::graph::overlays
