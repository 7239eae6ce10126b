// Staging files left by writers killed mid-write: the first staged write of a later
// process removes exactly those, never while a writer is alive in the folder, and
// never anything that only looks like one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "orvane/note/artifacts.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/meeting_mutation.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/forked.hpp"

namespace orvane::note::markdown {
namespace {

namespace fs = std::filesystem;
using orvane::test_support::ForkedChild;
using orvane::test_support::Signal;
using orvane::test_support::TempDir;
using orvane::test_support::read_text;
using orvane::test_support::write_text;

const std::string nonce(32, 'a');
const std::string other_nonce(32, 'b');

Frontmatter sweep_record(std::string title) {
  Frontmatter fm;
  fm.title = std::move(title);
  fm.date = *parse_frontmatter_local_datetime("2024-05-02T09:30:00Z");
  return fm;
}

std::set<std::string> staging_names(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().native().starts_with(".orvane-artifact-")) out.insert(e.path().filename());
  return out;
}

class StagingSweep : public ::testing::Test {
 protected:
  TempDir tmp_;
  fs::path folder_ = tmp_.path() / "meetings";
  fs::path outside_ = tmp_.path() / "outside";
  config::Config config_;

  StagingSweep() {
    fs::create_directories(folder_);
    fs::create_directories(outside_);
    config_.output_dir = folder_;
  }

  bool write(const std::string& title) { return write_new_artifact(sweep_record(title), "body\n", config_).has_value(); }

  // A writer in a child process that stops right before publishing, its note staged.
  void start_stopped_writer(std::optional<ForkedChild>& child) {
    Signal staged;
    child.emplace([&] {
      storage::policy_fs::seam::ScopedHook hook([&](std::string_view point) {
        if (point != "artifact.before_publish") return;
        staged.raise();
        for (;;) ::pause();
      });
      return write("Killed") ? 0 : 1;
    });
    ASSERT_TRUE(staged.wait());
  }
};

TEST_F(StagingSweep, TheNextWriterRemovesWhatAKilledWriterLeftAndNothingElse) {
  std::optional<ForkedChild> killed;
  ASSERT_NO_FATAL_FAILURE(start_stopped_writer(killed));
  const std::set<std::string> left = staging_names(folder_);
  ASSERT_EQ(left.size(), 1u);

  // While that writer is alive its staging file is not a leftover.
  ASSERT_TRUE(write("Alive"));
  EXPECT_EQ(staging_names(folder_), left);

  killed.reset();  // SIGKILL, reaped
  EXPECT_EQ(staging_names(folder_), left);

  write_text(outside_ / "target", "keep\n");
  write_text(outside_ / "linked", "linked\n");
  struct LookAlike {
    std::string name;
    std::function<void(const fs::path&)> make;
  };
  const auto plain = [](const fs::path& p) { write_text(p, "x"); };
  const LookAlike look_alikes[] = {
      {".orvane-artifact-" + nonce + ".tmp", [&](const fs::path& p) { fs::create_symlink(outside_ / "target", p); }},
      {".orvane-artifact-" + other_nonce + ".tmp", [&](const fs::path& p) { fs::create_symlink(outside_ / "none", p); }},
      {".orvane-artifact-" + std::string(32, 'c') + ".tmp", [](const fs::path& p) { fs::create_directory(p); }},
      {".orvane-artifact-" + std::string(32, 'd') + ".tmp", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }},
      {".orvane-artifact-" + std::string(32, 'e') + ".tmp",
       [&](const fs::path& p) { fs::create_hard_link(outside_ / "linked", p); }},
      {".orvane-artifact-" + std::string(31, 'a') + ".tmp", plain},
      {".orvane-artifact-" + std::string(33, 'a') + ".tmp", plain},
      {".orvane-artifact-" + std::string(32, 'A') + ".tmp", plain},
      {".orvane-artifact-" + std::string(31, 'a') + "g.tmp", plain},
      {".orvane-artifact-" + nonce + ".tmp.bak", plain},
      {".orvane-artifact-" + nonce + ".md", plain},
      {"orvane-artifact-" + nonce + ".tmp", plain},
  };
  for (const auto& l : look_alikes) l.make(folder_ / l.name);

  ASSERT_TRUE(write("Next"));
  for (const auto& name : left) EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ / name))) << name;
  for (const auto& l : look_alikes) EXPECT_TRUE(fs::exists(fs::symlink_status(folder_ / l.name))) << l.name;
  EXPECT_EQ(read_text(outside_ / "target"), "keep\n");
  EXPECT_EQ(read_text(folder_ / (".orvane-artifact-" + std::string(32, 'e') + ".tmp")), "linked\n");
  EXPECT_TRUE(fs::exists(folder_ / "2024-05-02-next.md"));
}

// A run that only changes a note (deletion, archiving, an edit) takes the note's mutation
// lock and never stages in the folder: the lock clears what a killed writer left, and
// leaves a live writer's staging file alone.
TEST_F(StagingSweep, ANotesMutationLockRemovesWhatAKilledWriterLeft) {
  const fs::path note = folder_ / "2024-05-01-other.md";
  write_text(note, "---\ntitle: Other\n---\n\nbody\n");
  std::optional<ForkedChild> writer;
  ASSERT_NO_FATAL_FAILURE(start_stopped_writer(writer));
  const std::set<std::string> left = staging_names(folder_);
  ASSERT_EQ(left.size(), 1u);

  ASSERT_TRUE(MeetingMutation::lock(note, false));
  EXPECT_EQ(staging_names(folder_), left) << "a live writer's staging file is not a leftover";

  writer.reset();  // SIGKILL, reaped
  ASSERT_TRUE(MeetingMutation::lock(note, false));
  EXPECT_TRUE(staging_names(folder_).empty());
  EXPECT_EQ(read_text(note), "---\ntitle: Other\n---\n\nbody\n");
}

}  // namespace
}  // namespace orvane::note::markdown
