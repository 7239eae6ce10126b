// The vault: the strategy chosen for a configuration, one note's copy (memos, a second
// copy, a link planted at its name, a vault that is a file, a restricted note), the
// link into the meetings folder and the health of real links and folders.
#include <gtest/gtest.h>

#include "orvane/notes/vault.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::notes::vault {
namespace {

namespace fs = std::filesystem;
using orvane::test_support::inode_of;
using orvane::test_support::read_text;
using orvane::test_support::write_text;

std::string describe(const VaultHealth& health) {
  return std::visit(
      [&](const auto& s) -> std::string {
        using S = std::decay_t<decltype(s)>;
        const std::string name(health_name(health));
        if constexpr (std::is_same_v<S, VaultHealth::NotConfigured>) return name;
        else if constexpr (std::is_same_v<S, VaultHealth::Healthy>) return name + " " + s.strategy + " " + s.folder.string();
        else if constexpr (std::is_same_v<S, VaultHealth::Broken>) return name + " " + s.link.string() + " -> " + s.target.string();
        else return name + " " + s.folder.string();
      },
      health.state);
}

TEST(VaultStrategy, ConfiguredNameOrTheAutomaticChoice) {
  const struct {
    std::string strategy;
    std::string path;
    VaultStrategy expected;
  } cases[] = {
      {"auto", "/home/u/Obsidian", VaultStrategy::Symlink},
      {"Symlink", "/home/u/Obsidian", VaultStrategy::Symlink},  // not recognised: the automatic choice
      {"Symlink", "/home/u/Dropbox/vault", VaultStrategy::Copy},
      {"auto", "", VaultStrategy::Copy},
      {"auto", "/home/u/Library/Mobile Documents/iCloud~md~obsidian/v", VaultStrategy::Copy},
      {"auto", "/home/u/x/com~apple~CloudDocs/v", VaultStrategy::Copy},
      {"auto", "/home/u/OneDrive/v", VaultStrategy::Copy},
      {"auto", "/home/u/Google Drive/v", VaultStrategy::Copy},
      {"auto", "/home/u/GoogleDrive/v", VaultStrategy::Copy},
      {"auto", "/home/u/dropbox/v", VaultStrategy::Symlink},  // the tests are case-sensitive
      {"auto", "/home/u/Documents/v", VaultStrategy::Symlink},  // no protected folders here
      {"copy", "/home/u/Obsidian", VaultStrategy::Copy},
      {"direct", "/home/u/Dropbox", VaultStrategy::Direct},
      {"symlink", "/home/u/Dropbox", VaultStrategy::Symlink},
  };
  for (const auto& c : cases) {
    config::VaultConfig vault;
    vault.strategy = c.strategy;
    vault.path = c.path;
    EXPECT_EQ(strategy_name(effective_strategy(vault)), strategy_name(c.expected)) << c.strategy << " " << c.path;
  }
  EXPECT_EQ(cloud_service_name(*is_cloud_synced("/a/Google Drive/b")), "Google Drive");
  EXPECT_EQ(cloud_service_name(*is_cloud_synced("/a/Mobile Documents/b")), "iCloud Drive");
  EXPECT_FALSE(is_cloud_synced("/a/b"));
  EXPECT_FALSE(is_tcc_protected(fs::path(std::getenv("HOME")) / "Documents"));
}

class Vault : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(meetings / "memos");
    fs::create_directories(vault_root);
    config.output_dir = meetings;
    config.vault.enabled = true;
    config.vault.path = vault_root;
    config.vault.strategy = "copy";
  }
  fs::path location() const { return vault_root / "areas" / "meetings"; }
  fs::path meeting(const std::string& name, const std::string& text = "---\ntitle: A\n---\nbody\n") {
    write_text(meetings / name, text);
    return meetings / name;
  }

  orvane::test_support::TempDir dir;
  fs::path meetings = dir / "meetings";
  fs::path vault_root = dir / "vault";
  config::Config config;
};

TEST_F(Vault, CopiesTheNoteUnderItsName) {
  auto copied = sync_file(meeting("a.md"), config);
  ASSERT_TRUE(copied) << copied.error().text();
  EXPECT_EQ(*copied, location() / "a.md");
  EXPECT_EQ(read_text(location() / "a.md"), "---\ntitle: A\n---\nbody\n");
  EXPECT_EQ(orvane::test_support::mode_of(location() / "a.md"), 0600u);

  // Again, after an edit: the same path, the new bytes, no temporary left behind.
  auto again = sync_file(meeting("a.md", "---\ntitle: A\n---\nedited\n"), config);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, location() / "a.md");
  EXPECT_EQ(read_text(location() / "a.md"), "---\ntitle: A\n---\nedited\n");

  auto memo = sync_file(meeting("memos/idea.md"), config);
  ASSERT_TRUE(memo);
  EXPECT_EQ(*memo, location() / "memos" / "idea.md");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(location())) names.push_back(e.path().filename().string());
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"a.md", "memos"}));

  EXPECT_EQ(sync_file(meetings / "", config).error().text(), "vault copy failed for no filename: no filename");
}

TEST_F(Vault, CopiesOnlyWhenOnForTheCopyStrategyAndNotRestricted) {
  const fs::path note = meeting("a.md");
  config.vault.strategy = "symlink";
  EXPECT_EQ(*sync_file(note, config), std::nullopt);
  config.vault.strategy = "copy";
  config.vault.enabled = false;
  EXPECT_EQ(*sync_file(note, config), std::nullopt);
  config.vault.enabled = true;
  // Restricted, whether the block parses or not: nothing reaches the vault.
  for (const char* text : {"---\ntitle: Board\nsensitivity: restricted\n---\nsecret\n",
                           "---\ntitle: [unclosed\nsensitivity: restricted\n---\nsecret\n"}) {
    auto skipped = sync_file(meeting("board.md", text), config);
    ASSERT_TRUE(skipped) << skipped.error().text();
    EXPECT_EQ(*skipped, std::nullopt);
  }
  EXPECT_FALSE(fs::exists(location()));
}

TEST_F(Vault, LinkPlantedAtTheCopysNameIsReplacedNotFollowed) {
  fs::create_directories(location());
  write_text(dir / "victim.txt", "keep me\n");
  fs::create_symlink(dir / "victim.txt", location() / "a.md");
  auto copied = sync_file(meeting("a.md"), config);
  ASSERT_TRUE(copied) << copied.error().text();
  EXPECT_FALSE(fs::is_symlink(location() / "a.md"));
  EXPECT_EQ(read_text(location() / "a.md"), "---\ntitle: A\n---\nbody\n");
  EXPECT_EQ(read_text(dir / "victim.txt"), "keep me\n");
}

TEST_F(Vault, VaultPathThatIsAFileIsACopyFailure) {
  fs::remove(vault_root);
  write_text(vault_root, "not a folder\n");
  auto copied = sync_file(meeting("a.md"), config);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().text(), "vault copy failed for " + location().string() + ": Not a directory (os error 20)");
  EXPECT_EQ(read_text(vault_root), "not a folder\n");
}

TEST_F(Vault, CreateSymlink) {
  const fs::path link = location();
  ASSERT_TRUE(vault::create_symlink(link, meetings));
  EXPECT_EQ(fs::read_symlink(link), meetings);
  // Already right: kept as it is.
  const ino_t made = inode_of(link);
  ASSERT_TRUE(vault::create_symlink(link, meetings / ""));
  EXPECT_EQ(inode_of(link), made);
  // Pointing elsewhere: replaced.
  fs::remove(link);
  fs::create_symlink(dir / "elsewhere", link);
  ASSERT_TRUE(vault::create_symlink(link, meetings));
  EXPECT_EQ(fs::read_symlink(link), meetings);

  EXPECT_EQ(vault::create_symlink(link, dir / "gone").error().text(),
            "vault path not found: meetings directory not found: " + (dir / "gone").string());
  const fs::path taken = vault_root / "taken";
  fs::create_directories(taken);
  write_text(taken / "mine.md", "x");
  EXPECT_EQ(vault::create_symlink(taken, meetings).error().text(),
            "cannot create symlink — directory already exists: " + taken.string() +
                " already exists as a directory. Move or rename it before setting up vault sync.");
  EXPECT_EQ(read_text(taken / "mine.md"), "x");
}

TEST_F(Vault, HealthOfWhatIsOnDisk) {
  const std::string loc = location().string();
  config.vault.strategy = "symlink";
  EXPECT_EQ(describe(check_health(config)), "missing " + loc);
  fs::create_directories(location().parent_path());
  fs::create_symlink(meetings, location());
  EXPECT_EQ(describe(check_health(config)), "healthy symlink " + loc);
  // A relative link resolves from its own folder, not from ours.
  fs::remove(location());
  fs::create_symlink("../../meetings", location());
  EXPECT_EQ(describe(check_health(config)), "healthy symlink " + loc);
  fs::remove(location());
  fs::create_symlink(dir / "deleted", location());
  EXPECT_EQ(describe(check_health(config)), "broken " + loc + " -> " + (dir / "deleted").string());
  fs::remove(location());
  fs::create_directories(location());
  EXPECT_EQ(describe(check_health(config)), "healthy symlink (directory) " + loc);
  fs::remove(location());
  write_text(location(), "a file shows no meetings");
  EXPECT_EQ(describe(check_health(config)), "missing " + loc);
  fs::remove(location());

  config.vault.strategy = "copy";
  EXPECT_EQ(describe(check_health(config)), "healthy copy (pending first sync) " + loc);
  fs::create_directories(location());
  EXPECT_EQ(describe(check_health(config)), "healthy copy " + loc);
  config.vault.path = dir / "no-vault";
  EXPECT_EQ(describe(check_health(config)), "missing " + (dir / "no-vault").string());

  config.vault.strategy = "direct";
  EXPECT_EQ(describe(check_health(config)), "healthy direct " + meetings.string());
  config.output_dir = dir / "no-meetings";
  EXPECT_EQ(describe(check_health(config)), "missing " + (dir / "no-meetings").string());

  config.vault.enabled = false;
  EXPECT_EQ(describe(check_health(config)), "not_configured");
}

}  // namespace
}  // namespace orvane::notes::vault
