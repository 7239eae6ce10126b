// StagedFile: publishing without replacing, exchanging, the proof, and the cleanup of
// whatever the temporary name holds when the object goes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "orvane/storage/policy_fs.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "orvane/storage/policy_fs/staged_file.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using storage::policy_fs::BoundRecoveryDirectory;
using storage::policy_fs::BoundRecoveryFile;
using storage::policy_fs::StagedFile;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

template <typename T>
T must(std::expected<T, IoError> result) {
  EXPECT_TRUE(result) << (result ? "" : result.error().text());
  return std::move(*result);
}

void must(const std::expected<void, IoError>& result) {
  EXPECT_TRUE(result) << (result ? "" : result.error().text());
}

struct stat status_of(const fs::path& path) {
  struct stat st{};
  ::lstat(path.c_str(), &st);
  return st;
}

std::string staged_name(std::string_view nonce) { return fmt::format(".staged-{}.tmp", nonce); }

class StagedFiles : public ::testing::Test {
 protected:
  StagedFile stage(mode_t mode = 0600) { return must(StagedFile::create(folder, staged_name, mode)); }

  // The names in the folder, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(root)) out.push_back(entry.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir tmp;
  TempDir elsewhere;
  fs::path root = fs::canonical(tmp.path());
  BoundRecoveryDirectory folder = must(BoundRecoveryDirectory::bind_existing(root));
};

TEST_F(StagedFiles, PublishesTheLastWriteUnderAFreeName) {
  auto staged = stage(0640);
  EXPECT_THAT(staged.name(), ::testing::MatchesRegex("\\.staged-[0-9a-f]{32}\\.tmp"));
  EXPECT_EQ(status_of(root / staged.name()).st_mode & 07777, 0640u);
  must(staged.write("a longer first draft"));
  must(staged.write("final"));
  auto published = must(staged.publish_no_replace("note.md"));
  EXPECT_EQ(published.path(), root / "note.md");
  EXPECT_EQ(read_text(root / "note.md"), "final");
  struct stat held{};
  ASSERT_EQ(::fstat(staged.handle().get(), &held), 0);
  EXPECT_EQ(status_of(root / "note.md").st_ino, held.st_ino);
  EXPECT_EQ(names(), std::vector<std::string>{"note.md"});
}

// Whatever holds the name (a file, a link to a file elsewhere, a dangling link, a
// folder) keeps it; the staged file stays ready for another name.
TEST_F(StagedFiles, NoReplaceLeavesEveryOccupantOfTheNameAsItWas) {
  const fs::path victim = root / "victim";
  const fs::path taken = root / "note.md";
  struct Case {
    std::string what;
    std::function<void()> occupy;
    std::function<void()> expect_intact;
  };
  const std::vector<Case> cases{
      {"file", [&] { write_text(taken, "kept"); }, [&] { EXPECT_EQ(read_text(taken), "kept"); }},
      {"link to a file",
       [&] {
         write_text(victim, "victim");
         fs::create_symlink(victim, taken);
       },
       [&] {
         EXPECT_EQ(fs::read_symlink(taken), victim);
         EXPECT_EQ(read_text(victim), "victim");
       }},
      {"dangling link", [&] { fs::create_symlink(victim, taken); },
       [&] {
         EXPECT_EQ(fs::read_symlink(taken), victim);
         EXPECT_FALSE(fs::exists(fs::symlink_status(victim)));
       }},
      {"folder", [&] { fs::create_directory(taken); }, [&] { EXPECT_TRUE(fs::is_empty(taken)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.occupy();
    auto staged = stage();
    must(staged.write("new"));
    auto refused = staged.publish_no_replace("note.md");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), IoErrorKind::AlreadyExists);
    c.expect_intact();
    EXPECT_EQ(read_text(root / staged.name()), "new");
    must(staged.publish_no_replace("note-2.md"));
    EXPECT_EQ(read_text(root / "note-2.md"), "new");
    for (const auto& entry : fs::directory_iterator(root)) fs::remove_all(entry.path());
  }
}

TEST_F(StagedFiles, ExchangeSupersedesTheFileAndRemovesItWhenDropped) {
  write_text(root / "note.md", "old");
  const ino_t old_inode = status_of(root / "note.md").st_ino;
  std::string temporary;
  {
    auto displaced = must(BoundRecoveryFile::bind(root / "note.md"));
    auto staged = stage();
    temporary = staged.name();
    must(staged.write("new"));
    must(staged.publish_exchange(displaced));
    EXPECT_EQ(read_text(root / "note.md"), "new");
    EXPECT_EQ(status_of(root / temporary).st_ino, old_inode) << "the old file waits under the temporary name";
  }
  EXPECT_EQ(names(), std::vector<std::string>{"note.md"});
}

// The name is taken from the file the caller holds before the swap, or at the last
// moment: by another file, or by a link to one elsewhere. Nothing is lost or followed.
TEST_F(StagedFiles, ExchangeWithAnyFileButTheOneHeldIsRefusedAndUndone) {
  const fs::path note = root / "note.md";
  const fs::path victim = elsewhere / "victim";
  struct Case {
    std::string what;
    bool at_last_moment;
    bool link;
    std::string refusal;
  };
  const auto another_file = [&] {
    write_text(root / "outside.tmp", "outside");
    fs::rename(root / "outside.tmp", note);
  };
  const auto a_link = [&] {
    fs::remove(note);
    fs::create_symlink(victim, note);
  };
  const std::string replaced = "recovery file name was replaced; no cleanup was attempted";
  const std::string undone = "staged exchange met another file than the one it supersedes; both were put back";
  const std::vector<Case> cases{
      {"file, before", false, false, replaced},
      {"link, before", false, true, "recovery source is not a no-follow regular file"},
      {"file, at the last moment", true, false, undone},
      {"link, at the last moment", true, true, undone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_text(note, "held");
    write_text(victim, "victim");
    auto displaced = must(BoundRecoveryFile::bind(note));
    auto staged = stage();
    must(staged.write("new"));
    const std::function<void()> take_name = c.link ? std::function<void()>(a_link) : another_file;
    std::optional<storage::policy_fs::seam::ScopedHook> hook;
    if (c.at_last_moment) {
      hook.emplace([&](std::string_view point) {
        if (point == "staged.before_exchange") take_name();
      });
    } else {
      take_name();
    }
    auto result = staged.publish_exchange(displaced);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), c.refusal);
    EXPECT_EQ(fs::is_symlink(note), c.link);
    EXPECT_EQ(read_text(note), c.link ? "victim" : "outside");
    EXPECT_EQ(read_text(victim), "victim");
    EXPECT_EQ(read_text(root / staged.name()), "new");
    hook.reset();
    must(staged.discard());
    EXPECT_EQ(names(), std::vector<std::string>{"note.md"});
    fs::remove(note);
  }
}

TEST_F(StagedFiles, ContentChangedAfterTheProofIsNeverPublished) {
  write_text(root / "note.md", "old");
  auto displaced = must(BoundRecoveryFile::bind(root / "note.md"));
  auto staged = stage();
  must(staged.write("proven"));
  std::ofstream(root / staged.name(), std::ios::binary | std::ios::in) << "PROVEN";  // same size, other bytes
  const std::string changed = "recovery file bytes changed; no cleanup was attempted";
  auto attested = staged.attest();
  ASSERT_FALSE(attested);
  EXPECT_EQ(attested.error().text(), changed);
  auto published = staged.publish_no_replace("new.md");
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().text(), changed);
  auto exchanged = staged.publish_exchange(displaced);
  ASSERT_FALSE(exchanged);
  EXPECT_EQ(exchanged.error().text(), changed);
  EXPECT_FALSE(fs::exists(root / "new.md"));
  EXPECT_EQ(read_text(root / "note.md"), "old");

  auto unwritten = stage();
  auto refused = unwritten.publish_no_replace("new.md");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "staged file has no proven content");
}

TEST_F(StagedFiles, DroppingRemovesTheTemporaryUnlessItNamesAnotherFile) {
  struct Case {
    std::string what;
    bool written;
    bool name_taken;
  };
  const std::vector<Case> cases{
      {"never written", false, false},
      {"written", true, false},
      {"its name taken by another file", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string name;
    {
      auto staged = stage();
      name = staged.name();
      if (c.written) must(staged.write("draft"));
      if (c.name_taken) {
        write_text(root / "other", "not ours");
        fs::rename(root / "other", root / name);
      }
    }
    if (c.name_taken) {
      EXPECT_EQ(read_text(root / name), "not ours");
      fs::remove(root / name);
    }
    EXPECT_TRUE(names().empty());
  }
}

// The temporary name is created exclusively: a link planted under it is refused, and
// neither the file it points at nor a missing one is touched or made.
TEST_F(StagedFiles, ALinkPlantedAtTheTemporaryNameIsNotFollowed) {
  const std::string fixed = ".staged-fixed.tmp";
  for (const bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "dangling link" : "link to a file");
    const fs::path victim = root / "victim";
    if (!dangling) write_text(victim, "victim");
    fs::create_symlink(victim, root / fixed);
    auto staged = StagedFile::create(folder, [&](std::string_view) { return fixed; });
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error().kind(), IoErrorKind::AlreadyExists);
    EXPECT_EQ(fs::read_symlink(root / fixed), victim);
    if (dangling) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(victim)));
    } else {
      EXPECT_EQ(read_text(victim), "victim");
    }
    for (const auto& entry : fs::directory_iterator(root)) fs::remove_all(entry.path());
  }
}

}  // namespace
}  // namespace orvane
