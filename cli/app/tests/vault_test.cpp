// `pellum vault` through the real binary in a temporary home: detection finding none,
// one or two vaults, the subdirectory rules, the link and its refusals (an existing
// folder, a folder the user may not write), cloud folders, status, unlink and sync
// past a link cycle and an archive folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "program.hpp"
#include "commands/vault.hpp"

namespace orvane::cli_app {
namespace vault_cli_test {

namespace fs = std::filesystem;
using orvane::test_support::read_text;
using orvane::test_support::write_text;
using testing::Home;

class VaultCommand : public ::testing::Test {
 protected:
  VaultCommand() : meetings(home.meetings_folder()) {}

  fs::path vault(const fs::path& below_home, const char* marker = ".obsidian") const {
    fs::create_directories(home.root() / below_home / marker);
    return home.root() / below_home;
  }
  std::string config_text() const { return read_text(home.config()); }
  testing::Outcome run(const std::vector<std::string>& args) const { return home.run(args); }

  Home home;
  fs::path meetings;
};

TEST(VaultSubdir, StrippedOrRefused) {
  const struct {
    const char* value;
    const char* result;
  } cases[] = {
      {"areas/meetings/", "areas/meetings"},
      {"//notes//", "--subdir must be a relative path without '..' components"},
      {"/areas", "--subdir must be a relative path without '..' components"},
      {"areas/../x", "--subdir must be a relative path without '..' components"},
      {"/", "--subdir cannot be empty"},
      {"", "--subdir cannot be empty"},
      {"meetings", "meetings"},
  };
  for (const auto& c : cases) {
    auto got = vault_subdir(c.value);
    EXPECT_EQ(got ? *got : got.error(), c.result) << c.value;
  }
}

TEST_F(VaultCommand, DetectionWithNoneOrSeveralVaultsSavesNothing) {
  const std::string before = config_text();
  auto none = run({"vault", "setup"});
  EXPECT_EQ(none.code(), 0) << none.err;
  EXPECT_EQ(none.err, "Scanning for markdown vaults...\n\n"
                      "No Obsidian/Logseq vaults detected.\n"
                      "Run with --path to specify your vault location:\n"
                      "  pellum vault setup --path ~/Documents/life\n");

  const fs::path first = vault("Documents/it's $HOME");
  vault("notes", ".logseq");
  auto two = run({"vault", "setup"});
  EXPECT_EQ(two.code(), 0) << two.err;
  EXPECT_EQ(two.err, "Scanning for markdown vaults...\n\n"
                     "Found 2 vault(s):\n\n"
                     "  1. " + first.string() + " — obsidian\n"
                     "  2. " + (home.root() / "notes").string() + " — logseq\n\n"
                     "Re-run with --path to select a vault:\n"
                     "  pellum vault setup --path '" + home.root().string() + "/Documents/it'\\''s $HOME'\n");
  EXPECT_EQ(config_text(), before);
}

TEST_F(VaultCommand, TheOnlyVaultIsLinkedSavedCheckedAndUnlinked) {
  const fs::path obsidian = vault("Obsidian");
  auto setup = run({"vault", "setup"});
  ASSERT_EQ(setup.code(), 0) << setup.err;
  const fs::path link = obsidian / "areas" / "meetings";
  EXPECT_EQ(setup.err, "Scanning for markdown vaults...\n\n"
                       "Found 1 vault(s):\n\n"
                       "  1. " + obsidian.string() + " — obsidian\n\n"
                       "Using the only vault found.\n\n"
                       "Vault: " + obsidian.string() + "\n"
                       "Strategy: symlink\n\n"
                       "Creating symlink: " + link.string() + " → " + meetings.string() + "\n"
                       "Symlink created successfully.\n\n"
                       "Vault configuration saved to: " + home.config().string() + "\n"
                       "Run `pellum vault status` to check health.\n");
  EXPECT_EQ(fs::read_symlink(link), meetings);
  // The subfolder kept its default, so the file does not say it.
  EXPECT_NE(config_text().find("[vault]\nenabled = true\npath = \"" + obsidian.string() +
                               "\"\nstrategy = \"symlink\"\n"),
            std::string::npos)
      << config_text();

  auto healthy = run({"vault", "status"});
  EXPECT_EQ(healthy.code(), 0);
  EXPECT_EQ(healthy.err, "Vault: healthy\n  Strategy: symlink\n  Path: " + link.string() +
                             "\n  Subdir: areas/meetings\n");
  // A script reading standard output gets the same health as JSON, alone with --json.
  const std::string healthy_json = "{\n  \"status\": \"healthy\",\n  \"strategy\": \"symlink\",\n  \"path\": \"" +
                                   link.string() + "\",\n  \"subdir\": \"areas/meetings\"\n}\n";
  EXPECT_EQ(healthy.out, healthy_json);
  const auto asked = run({"vault", "status", "--json"});
  EXPECT_EQ(asked.out, healthy_json);
  EXPECT_EQ(asked.err, "");
  fs::remove(link);
  fs::create_symlink(home.root() / "gone", link);
  EXPECT_EQ(run({"vault", "status"}).err, "Vault: BROKEN SYMLINK\n  Link: " + link.string() + "\n  Target: " +
                                              (home.root() / "gone").string() +
                                              " (does not exist)\nRun `pellum vault setup` to fix.\n");
  auto sync = run({"vault", "sync"});
  EXPECT_EQ(sync.code(), 0);
  EXPECT_EQ(sync.err, "Syncing meetings to vault...\nNo files to sync (strategy may not require copying).\n");

  auto unlink = run({"vault", "unlink"});
  EXPECT_EQ(unlink.code(), 0) << unlink.err;
  EXPECT_EQ(unlink.err, "Vault unlinked (was: " + obsidian.string() + ")\n"
                        "Note: any symlinks or copied files remain on disk.\n");
  EXPECT_NE(config_text().find("[vault]\nenabled = false\npath = \"\"\nstrategy = \"auto\"\n"), std::string::npos)
      << config_text();
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(run({"vault", "unlink"}).err, "Vault is not configured.\n");
  const auto unconfigured = run({"vault", "status"});
  EXPECT_EQ(unconfigured.err, "Vault: not configured\nRun `pellum vault setup` to connect a vault.\n");
  EXPECT_EQ(unconfigured.out, "{\n  \"status\": \"not_configured\"\n}\n");
  EXPECT_EQ(run({"vault", "sync"}).err, "Vault is not configured. Run `pellum vault setup` first.\n");
}

TEST_F(VaultCommand, RefusalsEndTheCommandAndSaveNothing) {
  const std::string before = config_text();
  const fs::path obsidian = vault("Obsidian");
  const std::string at = obsidian.string();
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--path", at, "--subdir", "/areas"}, "--subdir must be a relative path without '..' components"},
      {{"--path", at, "--subdir", "areas/../x"}, "--subdir must be a relative path without '..' components"},
      {{"--path", at, "--subdir", "/"}, "--subdir cannot be empty"},
      {{"--path", (home.root() / "missing").string()}, "path does not exist: " + (home.root() / "missing").string()},
      {{"--path", "~/nowhere\x1b[2J"}, "path does not exist: " + (home.root() / "nowhere").string() + "\\x1B[2J"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"vault", "setup"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto refused = run(args);
    EXPECT_NE(refused.code(), 0) << c.error;
    EXPECT_NE(refused.err.find(c.error), std::string::npos) << refused.err;
  }
  EXPECT_EQ(config_text(), before);
  EXPECT_FALSE(fs::exists(obsidian / "areas"));
}

TEST_F(VaultCommand, SubdirIsStoredStrippedAndTildeIsHome) {
  vault("Obsidian");
  auto setup = run({"vault", "setup", "--path", "~/Obsidian", "--strategy", "copy", "--subdir", "notes/meetings/"});
  ASSERT_EQ(setup.code(), 0) << setup.err;
  EXPECT_NE(setup.err.find("Vault: " + (home.root() / "Obsidian").string() + "\nStrategy: copy\n\nVault configuration"),
            std::string::npos)
      << setup.err;
  EXPECT_NE(config_text().find("path = \"" + (home.root() / "Obsidian").string() +
                               "\"\nmeetings_subdir = \"notes/meetings\"\nstrategy = \"copy\""),
            std::string::npos);
}

TEST_F(VaultCommand, ExistingFolderAtTheLinkGetsQuotedMoveAdvice) {
  const fs::path odd = vault("vaults/my vault $x");
  fs::create_directories(odd / "areas" / "meetings");
  write_text(odd / "areas" / "meetings" / "mine.md", "mine\n");
  const std::string before = config_text();
  auto setup = run({"vault", "setup", "--path", odd.string()});
  EXPECT_EQ(setup.code(), 0) << setup.err;
  const fs::path link = odd / "areas" / "meetings";
  EXPECT_NE(setup.err.find("\nDirectory already exists: " + link.string() + "\n"
                           "Move or merge it first, then re-run this command.\n"
                           "  mv '" + link.string() + "' '" + odd.string() + "/vault-backup-meetings'\n"),
            std::string::npos)
      << setup.err;
  EXPECT_EQ(config_text(), before);
  EXPECT_EQ(read_text(link / "mine.md"), "mine\n");
}

// Root writes anywhere: the program then runs as nobody in a home it owns, all but
// `locked`, which stays root's with `as_root`; anyone else gives it `as_user`.
void lock_folder(Home& home, const fs::path& locked, mode_t as_root, mode_t as_user) {
  mode_t mode = as_user;
  if (::geteuid() == 0) {
    for (const auto& entry : fs::recursive_directory_iterator(home.root()))
      ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(home.root().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(locked.c_str(), 0, 0), 0);
    home.run_as(65534);
    mode = as_root;
  }
  ASSERT_EQ(::chmod(locked.c_str(), mode), 0);
}

TEST_F(VaultCommand, FolderTheUserMayNotWriteGetsTheLinuxRemedy) {
  const fs::path locked = vault("vaults/locked");
  lock_folder(home, locked, 0755, 0555);
  const std::string before = config_text();
  auto setup = run({"vault", "setup", "--path", locked.string(), "--subdir", "it's"});
  EXPECT_EQ(setup.code(), 0) << setup.err;
  const fs::path link = locked / "it's";
  EXPECT_NE(setup.err.find("\nPermission denied: " + link.string() + "\n\n"
                           "Your user may not create the link there.\n"
                           "Options:\n"
                           "  1. Check the folder's owner and mode, and make it writable for you:\n"
                           "     ls -ld '" + locked.string() + "/it'\\''s'\n"
                           "  2. Create the symlink manually:\n"
                           "     ln -s '" + meetings.string() + "' '" + locked.string() + "/it'\\''s'\n"),
            std::string::npos)
      << setup.err;
  EXPECT_EQ(config_text(), before);
  ::chmod(locked.c_str(), 0755);
}

TEST_F(VaultCommand, StatusOfAFolderThatCannotBeReachedNamesTheCheck) {
  const fs::path locked = home.root() / "vaults" / "locked";
  fs::create_directories(locked / "v");
  home.write_config("output_dir = \"" + meetings.string() + "\"\n[vault]\nenabled = true\npath = \"" +
                    (locked / "v").string() + "\"\nstrategy = \"symlink\"\n");
  lock_folder(home, locked, 0700, 0);
  auto status = run({"vault", "status"});
  ::chmod(locked.c_str(), 0755);
  EXPECT_EQ(status.code(), 0);
  const fs::path link = locked / "v" / "areas" / "meetings";
  EXPECT_EQ(status.err, "Vault: PERMISSION DENIED\n  Path: " + link.string() +
                            "\nCheck the folder's owner and mode (ls -ld '" + link.parent_path().string() +
                            "'), or create the link by hand.\n");
}

TEST_F(VaultCommand, CloudFolderCopiesUnlessALinkIsAsked) {
  const fs::path synced = vault("Dropbox/team");
  auto copy = run({"vault", "setup", "--path", synced.string()});
  ASSERT_EQ(copy.code(), 0) << copy.err;
  const fs::path location = synced / "areas" / "meetings";
  EXPECT_NE(copy.err.find("Vault: " + synced.string() + "\nCloud sync: Dropbox detected\nStrategy: copy\n\n"
                          "Cloud-synced vault detected — using copy strategy.\n"
                          "Meetings will be copied to: " + location.string() + "\n"
                          "This works with iCloud, Obsidian Sync, Dropbox, etc.\n"),
            std::string::npos)
      << copy.err;
  EXPECT_FALSE(fs::exists(location));  // nothing copied until `sync`
  EXPECT_EQ(run({"vault", "status"}).err, "Vault: healthy\n  Strategy: copy (pending first sync)\n  Path: " +
                                              location.string() + "\n  Subdir: areas/meetings\n");

  auto link = run({"vault", "setup", "--path", synced.string(), "--strategy", "symlink"});
  ASSERT_EQ(link.code(), 0) << link.err;
  EXPECT_EQ(fs::read_symlink(location), meetings);
}

TEST_F(VaultCommand, SyncCopiesActiveNotesPastACycleAndAnArchive) {
  const fs::path obsidian = vault("Obsidian");
  fs::create_directories(meetings / "2026");
  fs::create_directories(meetings / "archive");
  write_text(meetings / "2026" / "standup\x1b]0;x.md", "---\ntitle: Standup\n---\nbody\n");
  write_text(meetings / "archive" / "old.md", "old\n");
  fs::create_symlink(meetings, meetings / "2026" / "again");
  ASSERT_EQ(run({"vault", "setup", "--path", obsidian.string(), "--strategy", "copy"}).code(), 0);

  auto sync = run({"vault", "sync"});
  EXPECT_EQ(sync.code(), 0) << sync.err;
  const fs::path location = obsidian / "areas" / "meetings";
  EXPECT_EQ(sync.err, "Syncing meetings to vault...\nSynced 1 file(s) to vault.\n  " + location.string() +
                          "/standup\\x1B]0;x.md\n");
  EXPECT_EQ(read_text(location / "standup\x1b]0;x.md"), "---\ntitle: Standup\n---\nbody\n");
  EXPECT_FALSE(fs::exists(location / "old.md"));
}

}  // namespace vault_cli_test
}  // namespace orvane::cli_app
