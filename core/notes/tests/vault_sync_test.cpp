// Finding vaults in a home directory made by the test (markers, depth, links, both
// markers, no home) and the bulk copy: strategies that copy nothing, a link cycle, a
// link out of the meetings folder, archived and hidden folders, names that are not notes.
#include <gtest/gtest.h>

#include <algorithm>

#include "orvane/notes/vault.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::notes::vault {
namespace vault_sync_test {
namespace {

namespace fs = std::filesystem;
using orvane::test_support::read_text;
using orvane::test_support::write_text;

std::vector<std::string> described(const std::vector<DetectedVault>& found, const fs::path& home) {
  std::vector<std::string> lines;
  for (const DetectedVault& v : found)
    lines.push_back(v.path.lexically_relative(home).string() + " " + v.kind +
                    (v.cloud_provider ? " " + std::string(cloud_service_name(*v.cloud_provider)) : "") +
                    (v.tcc_protected ? " protected" : ""));
  return lines;
}

TEST(DetectVaults, MarkersTwoLevelsBelowHome) {
  orvane::test_support::TempDir dir;
  const fs::path home = dir / "home";
  const auto vault = [&](const fs::path& at, std::initializer_list<const char*> markers) {
    for (const char* marker : markers) fs::create_directories(home / at / marker);
  };
  vault("Documents/life", {".obsidian", ".logseq"});  // both: the first marker decides
  vault("notes", {".logseq"});                         // a named folder is a vault itself
  vault("projects/garden", {".foam"});                 // inside a folder of home
  vault("projects/deep/deeper", {".obsidian"});        // three levels down: not found
  vault("Dropbox/team", {".obsidian"});
  vault("projects/marker-file", {});
  write_text(home / "projects" / "marker-file" / ".obsidian", "a file is no marker");
  vault("elsewhere/linked", {".obsidian"});
  fs::create_symlink(home / "elsewhere" / "linked", home / "vault");    // a named folder: followed
  fs::create_symlink(home / "elsewhere" / "linked", home / "shortcut");  // not named: passed over
  vault("Obsidian/work", {".obsidian"});
  fs::create_symlink(home / "Obsidian" / "work", home / "Documents" / "work-link");  // not a folder by its own type

  EXPECT_EQ(described(detect_vaults_in(home), home),
            (std::vector<std::string>{"Documents/life obsidian", "Dropbox/team obsidian Dropbox",
                                      "Obsidian/work obsidian", "elsewhere/linked obsidian", "notes logseq",
                                      "projects/garden foam", "vault obsidian"}));
}

TEST(DetectVaults, NoHomeFindsNothing) {
  EXPECT_TRUE(detect_vaults_in(std::nullopt).empty());
  orvane::test_support::TempDir dir;
  EXPECT_TRUE(detect_vaults_in(dir / "missing").empty());
}

class SyncAll : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"2026/03", "memos", "archive", ".trash", "odd.md"})
      fs::create_directories(meetings / folder);
    fs::create_directories(outside);
    write_text(meetings / "2026" / "03" / "standup.md", "---\ntitle: Standup\n---\nbody\n");
    write_text(meetings / "memos" / "idea.md", "idea\n");
    write_text(meetings / "archive" / "old.md", "old\n");
    write_text(meetings / ".trash" / "gone.md", "gone\n");
    write_text(meetings / "LOUD.MD", "capitals\n");
    write_text(meetings / "audio.wav", "RIFF");
    write_text(outside / "private.md", "not a meeting\n");
    fs::create_symlink(meetings, meetings / "2026" / "loop");
    fs::create_symlink(outside, meetings / "out");
    fs::create_symlink(meetings / "archive", meetings / "old-meetings");
    config.output_dir = meetings;
    config.vault.enabled = true;
    config.vault.path = dir / "vault";
    config.vault.strategy = "copy";
  }
  fs::path location() const { return dir / "vault" / "areas" / "meetings"; }

  orvane::test_support::TempDir dir;
  fs::path meetings = dir / "meetings";
  fs::path outside = dir / "outside";
  config::Config config;
};

TEST_F(SyncAll, CopiesEveryActiveNoteOnceThroughCyclesAndPastLinksOut) {
  auto copied = sync_all(config);
  ASSERT_TRUE(copied) << copied.error().text();
  std::vector<fs::path> got = *copied;
  std::ranges::sort(got);
  EXPECT_EQ(got, (std::vector<fs::path>{location() / "memos" / "idea.md", location() / "standup.md"}));
  EXPECT_EQ(read_text(location() / "standup.md"), "---\ntitle: Standup\n---\nbody\n");
  for (const char* absent : {"old.md", "gone.md", "LOUD.MD", "private.md", "odd.md", "audio.wav"})
    EXPECT_FALSE(fs::exists(location() / absent)) << absent;
}

TEST_F(SyncAll, StrategiesThatNeedNoCopiesCopyNothing) {
  for (const char* strategy : {"symlink", "direct", "auto"}) {
    config.vault.strategy = strategy;  // "auto" on an ordinary folder chooses a link
    auto copied = sync_all(config);
    ASSERT_TRUE(copied) << strategy;
    EXPECT_TRUE(copied->empty()) << strategy;
  }
  EXPECT_FALSE(fs::exists(dir / "vault"));
  config.vault.enabled = false;
  EXPECT_EQ(sync_all(config).error().text(), "vault not configured — run: pellum vault setup");
}

TEST_F(SyncAll, FailedNoteIsSkippedAndMissingMeetingsFolderCopiesNothing) {
  // A vault location that is a file fails each copy; the sync itself succeeds.
  fs::create_directories(location().parent_path());
  write_text(location(), "in the way");
  auto copied = sync_all(config);
  ASSERT_TRUE(copied);
  EXPECT_TRUE(copied->empty());
  EXPECT_EQ(read_text(location()), "in the way");

  config.output_dir = dir / "no-meetings";
  ASSERT_TRUE(sync_all(config));
  EXPECT_TRUE(sync_all(config)->empty());
}

}  // namespace
}  // namespace vault_sync_test
}  // namespace orvane::notes::vault
