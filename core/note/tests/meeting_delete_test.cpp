#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <filesystem>
#include <functional>
#include <set>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include "orvane/base/fmt_extern.hpp"

#include "meeting_delete/steps.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/note/meeting_delete/delete.hpp"
#include "orvane/note/meeting_mutation.hpp"
#include "orvane/storage/policy_fs.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/forked.hpp"
#include "orvane/test_support/kill_at.hpp"

namespace orvane::note::meeting_delete {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::write_text;

constexpr std::string_view changed_text = "deletion artifact changed; retained for recovery";
constexpr std::string_view lock_text = "file changed on disk between staging and swap; rewrite aborted";

std::string sha256_hex(std::string_view bytes) {
  return fmt::format("{:02x}", fmt::join(*storage::policy_fs::sha256_of(bytes), ""));
}

// The text of a failure, or "ok".
std::string outcome(const std::expected<void, DeleteError>& result) { return result ? "ok" : result.error().text(); }

// A meeting folder with one note, its five audio artifacts and a bystander.
class MeetingDeleteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(folder);
    for (const auto& [name, content] : contents) write_text(folder / name, content);
    write_text(folder / "bystander.md", "another meeting\n");
    auto located = meeting_mutation::mutation_location(note);
    ASSERT_TRUE(located);
    location = *located;
  }

  fs::path live(std::size_t i) const { return folder / contents[i].first; }
  fs::path staged(std::size_t i) const { return staged_artifact_path(location, i); }
  fs::path marker() const { return retired_marker_path(location.delete_journal); }
  std::optional<Journal> journal_on_disk() const {
    auto journal = read_journal(location.delete_journal);
    return journal ? std::optional(*journal) : std::nullopt;
  }

  // Everything deleted: no live or staged name, no journal, the marker, bystander kept.
  void expect_all_gone() const {
    for (std::size_t i = 0; i < contents.size(); ++i) {
      EXPECT_FALSE(base::util::exists_no_follow(live(i))) << live(i);
      EXPECT_FALSE(base::util::exists_no_follow(staged(i))) << staged(i);
    }
    EXPECT_FALSE(base::util::exists_no_follow(location.delete_journal));
    EXPECT_TRUE(base::util::exists_no_follow(marker()));
    EXPECT_EQ(read_text(folder / "bystander.md"), "another meeting\n");
  }

  // Nothing deleted: every file back under its live name with its content.
  void expect_all_live() const {
    for (std::size_t i = 0; i < contents.size(); ++i) {
      EXPECT_EQ(read_text(live(i)), contents[i].second) << live(i);
      EXPECT_FALSE(base::util::exists_no_follow(staged(i))) << staged(i);
    }
    EXPECT_FALSE(base::util::exists_no_follow(location.delete_journal));
    EXPECT_FALSE(base::util::exists_no_follow(marker()));
  }

  test_support::TempDir tmp;
  test_support::ScopedEnv data{"ORVANE_DATA_DIR", (tmp / "data").string()};
  test_support::ScopedEnv home{"HOME", tmp.path().string()};
  fs::path folder = fs::canonical(tmp.path()) / "meetings";
  fs::path note = folder / "2025-03-04 standup.md";
  // Journal order: the note, its audio, then (where a test adds them) its backups.
  std::vector<std::pair<std::string, std::string>> contents{
      {"2025-03-04 standup.md", "---\ntitle: Standup\n---\n\nbody\n"},
      {"2025-03-04 standup.wav", "RIFF mixed"},
      {"2025-03-04 standup.voice.wav", "RIFF voice"},
      {"2025-03-04 standup.system.wav", "RIFF system"},
      {"2025-03-04 standup.mov", "moov"},
      {".2025-03-04 standup.embeddings", "[0.1, 0.2]"},
  };
  meeting_mutation::MutationLocation location;
};

TEST_F(MeetingDeleteTest, DeletesTheNoteAndEveryAudioArtifact) {
  ASSERT_EQ(outcome(delete_meeting(note, true)), "ok");
  expect_all_gone();
  EXPECT_EQ(fs::file_size(marker()), 0u);
  // No staged journal, nor the uncommitted one the commit superseded, is left behind.
  std::set<std::string> private_names;
  for (const auto& entry : fs::directory_iterator(marker().parent_path()))
    private_names.insert(entry.path().filename());
  EXPECT_EQ(private_names, (std::set<std::string>{meeting_mutation::lease_name(location.key), marker().filename()}));
  // Deleting it again finds nothing to bind.
  EXPECT_EQ(outcome(delete_meeting(note, true)), "No such file or directory (os error 2)");
}

TEST_F(MeetingDeleteTest, WithoutAudioOnlyTheNoteGoes) {
  ASSERT_EQ(outcome(delete_meeting(note, false)), "ok");
  EXPECT_FALSE(base::util::exists_no_follow(note));
  for (std::size_t i = 1; i < contents.size(); ++i) EXPECT_EQ(read_text(live(i)), contents[i].second);
  EXPECT_TRUE(base::util::exists_no_follow(marker()));
}

// A caller's request: only the audio it names goes, the note must hold what the caller
// checked, the caller's step runs once the deletion is committed (the note then under
// its staged name), and a request only to resume starts nothing.
TEST_F(MeetingDeleteTest, ARequestDeletesWhatTheCallerChecked) {
  const std::string digest = sha256_hex(contents[0].second);
  {
    auto refused = delete_meeting(DeleteRequest{.path = note, .with_audio = true, .note_digest = sha256_hex("other")});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "meeting changed after authorization");
    expect_all_live();
  }
  {
    auto untouched = delete_meeting(DeleteRequest{.path = note, .with_audio = true, .resume_only = true});
    ASSERT_TRUE(untouched) << untouched.error().text();
    EXPECT_TRUE(untouched->empty());
    expect_all_live();
  }
  int calls = 0;
  auto removed = delete_meeting(DeleteRequest{.path = note,
                                              .with_audio = true,
                                              .audio = std::vector<fs::path>{live(1), live(4)},
                                              .note_digest = digest,
                                              .on_committed = [&] {
                                                ++calls;
                                                EXPECT_FALSE(base::util::exists_no_follow(note));
                                                EXPECT_EQ(read_text(staged(0)), contents[0].second);
                                              }});
  ASSERT_TRUE(removed) << removed.error().text();
  EXPECT_EQ(*removed, (std::vector<fs::path>{note, live(1), live(4)}));
  EXPECT_EQ(calls, 1);
  for (std::size_t i : {0, 1, 4}) EXPECT_FALSE(base::util::exists_no_follow(live(i))) << live(i);
  for (std::size_t i : {2, 3, 5}) EXPECT_EQ(read_text(live(i)), contents[i].second);
}

TEST_F(MeetingDeleteTest, TheJournalNamesEachSelectedFileWithItsDigest) {
  fs::remove(live(2));  // a recording without its voice stem
  std::string seen;
  mode_t mode = 0;
  seam::ScopedHook hook([&](std::string_view point) {
    if (point != "journal.written") return;
    seen = read_text(location.delete_journal);
    struct stat st{};
    ::stat(location.delete_journal.c_str(), &st);
    mode = st.st_mode & 0777;
  });
  ASSERT_EQ(outcome(delete_meeting(note, true)), "ok");

  std::string artifacts;
  for (std::size_t i : {0, 1, 3, 4, 5})
    artifacts += fmt::format(R"({}{{"name":"{}","digest":"{}"}})", artifacts.empty() ? "" : ",", contents[i].first,
                             sha256_hex(contents[i].second));
  EXPECT_EQ(seen, fmt::format(R"({{"version":1,"path":"{}","with_audio":true,"committed":false,"artifacts":[{}]}})",
                              note.string(), artifacts));
  EXPECT_EQ(mode, 0600u);
}

TEST_F(MeetingDeleteTest, NoteWithoutAudioAsksForAudioAndJournalsOnlyTheNote) {
  for (std::size_t i = 1; i < contents.size(); ++i) fs::remove(live(i));
  std::size_t journaled = 0;
  seam::ScopedHook hook([&](std::string_view point) {
    if (point == "journal.written") journaled = read_journal(location.delete_journal)->artifacts.size();
  });
  ASSERT_EQ(outcome(delete_meeting(note, true)), "ok");
  EXPECT_EQ(journaled, 1u);
  EXPECT_FALSE(base::util::exists_no_follow(note));
}

// A re-summarize backup is a full copy of the note's text: it goes with the note, audio
// or not; another note's backups, look-alike names and a link named like a backup stay.
TEST_F(MeetingDeleteTest, TheNotesBackupsGoWithItAndNothingThatOnlyLooksLikeOne) {
  const std::string prefix = ".2025-03-04 standup.md.pre-resummarize.";
  const std::vector<std::string> backups{prefix + "300.bak", prefix + "20.bak", prefix + "1.bak"};
  for (const std::string& name : backups) write_text(folder / name, "old text of " + name);
  write_text(tmp / "outside", "outside\n");
  const std::vector<std::string> bystanders{".bystander.md.pre-resummarize.5.bak",
                                            ".2025-03-04 standup.md2.pre-resummarize.5.bak",
                                            prefix + "5x.bak",
                                            prefix + ".bak",
                                            prefix + "5.bak.tmp"};
  for (const std::string& name : bystanders) write_text(folder / name, "keep");
  fs::create_symlink(tmp / "outside", folder / (prefix + "7.bak"));

  for (bool with_audio : {false, true}) {
    SCOPED_TRACE(with_audio ? "with audio" : "without audio");
    for (const std::string& name : backups) write_text(folder / name, "old text of " + name);
    write_text(note, contents[0].second);
    auto removed = delete_meeting(DeleteRequest{.path = note, .with_audio = with_audio});
    ASSERT_TRUE(removed) << removed.error().text();
    std::vector<fs::path> expected{note};
    if (with_audio)
      for (std::size_t i = 1; i < contents.size(); ++i) expected.push_back(live(i));
    for (const std::string& name : backups) expected.push_back(folder / name);  // newest first
    EXPECT_EQ(*removed, expected);
    for (const std::string& name : backups) EXPECT_FALSE(base::util::exists_no_follow(folder / name)) << name;
    for (const std::string& name : bystanders) EXPECT_EQ(read_text(folder / name), "keep") << name;
    EXPECT_TRUE(fs::is_symlink(folder / (prefix + "7.bak")));
    EXPECT_EQ(read_text(tmp / "outside"), "outside\n");
    EXPECT_EQ(base::util::exists_no_follow(live(1)), !with_audio);
  }
}

TEST_F(MeetingDeleteTest, AnAudioWriterHoldingItsFileStopsTheDeletion) {
  const int writer = ::open(live(3).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::flock(writer, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(outcome(delete_meeting(note, true)), "An audio writer still owns this recording.");
  ::close(writer);
  expect_all_live();
}

// A file written after it was selected is never removed: the files already moved
// come back and the caller hears why.
TEST_F(MeetingDeleteTest, AFileChangedAfterSelectionIsKeptAndTheRestComesBack) {
  for (std::size_t changed : {0u, 2u, 5u}) {
    SCOPED_TRACE(contents[changed].first);
    seam::ScopedHook hook([&](std::string_view point) {
      if (point == "journal.written") write_text(live(changed), contents[changed].second + " and more");
    });
    EXPECT_EQ(outcome(delete_meeting(note, true)), changed_text);
    for (std::size_t i = 0; i < contents.size(); ++i) {
      EXPECT_EQ(read_text(live(i)), contents[i].second + (i == changed ? " and more" : ""));
      EXPECT_FALSE(base::util::exists_no_follow(staged(i)));
    }
    EXPECT_FALSE(base::util::exists_no_follow(location.delete_journal));
    EXPECT_FALSE(base::util::exists_no_follow(marker()));
    write_text(live(changed), contents[changed].second);
  }
}

TEST_F(MeetingDeleteTest, LinksAndOddFilesInPlaceOfASelectedFileAreRefused) {
  const fs::path elsewhere = tmp / "elsewhere.wav";
  write_text(elsewhere, "not this meeting's");
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string want;
  };
  const std::vector<Case> cases{
      {"note is a link",
       [&] {
         fs::rename(note, tmp / "real.md");
         fs::create_symlink(tmp / "real.md", note);
       },
       "I/O error: meeting mutation refuses a symlink target"},
      {"recording is a link",
       [&] {
         fs::remove(live(1));
         fs::create_symlink(elsewhere, live(1));
       },
       "recovery source is not a no-follow regular file"},
      {"stem has a second link", [&] { fs::create_hard_link(live(2), tmp / "twin.wav"); },
       "recovery source changed or has multiple links"},
      {"call recording is a folder",
       [&] {
         fs::remove(live(4));
         fs::create_directory(live(4));
       },
       "recovery source is not a no-follow regular file"},
  };
  // The names in the meeting folder, the lock's own folder aside.
  const auto names = [&] {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().filename() != ".pellum-mutations") out.insert(entry.path().filename());
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const auto before = names();
    EXPECT_EQ(outcome(delete_meeting(note, true)), c.want);
    EXPECT_EQ(names(), before) << "nothing moved";
    EXPECT_FALSE(base::util::exists_no_follow(location.delete_journal));
    EXPECT_EQ(read_text(elsewhere), "not this meeting's");
    // Put the fixture back for the next case.
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
    fs::remove(tmp / "twin.wav");
    fs::remove(tmp / "real.md");
    for (const auto& [name, content] : contents) write_text(folder / name, content);
  }
}

TEST_F(MeetingDeleteTest, ASecondDeletionWhileTheLockIsHeldRefuses) {
  {
    auto held = note::MeetingMutation::lock(note, false);
    ASSERT_TRUE(held);
    EXPECT_EQ(outcome(delete_meeting(note, true)), lock_text);
  }
  test_support::Signal locked, release;
  test_support::ForkedChild holder([&] {
    auto held = note::MeetingMutation::lock(note, false);
    if (!held) return 1;
    locked.raise();
    release.wait();
    return 0;
  });
  ASSERT_TRUE(locked.wait());
  EXPECT_EQ(outcome(delete_meeting(note, true)), lock_text);
  release.raise();
  EXPECT_EQ(holder.wait(), 0);
  expect_all_live();
  EXPECT_EQ(outcome(delete_meeting(note, true)), "ok");
}

TEST_F(MeetingDeleteTest, AFileMadeUnderALiveNameWhileACommittedDeletionWaitedIsNotOverwritten) {
  // The first attempt stops right after its commit, in a child that dies there.
  test_support::ForkedChild child([&] {
    seam::ScopedHook hook([](std::string_view point) {
      if (point == "finish.retired") ::_exit(77);
    });
    return delete_meeting(note, true) ? 1 : 2;
  });
  ASSERT_EQ(child.wait(), 77);
  write_text(live(1), "a new recording");

  // Through a link to the folder: the report names the note as the caller did.
  fs::create_directory_symlink(folder, tmp / "linked");
  const fs::path passed = tmp / "linked" / note.filename();
  auto result = delete_meeting(passed, true);
  ASSERT_FALSE(result);
  const DeleteRecovery* report = result.error().report();
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->detail, "a retired artifact path is occupied; nothing was overwritten");
  EXPECT_EQ(report->disposition, "retired");
  EXPECT_EQ(report->path, passed.string());
  EXPECT_EQ(read_text(live(1)), "a new recording");
  EXPECT_EQ(read_text(staged(1)), contents[1].second) << "the staged copy stays";
  EXPECT_FALSE(base::util::exists_no_follow(staged(0))) << "the note's copy, before it, was removed";
  EXPECT_TRUE(journal_on_disk()->committed);

  fs::remove(live(1));
  ASSERT_EQ(outcome(delete_meeting(note, true)), "ok");
  expect_all_gone();
}

TEST_F(MeetingDeleteTest, ARollbackThatCannotRestoreAFileEndsInAReport) {
  test_support::ForkedChild child([&] {
    seam::ScopedHook hook([](std::string_view point) {
      if (point == "retire.moved.2") ::_exit(77);
    });
    return delete_meeting(note, true) ? 1 : 2;
  });
  ASSERT_EQ(child.wait(), 77);
  write_text(live(1), "someone else's recording");

  auto result = delete_meeting(note, true);
  ASSERT_FALSE(result);
  const DeleteRecovery* report = result.error().report();
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->disposition, "recovery_required");
  EXPECT_EQ(report->detail, "File exists (os error 17)");
  EXPECT_EQ(read_text(live(1)), "someone else's recording");
  EXPECT_EQ(read_text(staged(1)), contents[1].second);
  EXPECT_EQ(read_text(live(2)), contents[2].second) << "the later artifact was already restored";
  EXPECT_FALSE(journal_on_disk()->committed);
  EXPECT_EQ(report->recoverable, (std::vector<RecoverableArtifact>{{live(0), staged(0)}, {live(1), staged(1)}}));
}

// A staged copy changed while a deletion waited is neither removed by the completion
// nor put back by the rollback: every later attempt stops with a report, and the copy
// keeps the bytes it holds now for whoever recovers it.
TEST_F(MeetingDeleteTest, AStagedCopyChangedBeforeTheResumeIsNeitherRemovedNorRestored) {
  enum Where { gone, at_live, at_staged };
  struct Case {
    std::string kill;  // where the first attempt dies
    std::string disposition;
    std::vector<Where> after;  // where each artifact is once the resume stopped
  };
  const std::vector<Case> cases{
      // Committed: the note's copy is removed, then the changed recording stops the rest.
      {"finish.retired", "retired", {gone, at_staged, at_staged, at_staged, at_staged, at_staged}},
      // Not committed: the rollback, last first, restores the stems and stops at the recording.
      {"retire.moved.2", "recovery_required", {at_staged, at_staged, at_live, at_live, at_live, at_live}},
  };
  const std::size_t changed = 1;
  const std::string tampered = "RIFF MIXED";  // the recording's size, other bytes
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kill);
    test_support::ForkedChild child([&] {
      seam::ScopedHook hook([&](std::string_view point) {
        if (point == c.kill) ::_exit(77);
      });
      return delete_meeting(note, true) ? 1 : 2;
    });
    ASSERT_EQ(child.wait(), 77);
    const std::optional<Journal> pending = journal_on_disk();
    ASSERT_TRUE(pending);
    write_text(staged(changed), tampered);

    std::vector<RecoverableArtifact> recoverable;
    for (std::size_t i = 0; i < contents.size(); ++i)
      if (c.after[i] == at_staged) recoverable.push_back({live(i), staged(i)});
    for (int attempt = 1; attempt <= 2; ++attempt) {
      SCOPED_TRACE(attempt);
      auto result = delete_meeting(note, true);
      ASSERT_FALSE(result);
      const DeleteRecovery* report = result.error().report();
      ASSERT_NE(report, nullptr);
      EXPECT_EQ(report->detail, changed_text);
      EXPECT_EQ(report->disposition, c.disposition);
      EXPECT_EQ(report->recoverable, recoverable);
      for (std::size_t i = 0; i < contents.size(); ++i) {
        const std::string& want = i == changed ? tampered : contents[i].second;
        EXPECT_EQ(base::util::exists_no_follow(live(i)), c.after[i] == at_live) << live(i);
        EXPECT_EQ(base::util::exists_no_follow(staged(i)), c.after[i] == at_staged) << staged(i);
        if (c.after[i] == at_live) {
          EXPECT_EQ(read_text(live(i)), want);
        }
        if (c.after[i] == at_staged) {
          EXPECT_EQ(read_text(staged(i)), want);
        }
      }
      EXPECT_EQ(journal_on_disk(), pending) << "the journal stays for the recovery";
    }
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
    for (const auto& [name, content] : contents) write_text(folder / name, content);
    write_text(folder / "bystander.md", "another meeting\n");
  }
}

TEST_F(MeetingDeleteTest, AFailedMoveWhoseRollbackAlsoFailsReportsBoth) {
  seam::ScopedHook hook([&](std::string_view point) {
    if (point != "retire.moved.1") return;
    write_text(live(3), "a longer system stem");  // the move stops at 3
    write_text(live(0), "a new note");            // and the note cannot come back
  });
  auto result = delete_meeting(note, true);
  ASSERT_FALSE(result);
  const DeleteRecovery* report = result.error().report();
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->detail, std::string(changed_text) + "; rollback: File exists (os error 17)");
  EXPECT_EQ(report->recoverable, (std::vector<RecoverableArtifact>{{live(0), staged(0)}}));
  EXPECT_EQ(read_text(staged(0)), contents[0].second);
  EXPECT_EQ(read_text(live(0)), "a new note");
  EXPECT_EQ(read_text(live(1)), contents[1].second) << "restored before the rollback stopped";
  EXPECT_EQ(read_text(live(3)), "a longer system stem");
}

// The meeting folder is replaced by a copy right after a journal rename, so the folder
// flush that should follow fails. The journal is visible by then: the disk decides.
TEST_F(MeetingDeleteTest, AJournalWriteThatFailsAfterItsRenameEndsInAReport) {
  const fs::path original = tmp / "meetings-original";
  for (int write : {1, 2}) {
    SCOPED_TRACE(write == 1 ? "first journal" : "commit");
    int seen = 0;
    seam::ScopedHook hook([&](std::string_view point) {
      if (point != "write_journal.after_rename" || ++seen != write) return;
      fs::rename(folder, original);
      fs::copy(original, folder, fs::copy_options::recursive);
    });
    auto result = delete_meeting(note, true);
    ASSERT_FALSE(result);
    const DeleteRecovery* report = result.error().report();
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->detail, "recovery directory ancestor moved or was replaced; no cleanup was attempted");
    EXPECT_EQ(report->disposition, write == 1 ? "recovery_required" : "retired");
    // Nothing was removed or moved back in the folder the deletion held.
    for (std::size_t i = 0; i < contents.size(); ++i) {
      const fs::path name = write == 1 ? live(i).filename() : staged(i).filename();
      EXPECT_EQ(read_text(original / name), contents[i].second) << name;
    }
    fs::remove_all(folder);
    fs::remove_all(original);
    fs::create_directory(folder);
    for (const auto& [name, content] : contents) write_text(folder / name, content);
  }
}

// ---- A kill at each step ---------------------------------------------------------

using Kill = test_support::KillPoint;

struct KillCase {
  std::vector<Kill> kills;  // one per attempt, each in a child that dies there
  bool backups = false;     // the note has two re-summarize backups, journaled 6 and 7
};

std::string describe(const KillCase& c) {
  std::string out;
  for (const Kill& k : c.kills) out += fmt::format("{}{}#{}", out.empty() ? "" : " then ", k.point, k.occurrence);
  return c.backups ? out + " with backups" : out;
}

void PrintTo(const KillCase& c, std::ostream* os) { *os << describe(c); }

class MeetingDeleteKillTest : public MeetingDeleteTest, public ::testing::WithParamInterface<KillCase> {
 protected:
  void SetUp() override {
    if (GetParam().backups)
      for (std::string_view stamp : {"200", "100"})
        contents.emplace_back(fmt::format(".2025-03-04 standup.md.pre-resummarize.{}.bak", stamp),
                              fmt::format("the note before re-summarize {}", stamp));
    MeetingDeleteTest::SetUp();
  }

  // Runs a deletion in a child that dies at the kill point; true when it died there.
  bool attempt_dying_at(const Kill& kill) {
    return test_support::dies_at<seam>(kill, [&] { return delete_meeting(note, true) ? 1 : 2; });
  }

  // Between attempts no content is lost or half moved: before the retired marker each
  // file sits under exactly one of its names with its content; after it, none is
  // under its live name and a staged copy still holds its content.
  void expect_nothing_lost() const {
    const bool retired = base::util::exists_no_follow(marker());
    for (std::size_t i = 0; i < contents.size(); ++i) {
      const bool at_live = base::util::exists_no_follow(live(i));
      const bool at_staged = base::util::exists_no_follow(staged(i));
      if (retired) {
        EXPECT_FALSE(at_live) << live(i);
      } else {
        EXPECT_NE(at_live, at_staged) << contents[i].first;
      }
      if (at_live) {
        EXPECT_EQ(read_text(live(i)), contents[i].second);
      }
      if (at_staged) {
        EXPECT_EQ(read_text(staged(i)), contents[i].second);
      }
    }
  }
};

TEST_P(MeetingDeleteKillTest, TheNextDeletionFinishesOrRollsBack) {
  for (const Kill& kill : GetParam().kills) {
    ASSERT_TRUE(attempt_dying_at(kill)) << kill.point << " was not reached";
    expect_nothing_lost();
  }

  // A committed journal is finished; an uncommitted one is rolled back first, and at
  // that moment every file is back under its live name.
  const std::optional<Journal> pending = journal_on_disk();
  std::vector<std::string> reached;
  seam::ScopedHook hook([&](std::string_view point) {
    reached.emplace_back(point);
    if (point == "roll_back.done") expect_all_live();
  });
  ASSERT_EQ(outcome(delete_meeting(note, true)), "ok");
  const bool rolled_back = std::ranges::find(reached, "roll_back.done") != reached.end();
  EXPECT_EQ(rolled_back, pending && !pending->committed);
  if (pending && pending->committed) {
    EXPECT_TRUE(std::ranges::find(reached, "journal.written") == reached.end()) << "finished, not started again";
  }
  expect_all_gone();
}

INSTANTIATE_TEST_SUITE_P(
    KillPoints, MeetingDeleteKillTest,
    ::testing::Values(
        // Before and while the first journal is written.
        KillCase{{{"write_journal.before_rename"}}}, KillCase{{{"write_journal.after_rename"}}},
        KillCase{{{"journal.written"}}},
        // Each staged move.
        KillCase{{{"retire.moved.0"}}}, KillCase{{{"retire.moved.2"}}}, KillCase{{{"retire.moved.5"}}},
        // The commit write: its temporary file, then its rename.
        KillCase{{{"write_journal.before_rename", 2}}}, KillCase{{{"write_journal.after_rename", 2}}},
        // Completion: after the marker, after removals, before the journal goes.
        KillCase{{{"finish.retired"}}}, KillCase{{{"finish.removed.0"}}}, KillCase{{{"finish.removed.3"}}},
        KillCase{{{"finish.removed.5"}}},
        // A second death while recovering from the first.
        KillCase{{{"retire.moved.3"}, {"roll_back.restored.2"}}},
        KillCase{{{"retire.moved.5"}, {"roll_back.done"}}},
        KillCase{{{"retire.moved.5"}, {"resume.rolled_back"}}},
        KillCase{{{"retire.moved.4"}, {"retire.moved.1"}}},
        KillCase{{{"finish.removed.1"}, {"finish.removed.3"}}},
        KillCase{{{"write_journal.after_rename", 2}, {"finish.retired"}}},
        // A note with re-summarize backups: their moves, the commit, their removal.
        KillCase{{{"retire.moved.6"}}, true}, KillCase{{{"retire.moved.7"}}, true},
        KillCase{{{"write_journal.after_rename", 2}}, true}, KillCase{{{"finish.removed.6"}}, true},
        KillCase{{{"retire.moved.7"}, {"roll_back.restored.6"}}, true}),
    [](const ::testing::TestParamInfo<KillCase>& info) {
      std::string name;
      for (char c : describe(info.param)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

}  // namespace
}  // namespace orvane::note::meeting_delete
