// `pellum delete` through the real binary: archiving by slug, permanent deletion with
// the audio, a linked recording reported instead of skipped in silence, a slug that
// names several notes, the deny policy, a knowledge refresh that fails, and a deletion
// killed between staging and finalizing, which the next one reports.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>

#include <chrono>
#include <thread>

#include "program.hpp"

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
  EXPECT_TRUE(fs::is_empty(note.parent_path()));
  EXPECT_TRUE(staging_folders(meetings).empty());
  EXPECT_FALSE(fs::exists(meetings / "archive"));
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

// The refresh waits for the knowledge lock held here, after the note was staged; the
// deletion is killed there, and the next one names what it left.
TEST_F(DeleteCommand, ADeletionKilledAfterStagingIsReportedByTheNext) {
  fs::create_directories(home.root() / "knowledge");
  home.write_config("output_dir = \"" + meetings.native() + "\"\n[knowledge]\nenabled = true\npath = \"" +
                    (home.root() / "knowledge").native() + "\"\n");
  fs::permissions(home.data(), fs::perms::owner_all);
  const int lock = ::open((home.data() / "knowledge-policy.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  auto running = home.start({"delete", "2026-03-17-standup", "--force"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::vector<fs::path> staged;
  while (std::chrono::steady_clock::now() < deadline) {
    staged = staging_folders(meetings);
    if (!staged.empty() && fs::exists(staged[0] / "2026-03-17-standup.md")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(running.pid, SIGKILL);
  running.finish();
  ::close(lock);
  ASSERT_EQ(staged.size(), 1u);
  EXPECT_EQ(slurp(staged[0] / "2026-03-17-standup.md"), note_text);

  write(meetings / "retro.md", note_text);
  const auto next = home.run({"delete", "retro"});
  ASSERT_EQ(next.code(), 0) << next.err;
  EXPECT_EQ(next.err.rfind("Note: an interrupted deletion left " + staged[0].native() + "; nothing in it was removed.\n", 0),
            0u)
      << next.err;
  EXPECT_EQ(slurp(staged[0] / "2026-03-17-standup.md"), note_text);
}

}  // namespace delete_cli_test
}  // namespace orvane::cli_app
