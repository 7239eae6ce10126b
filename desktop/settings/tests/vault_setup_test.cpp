// The vault commands as the settings screen calls them: a link where one can be made,
// copies where the vault is synced or the link is refused, the status line by the
// arrangement's health, and an unlink that leaves the link in place.
#include "orvane/desktop_setup/vault_setup.hpp"

#include <gtest/gtest.h>


#include "orvane/config/config.hpp"
#include "orvane/desktop_settings/settings_rows.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_settings::commands::vault_setup_test {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

struct Home {
  TempDir dir;
  fs::path config_path = dir.path() / "config.toml";
  fs::path meetings = dir.path() / "meetings";
  fs::path notes = dir.path() / "Notes";

  Home() {
    fs::create_directories(meetings);
    fs::create_directories(notes);
    write_text(config_path, fmt::format("output_dir = \"{}\"\n", meetings.string()));
  }
};

TEST(VaultSetup, LinksThePlainFolderAndReportsItHealthy) {
  Home h;
  const auto answer = desktop_setup::commands::vault_setup(desktop_state::Settings(h.config_path), h.notes);
  ASSERT_TRUE(answer) << answer.error().text();
  const fs::path link = h.notes / "areas/meetings";
  EXPECT_EQ(*answer, (desktop_setup::commands::VaultSetupAnswer{
                         "ok", "symlink", fmt::format("Vault configured (symlink): {}", link.string())}));
  EXPECT_TRUE(fs::is_symlink(link));
  const auto stored = config::Config::load_strict_from(h.config_path);
  EXPECT_TRUE(stored->vault.enabled);
  EXPECT_EQ(stored->vault.strategy, "symlink");
  EXPECT_EQ(desktop_setup::commands::vault_status(desktop_state::Settings(h.config_path)),
            (desktop_setup::commands::VaultStatusAnswer{"healthy", "symlink", link.string(),
                                                        fmt::format("Vault active at {}", link.string()), true}));

  // The vault folder gone: missing, still enabled.
  fs::remove_all(h.notes);
  const auto gone = desktop_setup::commands::vault_status(desktop_state::Settings(h.config_path));
  EXPECT_EQ(gone.status, "missing");
  EXPECT_EQ(gone.detail, "Vault directory missing");
  EXPECT_TRUE(gone.enabled);
}

TEST(VaultSetup, CopiesWhereTheLinkIsRefusedOrTheFolderIsSynced) {
  Home h;
  fs::create_directories(h.notes / "areas/meetings");
  testing::internal::CaptureStderr();
  const auto answer = desktop_setup::commands::vault_setup(desktop_state::Settings(h.config_path), h.notes);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(answer->strategy, "copy");
  EXPECT_TRUE(err.starts_with("[vault] symlink failed (")) << err;
  EXPECT_NE(err.find("already exists as a directory"), std::string::npos) << err;
  EXPECT_TRUE(err.ends_with("), falling back to copy\n")) << err;
  EXPECT_FALSE(fs::is_symlink(h.notes / "areas/meetings"));

  const fs::path synced = h.dir.path() / "Dropbox/Vault";
  fs::create_directories(synced);
  const auto copied = desktop_setup::commands::vault_setup(desktop_state::Settings(h.config_path), synced);
  ASSERT_TRUE(copied) << copied.error().text();
  EXPECT_EQ(copied->strategy, "copy");
  EXPECT_FALSE(fs::exists(synced / "areas"));
}

TEST(VaultSetup, RefusesAMissingFolderAndAFileThatDoesNotLoad) {
  Home h;
  const fs::path nowhere = h.dir.path() / "nowhere";
  EXPECT_EQ(desktop_setup::commands::vault_setup(desktop_state::Settings(h.config_path), nowhere).error().text(),
            fmt::format("Path does not exist: {}", nowhere.string()));
  EXPECT_EQ(desktop_setup::commands::vault_status(desktop_state::Settings(h.config_path)),
            (desktop_setup::commands::VaultStatusAnswer{"not_configured", "", "", "Not configured", false}));

  const std::string broken = "[vault\nenabled = true\n";
  write_text(h.config_path, broken);
  EXPECT_FALSE(desktop_setup::commands::vault_setup(desktop_state::Settings(h.config_path), h.notes));
  EXPECT_FALSE(fs::exists(h.notes / "areas"));
  EXPECT_FALSE(vault_unlink(desktop_state::Settings(h.config_path)));
  EXPECT_EQ(read_text(h.config_path), broken);
}

TEST(VaultUnlink, LeavesTheLinkWhereItIs) {
  Home h;
  ASSERT_TRUE(desktop_setup::commands::vault_setup(desktop_state::Settings(h.config_path), h.notes));
  EXPECT_EQ(vault_unlink(desktop_state::Settings(h.config_path)), fmt::format("Vault unlinked (was: {})", h.notes.string()));
  EXPECT_TRUE(fs::is_symlink(h.notes / "areas/meetings"));
  EXPECT_EQ(desktop_setup::commands::vault_status(desktop_state::Settings(h.config_path)).status, "not_configured");
}

}  // namespace
}  // namespace orvane::desktop_settings::commands::vault_setup_test
