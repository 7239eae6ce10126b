// The authorized meeting handle and the moves made through it: which siblings it binds,
// where every file ends when a transfer meets a surprise (and that the message says
// so), and the folder modes.
#include <gtest/gtest.h>

#include "orvane/base/text/shell.hpp"
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/config/config.hpp"
#include "orvane/note/meeting_mutation.hpp"
#include "orvane/search/authorized_meeting.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::search {
namespace mutation_tests {

namespace fs = std::filesystem;

constexpr std::string_view note_text = "---\ntitle: Standup\ntype: meeting\ndate: 2026-03-17T09:00:00+01:00\n---\n\nBody\n";
constexpr std::string_view restricted_text =
    "---\ntitle: Board\ntype: meeting\ndate: 2026-03-17T09:00:00+01:00\nsensitivity: restricted\n---\n\nBody\n";

std::string read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::trunc) << text;
}

// A new file renamed over `path`: made while the old one exists, so it cannot reuse
// the old inode number, as a removal followed by a write may.
void replace(const fs::path& path, std::string_view text) {
  const fs::path fresh = path.parent_path() / "replacement.tmp";
  write(fresh, text);
  fs::rename(fresh, path);
}

// The one claim name in `dir`, or an empty path.
fs::path claim_in(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().native().starts_with(claim_prefix)) return entry.path();
  return {};
}

unsigned mode_of(const fs::path& path) { return static_cast<unsigned>(fs::status(path).permissions()) & 0777; }

// No umask for the scope: what a folder's mode is then is the code's own choice.
struct NoUmask {
  mode_t previous = ::umask(0);
  ~NoUmask() { ::umask(previous); }
};

struct AuthorizedMeetingTest : ::testing::Test {
  orvane::test_support::TempDir dir;
  config::Config config;
  fs::path root;
  fs::path note;
  fs::path wav;
  void SetUp() override {
    config.output_dir = dir / "meetings";
    fs::create_directories(config.output_dir);
    root = fs::canonical(config.output_dir);
    note = root / "team" / "2026-03-17-standup.md";
    wav = root / "team" / "2026-03-17-standup.wav";
    write(note, note_text);
    write(wav, "RIFF audio");
  }
  AuthorizedMeeting open() {
    auto mutation = open_authorized_meeting(note, config, false);
    EXPECT_TRUE(mutation) << (mutation ? "" : mutation.error().text());
    return std::move(*mutation);
  }
  // As every caller archives: under the note's mutation lock.
  std::expected<ArchivedMeetingGroup, IoError> archive_under_lock(const AuthorizedMeeting& mutation,
                                                       const std::vector<fs::path>& siblings) {
    auto held = note::MeetingMutation::existing(note);
    if (!held) return std::unexpected(IoError(IoErrorKind::Other, held.error().text()));
    return mutation.archive_group(*held, siblings);
  }
};

TEST_F(AuthorizedMeetingTest, OpeningRefusesWhatAReadWouldRefuse) {
  write(root / "board.md", restricted_text);
  auto restricted = open_authorized_meeting(root / "board.md", config, false);
  ASSERT_FALSE(restricted);
  EXPECT_EQ(restricted.error().text(), "I/O error: meeting is restricted; an explicit audited override is required");
  EXPECT_TRUE(open_authorized_meeting(root / "board.md", config, true));

  write(root / "linked.md", note_text);
  fs::create_hard_link(root / "linked.md", dir / "second-link.md");
  write(dir / "outside.md", note_text);
  // Each refused for what keeps it from being read, in words the user can act on.
  const auto quoted = base::text::shell_quote((root / "linked.md").native());
  const auto copy = base::text::shell_quote((root / "linked.md").native() + ".pellum-copy");
  for (const auto& [path, said] :
       {std::pair(root / "linked.md", (root / "linked.md").native() +
                                          ": it has 2 names (hard links), and a note is read only from a file of its "
                                          "own; give it a file of its own with `cp -p -- " + quoted + " " + copy +
                                          " && mv -- " + copy + " " + quoted + "`"),
        std::pair(dir / "outside.md",
                  (dir / "outside.md").native() + " is not in the meetings folder " + fs::canonical(root).native())}) {
    SCOPED_TRACE(path);
    auto refused = open_authorized_meeting(path, config, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "I/O error: " + said);
  }
}

TEST_F(AuthorizedMeetingTest, ANoteChangedBetweenItsReadAndItsBindingIsRefused) {
  struct Case {
    std::string name;
    std::function<void()> change;
  } cases[] = {
      {"edited", [&] { write(note, std::string(note_text) + "edited\n"); }},
      {"replaced by the same text", [&] {
         replace(note, note_text);
       }},
      {"moved away", [&] { fs::rename(note, root / "team" / "renamed.md"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(note, note_text);
    meeting_seam::ScopedHook hook([&](std::string_view point) {
      if (point == "open.read") c.change();
    });
    auto mutation = open_authorized_meeting(note, config, false);
    ASSERT_FALSE(mutation);
    EXPECT_EQ(mutation.error().text(), "I/O error: meeting changed before the requested mutation");
  }
}

TEST_F(AuthorizedMeetingTest, SiblingsThatAreNotSafeSingleFilesAreRefusedWithTheirReason) {
  write(root / "other" / "x.wav", "audio");
  fs::create_symlink(wav, root / "team" / "link.wav");
  write(root / "team" / "two.wav", "audio");
  fs::create_hard_link(root / "team" / "two.wav", root / "team" / "two-again.wav");
  struct Case {
    fs::path sibling;
    std::string error;
  } cases[] = {
      {root / "other" / "x.wav", "meeting artifact is outside the bound source directory"},
      {root / "team" / "link.wav", "meeting artifact is not a safe single-link regular file"},
      {root / "team" / "two.wav", "meeting artifact is not a safe single-link regular file"},
      {root / "team" / "missing.wav", "No such file or directory (os error 2)"},
  };
  AuthorizedMeeting mutation = open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sibling);
    EXPECT_FALSE(mutation.sibling_exists(c.sibling));
    auto group = mutation.bind_group({c.sibling}, false);
    ASSERT_FALSE(group);
    EXPECT_EQ(group.error().text(), c.error);
  }
  EXPECT_TRUE(mutation.sibling_exists(wav));
}

TEST_F(AuthorizedMeetingTest, ASiblingSwappedAfterItWasSeenIsRefused) {
  AuthorizedMeeting mutation = open();
  ASSERT_TRUE(mutation.sibling_exists(wav));
  replace(wav, "another recording");
  EXPECT_FALSE(mutation.sibling_exists(wav));
  auto group = mutation.bind_group({wav}, false);
  ASSERT_FALSE(group);
  EXPECT_EQ(group.error().text(), "meeting artifact changed after authorization");
}

TEST_F(AuthorizedMeetingTest, EachFileIsInTheGroupOnce) {
  AuthorizedMeeting mutation = open();
  auto group = mutation.bind_group({wav, note, wav}, false);
  ASSERT_TRUE(group) << group.error().text();
  ASSERT_EQ(group->size(), 2u);
  EXPECT_EQ((*group)[0].name, "2026-03-17-standup.md");
  EXPECT_EQ((*group)[1].name, "2026-03-17-standup.wav");
}

TEST_F(AuthorizedMeetingTest, ArchiveMovesTheGroupToTheTopLevelArchiveOwnerOnly) {
  const NoUmask no_umask;
  AuthorizedMeeting mutation = open();
  auto archived = archive_under_lock(mutation, {wav});
  ASSERT_TRUE(archived) << archived.error().text();
  EXPECT_EQ(archived->note, root / "archive" / "2026-03-17-standup.md");
  EXPECT_EQ(archived->siblings, std::vector<fs::path>{root / "archive" / "2026-03-17-standup.wav"});
  EXPECT_EQ(read(archived->note), note_text);
  EXPECT_FALSE(fs::exists(note));
  EXPECT_FALSE(fs::exists(wav));
  EXPECT_EQ(mode_of(root / "archive"), 0700u);
  EXPECT_TRUE(claim_in(root / "archive").empty());
}

TEST_F(AuthorizedMeetingTest, ArchiveRefusesBeforeAnythingMoves) {
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string error;
  } cases[] = {
      {"note's name taken", [&] { write(root / "archive" / "2026-03-17-standup.md", "older"); },
       "the archive already holds " + (root / "archive" / "2026-03-17-standup.md").native() + "; nothing was moved"},
      {"sibling's name taken", [&] { write(root / "archive" / "2026-03-17-standup.wav", "older"); },
       "the archive already holds " + (root / "archive" / "2026-03-17-standup.wav").native() + "; nothing was moved"},
      {"note edited", [&] { write(note, std::string(note_text) + "edited\n"); },
       "meeting changed before the requested archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root / "archive");
    write(note, note_text);
    AuthorizedMeeting mutation = open();
    c.prepare();
    const std::string before = read(note);
    auto archived = archive_under_lock(mutation, {wav});
    ASSERT_FALSE(archived);
    EXPECT_EQ(archived.error().text(), c.error);
    EXPECT_EQ(read(note), before);
    EXPECT_EQ(read(wav), "RIFF audio");
  }
}

// A surprise at one point of the note's transfer into `archive`: where the files end
// and what the message names.
TEST_F(AuthorizedMeetingTest, TransferSurprisesSayWhereTheFileIs) {
  const fs::path archive = root / "archive";
  const fs::path source = note;
  const fs::path target = archive / "2026-03-17-standup.md";
  fs::path claimed;
  struct Case {
    std::string name;
    std::string point;
    std::function<void()> act;
    std::function<std::string()> message;  // the start of the error
    std::function<void()> check;
  } cases[] = {
      {"a file swapped in at the claim name", "transfer.claimed",
       [&] {
         claimed = claim_in(archive);
         fs::rename(claimed, dir / "kept.md");
         write(claimed, "intruder");
       },
       [&] { return "meeting artifact replacement was restored to " + source.native(); },
       [&] {
         EXPECT_EQ(read(source), "intruder");
         EXPECT_EQ(read(dir / "kept.md"), note_text);
         EXPECT_FALSE(fs::exists(target));
       }},
      {"a swapped claim that cannot go back", "transfer.claimed",
       [&] {
         claimed = claim_in(archive);
         fs::rename(claimed, dir / "kept.md");
         write(claimed, "intruder");
         write(source, "a new note meanwhile");
       },
       [&] { return "meeting artifact replacement was preserved in inactive quarantine at " + claimed.native(); },
       [&] {
         EXPECT_EQ(read(claimed), "intruder");
         EXPECT_EQ(read(source), "a new note meanwhile");
       }},
      {"an occupied target", "transfer.verified", [&] { write(target, "someone else's"); },
       [&] { return "meeting artifact claim could not be promoted and was restored to " + source.native(); },
       [&] {
         EXPECT_EQ(read(source), note_text);
         EXPECT_EQ(read(target), "someone else's");
         EXPECT_TRUE(claim_in(archive).empty());
       }},
      {"a failed promotion and a failed move back", "transfer.verified",
       [&] {
         write(target, "someone else's");
         write(source, "a new note meanwhile");
       },
       [&] { return "meeting artifact claim could not be promoted and was preserved at " + claim_in(archive).native(); },
       [&] {
         EXPECT_EQ(read(claim_in(archive)), note_text);
         EXPECT_EQ(read(source), "a new note meanwhile");
       }},
      {"a file swapped in after promotion", "transfer.promoted",
       [&] {
         fs::rename(target, dir / "kept.md");
         write(target, "intruder");
       },
       [&] { return "promoted meeting artifact replacement was restored to " + source.native(); },
       [&] {
         EXPECT_EQ(read(source), "intruder");
         EXPECT_EQ(read(dir / "kept.md"), note_text);
       }},
      {"a promoted swap that cannot go back", "transfer.promoted",
       [&] {
         fs::rename(target, dir / "kept.md");
         write(target, "intruder");
         write(source, "a new note meanwhile");
       },
       [&] { return "promoted meeting artifact replacement was preserved in inactive quarantine at " + claim_in(archive).native(); },
       [&] {
         EXPECT_EQ(read(claim_in(archive)), "intruder");
         EXPECT_FALSE(fs::exists(target));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root / "archive");
    fs::remove(dir / "kept.md");
    write(note, note_text);
    AuthorizedMeeting mutation = open();
    bool acted = false;
    std::expected<ArchivedMeetingGroup, IoError> archived = std::unexpected(IoError(IoErrorKind::Other, ""));
    {
      meeting_seam::ScopedHook hook([&](std::string_view point) {
        if (point != c.point || acted) return;
        acted = true;
        c.act();
      });
      archived = archive_under_lock(mutation, {});
    }
    ASSERT_TRUE(acted);
    ASSERT_FALSE(archived);
    const std::string message = c.message();
    EXPECT_TRUE(archived.error().text().starts_with(message)) << archived.error().text() << "\nexpected: " << message;
    c.check();
  }
}

// The second member (the note, which moves last) fails: the recording goes back and
// the message names where both are.
TEST_F(AuthorizedMeetingTest, AGroupRolledBackNamesEveryMembersLocation) {
  AuthorizedMeeting mutation = open();
  ASSERT_TRUE(mutation.sibling_exists(wav));
  int promotions = 0;
  meeting_seam::ScopedHook hook([&](std::string_view point) {
    if (point == "transfer.verified" && ++promotions == 2) write(root / "archive" / "2026-03-17-standup.md", "taken");
  });
  auto archived = archive_under_lock(mutation, {wav});
  ASSERT_FALSE(archived);
  EXPECT_EQ(archived.error().text(),
            "meeting artifact claim could not be promoted and was restored to " + note.native() +
                ": File exists (os error 17); the meeting's files are now at: " + note.native() + ", " + wav.native());
  EXPECT_EQ(read(note), note_text);
  EXPECT_EQ(read(wav), "RIFF audio");
  EXPECT_EQ(read(root / "archive" / "2026-03-17-standup.md"), "taken");
  EXPECT_FALSE(fs::exists(root / "archive" / "2026-03-17-standup.wav"));
}

// The start-up's pass walks real folders only: a link in the library to a folder
// elsewhere is not followed, so nothing there is read or changed (its mutations folder
// keeps its mode, the journal in it is not read).
TEST_F(AuthorizedMeetingTest, TheRecoveryPassFollowsNoLink) {
  NoUmask no_umask;
  const fs::path elsewhere = dir / "elsewhere";
  const fs::path mutations = elsewhere / std::string(note::meeting_mutation::mutation_dir_name);
  fs::create_directories(mutations);
  fs::permissions(mutations, static_cast<fs::perms>(0755));
  write(mutations / (std::string(64, 'a') + ".archive.json"), "not a journal");
  fs::create_directory_symlink(elsewhere, root / "linked");
  const auto pass = recover_interrupted_archives(config);
  EXPECT_EQ(pass.failures, std::vector<std::string>{});
  EXPECT_EQ(pass.settled, 0u);
  EXPECT_EQ(mode_of(mutations), 0755u);
}

// The look for killed processes' journals stops at its entry budget and says so; below
// the budget it reads the whole library. The fixture's library holds three entries: the
// "team" folder, and the note and its audio in it.
TEST_F(AuthorizedMeetingTest, TheLookForJournalsSaysWhenItReachedItsBudget) {
  struct Case {
    std::size_t budget;
    bool reached;
  };
  for (const Case c : {Case{4, false}, Case{3, true}, Case{1, true}}) {
    SCOPED_TRACE(c.budget);
    const InterruptedMutations found = find_interrupted_mutations(config, c.budget);
    if (c.reached)
      EXPECT_EQ(found.failures, std::vector<std::string>{fmt::format(
                                    "{}: only the first {} entries of the meetings folder were looked at",
                                    root.string(), c.budget)});
    else
      EXPECT_EQ(found.failures, std::vector<std::string>{});
  }
}

}  // namespace mutation_tests
}  // namespace orvane::search
