// `pellum delete` through the real binary: archiving by slug, permanent deletion with
// the audio, a linked recording reported instead of skipped in silence, a slug that
// names several notes, the deny policy, a note whose front matter does not read, a
// knowledge refresh that fails, a deletion killed while the refresh waits, one killed
// at each step of its journal and an archive killed at each step of its moves, which
// the same command settles given the note's path or its slug, and the next listing or
// lookup settles too.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "program.hpp"
#include "commands/delete.hpp"
#include "orvane/base/text/shell.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/jobs/cleanup.hpp"
#include "orvane/jobs/job_files.hpp"
#include "orvane/jobs/store.hpp"
#include "orvane/note/meeting_delete/journal.hpp"
#include "orvane/note/meeting_delete/seam.hpp"
#include "orvane/search/authorized_meeting.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/kill_at.hpp"

namespace orvane::cli_app {
namespace delete_cli_test {

namespace fs = std::filesystem;
using testing::Home;
using testing::slurp;

constexpr std::string_view note_text = "---\ntitle: Standup\ntype: meeting\ndate: 2026-03-17T09:00:00+01:00\n---\n\nBody\n";

void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().native());
  return names;
}

std::vector<fs::path> staging_folders(const fs::path& meetings) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(meetings))
    if (entry.path().filename().native().starts_with(".delete-staging-")) found.push_back(entry.path());
  return found;
}

class DeleteCommand : public ::testing::Test {
 protected:
  DeleteCommand() {
    write(note, note_text);
    meetings = fs::canonical(meetings);
    note = meetings / "team" / "2026-03-17-standup.md";
  }
  fs::path beside(std::string_view name) const { return note.parent_path() / name; }

  Home home;
  fs::path meetings = home.meetings_folder();
  fs::path note = meetings / "team" / "2026-03-17-standup.md";
};

TEST_F(DeleteCommand, ArchivesByExactSlugAndMentionsTheAudioLeftBehind) {
  write(meetings / "team" / "2026-03-17-standup-followup.md", note_text);
  write(beside("2026-03-17-standup.wav"), "RIFF");
  const auto run = home.run({"delete", "2026-03-17-standup"});
  ASSERT_EQ(run.code(), 0) << run.err;
  const fs::path archived = meetings / "archive" / "2026-03-17-standup.md";
  EXPECT_EQ(run.err, "Archived: 2026-03-17-standup → " + archived.native() +
                         "\nNote: audio artifacts still exist alongside " + note.native() +
                         ". Use --with-audio to remove them.\n");
  EXPECT_EQ(slurp(archived), note_text);
  EXPECT_FALSE(fs::exists(note));
  EXPECT_TRUE(fs::exists(beside("2026-03-17-standup.wav")));
  EXPECT_TRUE(fs::exists(meetings / "team" / "2026-03-17-standup-followup.md"));
}

TEST_F(DeleteCommand, ForceWithAudioDestroysEveryArtifactAndSaysSo) {
  for (std::string_view name : {"2026-03-17-standup.wav", "2026-03-17-standup.voice.wav", "2026-03-17-standup.system.wav",
                                "2026-03-17-standup.mov"})
    write(beside(name), "audio");
  const auto run = home.run({"delete", note.native(), "--force", "--with-audio"});
  ASSERT_EQ(run.code(), 0) << run.err;
  EXPECT_EQ(run.err, "Deleted audio artifact: " + beside("2026-03-17-standup.wav").native() +
                         "\nDeleted audio artifact: " + beside("2026-03-17-standup.voice.wav").native() +
                         "\nDeleted audio artifact: " + beside("2026-03-17-standup.system.wav").native() +
                         "\nDeleted audio artifact: " + beside("2026-03-17-standup.mov").native() +
                         "\nDeleted: " + note.native() + "\n");
  // Only the deletion's own record is left: the marker that closes the name.
  EXPECT_EQ(entries(note.parent_path()), std::vector<std::string>{".pellum-mutations"});
  EXPECT_TRUE(staging_folders(meetings).empty());
  EXPECT_FALSE(fs::exists(meetings / "archive"));
}

// A meeting deleted with its audio takes the capture its job left in the queue (a call
// that heard nothing waits there, its stems and live manifest beside its `.mov`); one
// deleted without its audio leaves it.
TEST_F(DeleteCommand, ForceWithAudioTakesTheCaptureItsJobLeftInTheQueue) {
  for (const bool with_audio : {false, true}) {
    SCOPED_TRACE(with_audio ? "with the audio" : "without the audio");
    write(note, note_text);
    const test_support::ScopedEnv data("ORVANE_DATA_DIR", home.data().string());
    jobs::ProcessingJob job;
    job.id = jobs::new_job_id();
    job.audio_path = jobs::jobs_dir() / (job.id + ".mov");
    job.state = jobs::JobState::NothingToTranscribe;
    job.output_path = note;
    job.created_at = jobs::now_local();
    job.finished_at = job.created_at;
    const auto files = jobs::capture_files(job.audio_path);
    for (const auto& file : files) write(file, "audio");
    ASSERT_TRUE(jobs::write_job_to(jobs::job_archive_path(job.id), job));

    std::vector<std::string> args = {"delete", note.native(), "--force"};
    if (with_audio) args.push_back("--with-audio");
    const auto run = home.run(args);
    ASSERT_EQ(run.code(), 0) << run.err;
    for (const auto& file : files) EXPECT_EQ(fs::exists(file), !with_audio) << file.filename();
    EXPECT_TRUE(fs::exists(jobs::job_archive_path(job.id))) << "the job's record stays";
  }
}

// A recording that is a link, or has a second name, is not moved: the user hears why.
TEST_F(DeleteCommand, AnAudioFileThatIsNotSafeToMoveIsReported) {
  write(home.root() / "elsewhere.wav", "audio");
  fs::create_symlink(home.root() / "elsewhere.wav", beside("2026-03-17-standup.wav"));
  write(beside("2026-03-17-standup.voice.wav"), "voice");
  fs::create_hard_link(beside("2026-03-17-standup.voice.wav"), home.root() / "voice-copy.wav");
  const auto run = home.run({"delete", "2026-03-17-standup", "--force", "--with-audio"});
  ASSERT_EQ(run.code(), 0) << run.err;
  const std::string unsafe = "meeting artifact is not a safe single-link regular file";
  EXPECT_EQ(run.err, "Deleted: " + note.native() + "\nNote: " + beside("2026-03-17-standup.wav").native() +
                         " was not removed: " + unsafe + "\nNote: " + beside("2026-03-17-standup.voice.wav").native() +
                         " was not removed: " + unsafe + "\n");
  EXPECT_FALSE(fs::exists(note));
  EXPECT_EQ(slurp(home.root() / "elsewhere.wav"), "audio");
  EXPECT_EQ(slurp(beside("2026-03-17-standup.voice.wav")), "voice");
}

TEST_F(DeleteCommand, ASlugNamingSeveralNotesDeletesNothing) {
  write(meetings / "2026-03-18-standup.md", note_text);
  write(meetings / "other" / "2026-03-17-standup.md", note_text);
  struct Case {
    std::string slug;
    std::vector<fs::path> listed;
  } cases[] = {
      {"standup", {meetings / "2026-03-18-standup.md", meetings / "other" / "2026-03-17-standup.md", note}},
      {"2026-03-17-standup", {meetings / "other" / "2026-03-17-standup.md", note}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slug);
    const auto run = home.run({"delete", c.slug, "--force", "--with-audio"});
    EXPECT_EQ(run.code(), 1);
    std::string expected = "Error: " + c.slug + " names " + std::to_string(c.listed.size()) +
                           " meetings; give the full file name or path of one:";
    for (const fs::path& path : c.listed) expected += "\n  " + path.native();
    EXPECT_EQ(run.err, expected + "\n");
  }
  const auto missing = home.run({"delete", "retro\x1b[2J"});
  EXPECT_EQ(missing.code(), 1);
  EXPECT_EQ(missing.err, "Error: no meeting found matching: retro\\x1B[2J\n");
  for (const fs::path& path : cases[0].listed) EXPECT_EQ(slurp(path), note_text);
  EXPECT_FALSE(fs::exists(meetings / "archive"));
}

TEST_F(DeleteCommand, TheDenyPolicyRefusesBothModesBeforeLookingAnythingUp) {
  for (const auto& args : {std::vector<std::string>{"delete", "2026-03-17-standup"},
                           std::vector<std::string>{"delete", note.native(), "--force", "--with-audio"}}) {
    const auto run = home.run(args, {{"ORVANE_CLI_RESTRICTED_POLICY", "deny"}});
    EXPECT_EQ(run.code(), 1);
    EXPECT_EQ(run.err, "Error: meeting deletion is unavailable under the active assistant policy\n");
  }
  EXPECT_EQ(slurp(note), note_text);
}

// Front matter the user broke (an unclosed quote) leaves the note the user's to repair
// or remove: `list` and `search` name it where they leave it out, `get` names the file
// and the fault, `delete --force` removes it.
TEST_F(DeleteCommand, ANoteWhoseFrontMatterDoesNotReadCanBeNamedAndRemoved) {
  write(note, "---\ntitle: \"Standup\ntype: meeting\n---\n\nBody\n");
  write(beside("2026-03-17-standup.wav"), "RIFF");
  const std::string named = note.native() + ": its front matter does not read, so it is left out (";
  for (const auto& args : {std::vector<std::string>{"list"}, std::vector<std::string>{"search", "Body"}}) {
    const auto run = home.run(args);
    EXPECT_EQ(run.code(), 0) << run.err;
    EXPECT_NE(run.err.find(named), std::string::npos) << args[0] << ": " << run.err;
    EXPECT_NE(run.err.find("`pellum delete " + base::text::shell_quote(note.native()) + " --force`"), std::string::npos)
        << run.err;
  }
  const auto got = home.run({"get", note.native()});
  EXPECT_EQ(got.code(), 1);
  EXPECT_TRUE(got.err.starts_with("Error: failed to parse frontmatter in " + note.native() + ": ")) << got.err;
  EXPECT_NE(got.err.find("line "), std::string::npos) << got.err;

  const auto run = home.run({"delete", note.native(), "--force", "--with-audio"});
  ASSERT_EQ(run.code(), 0) << run.err;
  EXPECT_EQ(run.err, "Deleted audio artifact: " + beside("2026-03-17-standup.wav").native() + "\nDeleted: " +
                         note.native() + "\n");
  EXPECT_EQ(entries(note.parent_path()), std::vector<std::string>{".pellum-mutations"});
}

// A file of the folder no reader takes as a note (bytes of another encoding, front
// matter never closed or none at all) is the user's to repair or remove: `delete` by
// its slug names it, what is wrong and how to remove it; by its path with `--force`,
// the journaled deletion removes it.
TEST_F(DeleteCommand, AFileNoReaderTakesIsNamedAndRemovedByItsPath) {
  const struct {
    std::string what, text, why;
  } cases[] = {
      {"Latin-1", "---\ntitle: Caf\xe9\ntype: meeting\ndate: 2026-03-17T09:00:00+01:00\n---\n\nBody\n",
       "it is not UTF-8 text"},
      {"unclosed", "---\ntitle: Standup\ntype: meeting\n\nBody\n", "its front matter has no closing `---`"},
      {"none", "Just some words\n", "it has no front matter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write(note, c.text);
    const auto refused = home.run({"delete", "2026-03-17-standup"});
    EXPECT_EQ(refused.code(), 1);
    EXPECT_EQ(refused.err, "Error: " + note.native() + ": " + c.why + "; repair it, or remove it with `pellum delete " +
                               base::text::shell_quote(note.native()) + " --force`\n");
    EXPECT_EQ(slurp(note), c.text);

    const auto run = home.run({"delete", note.native(), "--force"});
    ASSERT_EQ(run.code(), 0) << run.err;
    EXPECT_EQ(run.err, "Deleted: " + note.native() + "\n");
    EXPECT_FALSE(fs::exists(note));
  }
}

// The note and its audio are gone all the same; the message names the meeting only by
// its source token.
TEST_F(DeleteCommand, AFailedKnowledgeRefreshIsReportedByToken) {
  write(home.root() / "not-a-folder", "x");
  home.write_config("output_dir = \"" + meetings.native() + "\"\n[knowledge]\nenabled = true\npath = \"" +
                    (home.root() / "not-a-folder").native() + "\"\n");
  write(beside("2026-03-17-standup.wav"), "RIFF");
  const auto run = home.run({"delete", "2026-03-17-standup", "--force", "--with-audio"});
  EXPECT_EQ(run.code(), 1);
  const std::string prefix = "Error: meeting source changed, but derived stores could not be safely refreshed (src-";
  const auto at = run.err.find(prefix);
  ASSERT_NE(at, std::string::npos) << run.err;
  EXPECT_EQ(run.err.substr(at + prefix.size() + 16), ")\n") << run.err;
  EXPECT_EQ(run.err.find(note.native()), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(note));
  EXPECT_FALSE(fs::exists(beside("2026-03-17-standup.wav")));
  EXPECT_TRUE(staging_folders(meetings).empty());
}

// The refresh waits for the knowledge lock held here, after the deletion was committed;
// the deletion is killed there, and the same command given the note's path finishes it.
TEST_F(DeleteCommand, ADeletionKilledWhileTheRefreshWaitsIsFinishedByTheNext) {
  fs::create_directories(home.root() / "knowledge");
  home.write_config("output_dir = \"" + meetings.native() + "\"\n[knowledge]\nenabled = true\npath = \"" +
                    (home.root() / "knowledge").native() + "\"\n");
  fs::permissions(home.data(), fs::perms::owner_all);
  auto location = note::meeting_mutation::mutation_location(note);
  ASSERT_TRUE(location);
  const fs::path staged = note::meeting_delete::staged_artifact_path(*location, 0);
  const int lock = ::open((home.data() / "knowledge-policy.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  auto running = home.start({"delete", "2026-03-17-standup", "--force"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool committed = false;
  while (!committed && std::chrono::steady_clock::now() < deadline) {
    auto journal = note::meeting_delete::read_journal(location->delete_journal);
    committed = journal && journal->committed;
    if (!committed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(running.pid, SIGKILL);
  running.finish();
  ::close(lock);
  ASSERT_TRUE(committed);
  EXPECT_FALSE(fs::exists(note));
  EXPECT_EQ(slurp(staged), note_text);

  const auto next = home.run({"delete", note.native(), "--force"});
  ASSERT_EQ(next.code(), 0) << next.err;
  EXPECT_EQ(next.err, "Deleted: " + note.native() + "\n");
  EXPECT_FALSE(base::util::exists_no_follow(staged));
  EXPECT_FALSE(base::util::exists_no_follow(location->delete_journal));
}

// ---- A kill at each step of the journal ------------------------------------------

using Kill = orvane::test_support::KillPoint;

class DeleteKilledAtAStep : public DeleteCommand, public ::testing::WithParamInterface<Kill> {
 protected:
  DeleteKilledAtAStep() {
    for (const auto& [name, text] : audio) write(beside(name), text);
    write(beside("bystander.md"), note_text);
    location = *note::meeting_mutation::mutation_location(note);
  }
  // The note first, then its audio, in the order the deletion journals them.
  std::vector<std::pair<fs::path, std::string>> files() const {
    std::vector<std::pair<fs::path, std::string>> all{{note, std::string(note_text)}};
    for (const auto& [name, text] : audio) all.emplace_back(beside(name), text);
    return all;
  }
  fs::path staged(std::size_t i) const { return note::meeting_delete::staged_artifact_path(location, i); }
  void kill();
  void expect_deleted_by(const std::string& meeting);

  const std::vector<std::pair<std::string, std::string>> audio{
      {"2026-03-17-standup.wav", "RIFF mixed"},
      {"2026-03-17-standup.voice.wav", "RIFF voice"},
      {"2026-03-17-standup.mov", "moov"},
  };
  note::meeting_mutation::MutationLocation location;
};

// Killed anywhere, the meeting is whole or on its way out, never half of each: before
// the retired marker every file is under exactly one of its names with its content,
// after it none is under its live name.
void DeleteKilledAtAStep::kill() {
  config::Config config;
  config.output_dir = meetings;
  const cli_tree::Delete command{.meeting = note.native(), .with_audio = true, .force = true};
  ASSERT_TRUE(orvane::test_support::dies_at<note::meeting_delete::seam>(
      GetParam(), [&] { return cmd_delete(command, config) ? 1 : 2; }))
      << GetParam().point << " was not reached";

  const bool retired = base::util::exists_no_follow(note::meeting_delete::retired_marker_path(location.delete_journal));
  const auto all = files();
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& [live, text] = all[i];
    const bool at_live = base::util::exists_no_follow(live);
    const bool at_staged = base::util::exists_no_follow(staged(i));
    if (retired) {
      EXPECT_FALSE(at_live) << live;
    } else {
      EXPECT_NE(at_live, at_staged) << live;
    }
    if (at_live) {
      EXPECT_EQ(slurp(live), text) << live;
    }
    if (at_staged) {
      EXPECT_EQ(slurp(staged(i)), text) << live;
    }
  }
}

// The same command, given the note's path or its slug, then deletes it all and leaves
// nothing of the deletion but the lock and the marker that closes the name.
void DeleteKilledAtAStep::expect_deleted_by(const std::string& meeting) {
  const auto next = home.run({"delete", meeting, "--force", "--with-audio"});
  ASSERT_EQ(next.code(), 0) << next.err;
  const auto all = files();
  std::string expected;
  for (std::size_t i = 1; i < all.size(); ++i) expected += "Deleted audio artifact: " + all[i].first.native() + "\n";
  EXPECT_EQ(next.err, expected + "Deleted: " + note.native() + "\n");
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_FALSE(base::util::exists_no_follow(all[i].first)) << all[i].first;
    EXPECT_FALSE(base::util::exists_no_follow(staged(i))) << staged(i);
  }
  EXPECT_EQ(entries(note.parent_path()), (std::vector<std::string>{".pellum-mutations", "bystander.md"}));
  auto left = entries(note.parent_path() / ".pellum-mutations");
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{location.key + ".delete.retired", location.key + ".lock"}));
  EXPECT_EQ(slurp(beside("bystander.md")), note_text);
}

TEST_P(DeleteKilledAtAStep, TheSameCommandByPathThenDeletesEverything) {
  kill();
  expect_deleted_by(note.native());
}

TEST_P(DeleteKilledAtAStep, TheSameCommandBySlugThenDeletesEverything) {
  kill();
  expect_deleted_by("2026-03-17-standup");
}

// Any other command first settles what the deletion left: undone before its commit
// point (the meeting is listed whole again), finished after it (nothing of it is left).
TEST_P(DeleteKilledAtAStep, TheNextListingSettlesIt) {
  kill();
  const bool committed = [&] {
    auto journal = note::meeting_delete::read_journal(location.delete_journal);
    return journal && journal->committed;
  }();
  const auto listing = home.run({"list"});
  ASSERT_EQ(listing.code(), 0) << listing.err;
  EXPECT_EQ(listing.out.find("2026-03-17-standup") != std::string::npos, !committed) << listing.out;
  const auto all = files();
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_FALSE(base::util::exists_no_follow(staged(i))) << staged(i);
    EXPECT_EQ(base::util::exists_no_follow(all[i].first), !committed) << all[i].first;
  }
  EXPECT_FALSE(base::util::exists_no_follow(location.delete_journal));
}

INSTANTIATE_TEST_SUITE_P(
    JournalSteps, DeleteKilledAtAStep,
    ::testing::Values(Kill{"write_journal.before_rename"}, Kill{"write_journal.after_rename"}, Kill{"journal.written"},
                      Kill{"retire.moved.0"}, Kill{"retire.moved.3"}, Kill{"write_journal.before_rename", 2},
                      Kill{"write_journal.after_rename", 2}, Kill{"finish.retired"}, Kill{"finish.removed.0"},
                      Kill{"finish.removed.3"}),
    [](const ::testing::TestParamInfo<Kill>& info) {
      std::string name;
      for (char c : info.param.point + "_" + std::to_string(info.param.occurrence))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// ---- An archive killed partway ------------------------------------------------------

class ArchiveKilledPartway : public DeleteCommand, public ::testing::WithParamInterface<Kill> {
 protected:
  ArchiveKilledPartway() {
    for (const auto& [name, text] : group) write(beside(name), text);
  }
  void kill(const cli_tree::Delete& command) {
    config::Config config;
    config.output_dir = meetings;
    ASSERT_TRUE(orvane::test_support::dies_at<search::meeting_seam>(
        GetParam(), [&] { return cmd_delete(command, config) ? 1 : 2; }))
        << GetParam().point << " was not reached";
  }
  // Every member in the archive under its own name, none left in the library, no
  // member under a claim name anywhere.
  void expect_archived() {
    const fs::path archive = meetings / "archive";
    EXPECT_EQ(slurp(archive / "2026-03-17-standup.md"), note_text);
    for (const auto& [name, text] : group) {
      EXPECT_EQ(slurp(archive / name), text) << name;
      EXPECT_FALSE(base::util::exists_no_follow(beside(name))) << name;
    }
    EXPECT_EQ(entries(archive).size(), group.size() + 1);
    EXPECT_EQ(entries(note.parent_path()), std::vector<std::string>{".pellum-mutations"});
  }
  // The recording and two re-summarize backups, which move before the note.
  const std::vector<std::pair<std::string, std::string>> group{
      {"2026-03-17-standup.wav", "RIFF mixed"},
      {".2026-03-17-standup.md.pre-resummarize.1742198400000.bak", "first summary"},
      {".2026-03-17-standup.md.pre-resummarize.1742202000000.bak", "second summary"},
  };
};

// Killed with the note on its way (under a hidden name in the archive), the same
// command puts every member back and archives afresh; killed once the note arrived, it
// finishes the archive.
TEST_P(ArchiveKilledPartway, TheSameCommandByPathSettlesIt) {
  kill({.meeting = note.native(), .with_audio = true, .force = false});
  const auto next = home.run({"delete", note.native(), "--with-audio"});
  ASSERT_EQ(next.code(), 0) << next.err;
  expect_archived();
}

TEST_P(ArchiveKilledPartway, TheSameCommandBySlugSettlesIt) {
  kill({.meeting = "2026-03-17-standup", .with_audio = true, .force = false});
  const auto next = home.run({"delete", "2026-03-17-standup", "--with-audio"});
  ASSERT_EQ(next.code(), 0) << next.err;
  expect_archived();
}

// Until the note reached the archive the meeting is the library's: the next command
// that reads the library finds it there, every member beside it.
TEST_P(ArchiveKilledPartway, TheNextLookupFindsTheMeetingWhereItIs) {
  kill({.meeting = note.native(), .with_audio = true, .force = false});
  const auto found = home.run({"get", "2026-03-17-standup"});
  const bool arrived = fs::exists(meetings / "archive" / "2026-03-17-standup.md");
  if (arrived) {
    expect_archived();
    return;
  }
  ASSERT_EQ(found.code(), 0) << found.err;
  EXPECT_NE(found.out.find("Body"), std::string::npos) << found.out;
  EXPECT_EQ(slurp(note), note_text);
  for (const auto& [name, text] : group) EXPECT_EQ(slurp(beside(name)), text) << name;
  if (fs::exists(meetings / "archive")) EXPECT_TRUE(entries(meetings / "archive").empty());
}

std::string kill_name(const ::testing::TestParamInfo<Kill>& info) {
  std::string name;
  for (char c : info.param.point + "_" + std::to_string(info.param.occurrence))
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

// Four members (the recording, two backups, the note last): each step of each transfer.
INSTANTIATE_TEST_SUITE_P(Moves, ArchiveKilledPartway,
                         ::testing::Values(Kill{"archive.journaled"}, Kill{"transfer.claimed", 1},
                                           Kill{"transfer.promoted", 1}, Kill{"transfer.claimed", 2},
                                           Kill{"transfer.verified", 3}, Kill{"transfer.promoted", 3},
                                           Kill{"transfer.claimed", 4}, Kill{"transfer.verified", 4},
                                           Kill{"transfer.promoted", 4}, Kill{"archive.moved"}),
                         kill_name);

}  // namespace delete_cli_test
}  // namespace orvane::cli_app
