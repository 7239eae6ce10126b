#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "meeting_delete/steps.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/note/meeting_delete/delete.hpp"
#include "orvane/note/meeting_delete/recovery.hpp"
#include "orvane/note/meeting_mutation.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/forked.hpp"

namespace orvane::note::meeting_delete {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::write_text;

constexpr std::string_view lock_text = "file changed on disk between staging and swap; rewrite aborted";
constexpr std::string_view intent = "; deletion intent requires recovery before mutation";
const std::string digest_a(64, 'a');

// Every entry under `root`: its kind and, for files, its bytes.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    if (entry.is_symlink())
      out[name] = "link " + fs::read_symlink(entry.path()).string();
    else if (entry.is_directory())
      out[name] = "dir";
    else
      out[name] = read_text(entry.path());
  }
  return out;
}

class MeetingDeleteRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(folder);
    write_text(note, "note");
    write_text(folder / "standup.wav", "mixed");
    write_text(folder / "standup.system.wav", "system");
    // Taking the lock once leaves its lease file: later snapshots then show only what
    // the code under test did.
    ASSERT_TRUE(note::MeetingMutation::lock(note, false));
    location = *meeting_mutation::mutation_location(note);
  }

  void write_journal_text(const std::string& text) const { write_text(location.delete_journal, text); }
  void write_journal(const Journal& journal) const { write_journal_text(*journal_text(journal)); }
  fs::path staged(std::size_t i) const { return staged_artifact_path(location, i); }

  // A journal of this note with audio: the note, the recording, the two stems.
  Journal journal(bool committed) const {
    return {1,
            location.meeting_path,
            true,
            committed,
            {{"standup.md", digest_a},
             {"standup.wav", digest_a},
             {"standup.voice.wav", digest_a},
             {"standup.system.wav", digest_a}}};
  }

  test_support::TempDir tmp;
  test_support::ScopedEnv data{"ORVANE_DATA_DIR", (tmp / "data").string()};
  test_support::ScopedEnv home{"HOME", tmp.path().string()};
  fs::path folder = fs::canonical(tmp.path()) / "meetings";
  fs::path note = folder / "standup.md";
  meeting_mutation::MutationLocation location;
};

// ---- Journal reports ---------------------------------------------------------------

TEST_F(MeetingDeleteRecoveryTest, AJournalReportSaysWhereEachArtifactIs) {
  // The note parked; the recording under both names; the voice stem gone; the system
  // stem untouched.
  fs::rename(note, staged(0));
  write_text(staged(1), "mixed");
  const auto before = snapshot(tmp.path());

  for (bool committed : {false, true}) {
    auto error = recovery_report(location, journal(committed), IoError::from_errno(ENOSPC));
    const DeleteRecovery* report = error.report();
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->code, "meeting.delete_recovery_required");
    EXPECT_EQ(report->disposition, committed ? "retired" : "recovery_required");
    EXPECT_EQ(report->path, note.string());
    EXPECT_FALSE(report->markdown_present);
    EXPECT_EQ(report->removed, (std::vector<fs::path>{folder / "standup.voice.wav"}));
    EXPECT_EQ(report->remaining, (std::vector<fs::path>{folder / "standup.wav", folder / "standup.system.wav"}));
    EXPECT_EQ(report->recoverable,
              (std::vector<RecoverableArtifact>{{note, staged(0)}, {folder / "standup.wav", staged(1)}}));
    EXPECT_EQ(report->recovery_path, location.delete_journal);
    EXPECT_EQ(report->detail, "No space left on device (os error 28)");
  }
  auto with_detail = recovery_report_with_detail(location, journal(false), "first; rollback: second");
  EXPECT_EQ(with_detail.text(), "first; rollback: second");
  EXPECT_EQ(snapshot(tmp.path()), before) << "a report only looks";
}

// A link standing at a journal's name is an entry there, whatever it points to: the
// report judges the link, never its target, so a planted link cannot turn a remaining
// file into a removed one or hide a staged copy.
TEST_F(MeetingDeleteRecoveryTest, AJournalReportJudgesLinksNotTheirTargets) {
  const fs::path wav = folder / "standup.wav";
  const fs::path voice = folder / "standup.voice.wav";
  const fs::path system = folder / "standup.system.wav";
  struct Case {
    std::string name;
    std::vector<std::pair<fs::path, fs::path>> links;  // where, pointing to
    bool markdown_present;
    std::vector<fs::path> remaining;
    std::vector<fs::path> removed;
    std::vector<RecoverableArtifact> recoverable;
  };
  const std::vector<Case> cases{
      {"the note a link to nothing", {{note, folder / "gone.md"}}, true, {note, wav, system}, {voice}, {}},
      {"the note a link to itself", {{note, note}}, true, {note, wav, system}, {voice}, {}},
      {"a staged name a link to nothing", {{staged(2), tmp / "nowhere"}}, true, {note, wav, system}, {},
       {{voice, staged(2)}}},
      {"a live name a link to a file", {{voice, system}}, true, {note, wav, voice, system}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [where, target] : c.links) {
      fs::remove(where);
      fs::create_symlink(target, where);
    }
    auto error = recovery_report(location, journal(false), IoError::from_errno(ENOSPC));
    const DeleteRecovery* report = error.report();
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->markdown_present, c.markdown_present);
    EXPECT_EQ(report->remaining, c.remaining);
    EXPECT_EQ(report->removed, c.removed);
    EXPECT_EQ(report->recoverable, c.recoverable);
    for (const auto& [where, target] : c.links) fs::remove(where);
    write_text(note, "note");
  }
}

// ---- Which report a stopped deletion gets ----------------------------------------

TEST_F(MeetingDeleteRecoveryTest, WithoutAJournalTheCauseComesBackAsItIs) {
  const auto before = snapshot(tmp.path());
  for (const fs::path& path : {note, fs::path("/"), folder / "missing" / "x.md"}) {
    auto error = recovery_error(path, true, "a recording is still running");
    EXPECT_EQ(error.report(), nullptr) << path;
    EXPECT_EQ(error.text(), "a recording is still running");
  }
  EXPECT_EQ(snapshot(tmp.path()), before);
}

TEST_F(MeetingDeleteRecoveryTest, AJournalOfThisNoteGivesAJournalReportForThePathAsPassed) {
  write_journal(journal(true));
  fs::rename(folder / "standup.wav", staged(1));
  // Reached through a link to the folder: the report keeps the caller's spelling.
  fs::create_directory_symlink(folder, tmp / "linked");
  const fs::path passed = tmp / "linked" / "standup.md";
  const auto before = snapshot(tmp.path());

  auto error = recovery_error(passed, true, lock_text);
  const DeleteRecovery* report = error.report();
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->path, passed.string());
  EXPECT_EQ(report->disposition, "retired");
  EXPECT_EQ(report->detail, lock_text);
  EXPECT_TRUE(report->markdown_present);
  EXPECT_EQ(report->recoverable, (std::vector<RecoverableArtifact>{{folder / "standup.wav", staged(1)}}));
  EXPECT_EQ(snapshot(tmp.path()), before);
}

TEST_F(MeetingDeleteRecoveryTest, AJournalThatCannotBeUsedGivesTheExpectedReport) {
  Journal elsewhere = journal(false);
  elsewhere.path = tmp / "old folder" / "standup.md";
  Journal outside = journal(false);
  outside.artifacts.push_back({"notes.txt", digest_a});
  const std::vector<std::pair<std::string, std::string>> cases{
      {"moved folder", *journal_text(elsewhere)},
      {"artifact outside the selection", *journal_text(outside)},
      {"damaged", "{\"version\":1,"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    write_journal_text(text);
    const auto before = snapshot(tmp.path());
    auto error = recovery_error(note, true, "stopped");
    const DeleteRecovery* report = error.report();
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->disposition, "recovery_required");
    EXPECT_EQ(report->detail, std::string("stopped") + std::string(intent));
    EXPECT_TRUE(report->markdown_present);
    // What this request would select and exists now, in selection order.
    EXPECT_EQ(report->remaining, (std::vector<fs::path>{note, folder / "standup.wav", folder / "standup.system.wav"}));
    EXPECT_TRUE(report->removed.empty());
    EXPECT_TRUE(report->recoverable.empty());
    EXPECT_EQ(report->recovery_path, location.delete_journal);
    EXPECT_EQ(snapshot(tmp.path()), before);
  }
}

// ---- A pending journal that does not fit the request -------------------------------

TEST_F(MeetingDeleteRecoveryTest, APendingJournalThatDoesNotFitIsReportedAndNothingIsTouched) {
  const auto with = [&](auto change) {
    Journal j = journal(false);
    change(j);
    return *journal_text(j);
  };
  struct Case {
    std::string name;
    std::string journal;
    bool with_audio;
    std::string detail;
    std::size_t listed;  // journal report: the journal's artifacts; else what exists of the request's
  };
  const std::string mismatch = "deletion journal does not match this artifact selection";
  const std::string invalid = "invalid selected artifact in deletion journal";
  const std::vector<Case> cases{
      {"written with audio, asked without", with([](Journal&) {}), false, mismatch + std::string(intent), 1},
      {"another version", with([](Journal& j) { j.version = 2; }), true, mismatch, 4},
      {"another note", with([&](Journal& j) { j.path = folder / "retro.md"; }), true, mismatch + std::string(intent),
       3},
      {"no artifacts", with([](Journal& j) { j.artifacts.clear(); }), true, mismatch, 0},
      {"note not first", with([](Journal& j) { std::swap(j.artifacts[0], j.artifacts[1]); }), true, mismatch, 4},
      {"digest of 63", with([](Journal& j) { j.artifacts[1].digest.pop_back(); }), true, invalid, 4},
      {"digest not hex", with([](Journal& j) { j.artifacts[1].digest[0] = 'g'; }), true, invalid, 4},
      {"name with a separator", with([](Journal& j) { j.artifacts[1].name = "x/standup.wav"; }), true,
       invalid + std::string(intent), 3},
      {"same artifact twice", with([](Journal& j) { j.artifacts[2] = j.artifacts[1]; }), true, invalid, 4},
      {"damaged", "{\"version\":1,\"path\":", true, "EOF while parsing a value at line 1 column 20" + std::string(intent),
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_journal_text(c.journal);
    const auto before = snapshot(tmp.path());
    auto result = delete_meeting(note, c.with_audio);
    ASSERT_FALSE(result);
    const DeleteRecovery* report = result.error().report();
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->detail, c.detail);
    EXPECT_EQ(report->remaining.size() + report->removed.size(), c.listed);
    EXPECT_EQ(snapshot(tmp.path()), before) << "nothing touched";
  }
}

TEST_F(MeetingDeleteRecoveryTest, ALockedNoteWithACommittedJournalAnswersWithItsReport) {
  // A real deletion that died right after its commit.
  test_support::ForkedChild deletion([&] {
    seam::ScopedHook hook([](std::string_view point) {
      if (point == "finish.retired") ::_exit(77);
    });
    return delete_meeting(note, true) ? 1 : 2;
  });
  ASSERT_EQ(deletion.wait(), 77);
  auto writer = note::MeetingMutation::lock(note, true);
  ASSERT_TRUE(writer);
  const auto before = snapshot(tmp.path());

  auto result = delete_meeting(note, true);
  ASSERT_FALSE(result);
  const DeleteRecovery* report = result.error().report();
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->disposition, "retired");
  EXPECT_EQ(report->detail, lock_text);
  EXPECT_FALSE(report->markdown_present);
  EXPECT_TRUE(report->remaining.empty());
  EXPECT_EQ(report->recoverable, (std::vector<RecoverableArtifact>{{note, staged(0)},
                                                                   {folder / "standup.wav", staged(1)},
                                                                   {folder / "standup.system.wav", staged(2)}}));
  EXPECT_EQ(snapshot(tmp.path()), before);
}

// ---- The front-end's form ----------------------------------------------------------

TEST(MeetingDeleteRecoveryJson, MessagesAreStringsAndReportsObjectsWithFixedKeys) {
  EXPECT_EQ(json::dump(*delete_error_json(DeleteError::Message{"a recording is still running"})),
            R"("a recording is still running")");

  DeleteRecovery report;
  report.disposition = "retired";
  report.path = "~/m/a.md";
  report.markdown_present = true;
  report.removed = {"/m/a.voice.wav"};
  report.remaining = {"/m/a.wav"};
  report.recoverable = {{"/m/a.md", "/m/.pellum-delete-k-0.tmp"}};
  report.recovery_path = "/m/.pellum-mutations/k.delete.json";
  report.detail = "stopped";
  EXPECT_EQ(json::dump(*delete_error_json(DeleteError::Recovery{report})),
            R"({"code":"meeting.delete_recovery_required","disposition":"retired","path":"~/m/a.md",)"
            R"("markdownPresent":true,"removed":["/m/a.voice.wav"],"remaining":["/m/a.wav"],)"
            R"("recoverable":[{"path":"/m/a.md","stagedPath":"/m/.pellum-delete-k-0.tmp"}],)"
            R"("recoveryPath":"/m/.pellum-mutations/k.delete.json","detail":"stopped"})");

  report.recoverable[0].staged_path = "/m/\xff.tmp";
  auto refused = delete_error_json(DeleteError::Recovery{report});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace orvane::note::meeting_delete
