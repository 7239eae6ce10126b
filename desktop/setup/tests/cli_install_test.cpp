// Putting `pellum` on the PATH in a temporary home with fake shells: the link and its
// backups, the managed block (once, as bytes, never in `.bash_profile`, through a linked
// `.zshrc`), fish, a login shell that never answers, and the install state report.
#include "orvane/desktop_setup/cli_install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "orvane/test_support/env.hpp"

namespace orvane::desktop_setup::cli_setup {
namespace cli_install_tests {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::read_text;
using test_support::write_script;
using test_support::write_text;

const std::string block = std::string(block_start) + "\n" + std::string(block_line) + "\n" + std::string(block_end) + "\n";

std::size_t count_of(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class CliInstall : public ::testing::Test {
 protected:
  CliInstall() {
    fs::create_directories(home_);
    // An installation: a prefix whose bin holds the desktop program and `pellum`.
    write_script(prefix_ / "bin/pellum-app", "exit 0");
    write_script(prefix_ / "bin/pellum", "echo 'pellum 0.30.6'");
    places_.executable = prefix_ / "bin/pellum-app";
    places_.home = home_;
    places_.path_env = tools_.string();
    places_.app_version = "0.30.6";
    places_.bundle_id = "com.pellum.desktop";
    places_.state_file = tmp_ / "data/cli_setup_state.json";
    places_.known_prefixes = {prefix_};
    places_.shell_budget = 2s;
    use_shell("bash", "exit 0");
  }

  // The login shell: a fake named like the real one, printing what `body` prints.
  void use_shell(const std::string& name, const std::string& body) {
    places_.shell = write_script(tmp_ / "shells" / name, body).string();
  }

  test_support::TempDir tmp_;
  fs::path home_ = tmp_ / "home";
  fs::path prefix_ = tmp_ / "opt/pellum";
  fs::path tools_ = tmp_ / "tools";
  fs::path local_ = home_ / ".local/bin";
  CliPlaces places_;
};

// ---- The link ----

TEST_F(CliInstall, TheLinkIsMadeReplacedOrLeftAndAFileInItsPlaceIsKeptAside) {
  const fs::path target = prefix_ / "bin/pellum";
  auto made = install_symlink(target, home_);
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_TRUE(made->created_local_bin);
  EXPECT_FALSE(made->already_correct);
  EXPECT_EQ(fs::read_symlink(local_ / "pellum"), target);

  auto again = install_symlink(target, home_);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->created_local_bin);
  EXPECT_TRUE(again->already_correct);
  EXPECT_EQ(again->backup, std::nullopt);

  // An older installation's link is replaced without a backup.
  fs::remove(local_ / "pellum");
  fs::create_symlink("/usr/bin/pellum", local_ / "pellum");
  auto replaced = install_symlink(target, home_);
  ASSERT_TRUE(replaced);
  EXPECT_FALSE(replaced->already_correct);
  EXPECT_EQ(replaced->backup, std::nullopt);
  EXPECT_EQ(fs::read_symlink(local_ / "pellum"), target);
}

// A folder on the PATH, or one holding a shell's start-up file, that others could write
// to would let them run programs as this user: what is made for the link and the block is
// owner-only whatever the umask; HOME keeps its mode.
TEST_F(CliInstall, TheFoldersMadeForTheLinkAndTheBlockAreOwnerOnlyAtUmaskZero) {
  fs::permissions(home_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  const mode_t before = ::umask(0);
  auto made = install_symlink(prefix_ / "bin/pellum", home_);
  auto appended = append_path_block(home_ / ".config/fish/config.fish");
  ::umask(before);
  ASSERT_TRUE(made) << made.error().text();
  ASSERT_TRUE(appended) << appended.error().text();
  const auto mode = [](const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
  };
  EXPECT_EQ(mode(home_), 0755u);
  EXPECT_EQ(mode(home_ / ".local"), 0700u);
  EXPECT_EQ(mode(local_), 0700u);
  EXPECT_EQ(mode(home_ / ".config"), 0700u);
  EXPECT_EQ(mode(home_ / ".config/fish"), 0700u);
}

TEST_F(CliInstall, ACopyInTheLinksPlaceIsMovedAsideAndOnlyTheThreeNewestBackupsStay) {
  fs::create_directories(local_);
  const std::vector<std::string> old = {"pellum.bak-100", "pellum.bak-200", "pellum.bak-300", "pellum.bak-400"};
  for (std::size_t i = 0; i < old.size(); ++i) {
    write_text(local_ / old[i], "old");
    const struct utimbuf when{static_cast<time_t>(1000 + i), static_cast<time_t>(1000 + i)};
    ::utime((local_ / old[i]).c_str(), &when);
  }
  write_text(local_ / "pellum", "an older copy");
  auto moved = install_symlink(prefix_ / "bin/pellum", home_);
  ASSERT_TRUE(moved) << moved.error().text();
  ASSERT_TRUE(moved->backup);
  EXPECT_EQ(read_text(*moved->backup), "an older copy");
  EXPECT_TRUE(fs::path(*moved->backup).filename().string().starts_with("pellum.bak-"));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(local_))
    if (e.path().filename().string().starts_with("pellum.bak-")) left.push_back(e.path().filename().string());
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{fs::path(*moved->backup).filename().string(), "pellum.bak-300",
                                            "pellum.bak-400"}));
}

// ---- The managed block ----

TEST_F(CliInstall, TheBlockIsAppendedOnceAndFoundAsBytes) {
  struct Case {
    std::string name;
    std::optional<std::string> before;  // none: no file
    bool appended;
    std::string after;
  };
  const std::string latin1 = "caf\xe9\n";
  const std::vector<Case> cases = {
      {"missing", std::nullopt, true, block},
      {"text", "alias ll='ls -l'\n", true, "alias ll='ls -l'\n\n" + block},
      {"holding", "x\n" + block, false, "x\n" + block},
      // Not UTF-8, yet holding the block: it must not gain another one.
      {"latin1", latin1 + block, false, latin1 + block},
  };
  for (const Case& c : cases) {
    const fs::path file = home_ / ("rc-" + c.name);
    if (c.before) write_text(file, *c.before);
    auto first = append_path_block(file);
    ASSERT_TRUE(first) << c.name;
    EXPECT_EQ(*first, c.appended) << c.name;
    auto second = append_path_block(file);
    ASSERT_TRUE(second) << c.name;
    EXPECT_FALSE(*second) << c.name;
    EXPECT_EQ(read_text(file), c.after) << c.name;
  }
}

TEST_F(CliInstall, AStartUpFileThatCannotBeReadIsReportedAndLeftAlone) {
  fs::create_directories(home_ / ".zshrc");  // a folder: reading it fails
  EXPECT_FALSE(append_path_block(home_ / ".zshrc"));
  const ShellPathResult result = configure_shell_path(ShellKind::Zsh, places_);
  EXPECT_EQ(result.action, "skipped");
  EXPECT_EQ(result.files_touched, (std::vector<std::string>{(home_ / ".zshrc").string()}));
  ASSERT_TRUE(result.note);
  EXPECT_NE(result.note->find(".zshrc could not be read"), std::string::npos) << *result.note;
  EXPECT_TRUE(fs::is_directory(home_ / ".zshrc"));
}

TEST_F(CliInstall, ALinkedZshrcStaysALinkAndItsTargetGetsTheBlock) {
  write_text(tmp_ / "dotfiles-zshrc", "export EDITOR=vi\n");
  fs::create_symlink(tmp_ / "dotfiles-zshrc", home_ / ".zshrc");
  const ShellPathResult result = configure_shell_path(ShellKind::Zsh, places_);
  EXPECT_EQ(result.action, "appended");
  EXPECT_TRUE(fs::is_symlink(home_ / ".zshrc"));
  EXPECT_EQ(read_text(tmp_ / "dotfiles-zshrc"), "export EDITOR=vi\n\n" + block);
}

TEST_F(CliInstall, BashGetsTheBlockInBashrcOnlyAndHearsOfItsProfile) {
  write_text(home_ / ".profile",
             "if [ -d \"$HOME/.local/bin\" ] ; then\n    PATH=\"$HOME/.local/bin:$PATH\"\nfi\n");
  const ShellPathResult result = configure_shell_path(ShellKind::Bash, places_);
  EXPECT_EQ(result.action, "appended");
  EXPECT_EQ(result.files_touched, (std::vector<std::string>{(home_ / ".bashrc").string()}));
  // A new .bash_profile would make login shells skip .profile.
  EXPECT_FALSE(fs::exists(home_ / ".bash_profile"));
  EXPECT_EQ(read_text(home_ / ".bashrc"), block);
  EXPECT_EQ(result.note, "Your ~/.profile already adds ~/.local/bin to PATH: a new login shell picks it up.");

  fs::remove(home_ / ".profile");
  const ShellPathResult again = configure_shell_path(ShellKind::Bash, places_);
  EXPECT_EQ(again.action, "skipped");
  EXPECT_EQ(again.note, std::nullopt);
  EXPECT_EQ(count_of(read_text(home_ / ".bashrc"), block_start), 1u);
}

TEST_F(CliInstall, FishNushellAndOtherShells) {
  const ShellPathResult no_fish = configure_shell_path(ShellKind::Fish, places_);
  EXPECT_EQ(no_fish.action, "manual");
  EXPECT_EQ(no_fish.manual_snippet, std::string(fish_snippet));

  const fs::path asked = tmp_ / "fish-asked";
  write_script(tools_ / "fish", "echo \"$2\" >> '" + asked.string() + "'\ncase \"$2\" in if*) echo yes;; esac");
  const ShellPathResult fish = configure_shell_path(ShellKind::Fish, places_);
  EXPECT_EQ(fish.action, "fish-add-path");
  EXPECT_EQ(fish.manual_snippet, std::nullopt);
  EXPECT_NE(read_text(asked).find("fish_add_path -U $HOME/.local/bin"), std::string::npos);

  write_script(tools_ / "fish", "echo no");
  EXPECT_EQ(configure_shell_path(ShellKind::Fish, places_).action, "manual");

  const ShellPathResult nu = configure_shell_path(ShellKind::Nushell, places_);
  EXPECT_EQ(nu.action, "manual");
  EXPECT_EQ(nu.manual_snippet, std::string(nushell_snippet));
  EXPECT_EQ(configure_shell_path(ShellKind::Other, places_).manual_snippet, std::string(other_snippet));
  EXPECT_TRUE(fs::is_empty(home_));
}

// ---- The install run ----

TEST_F(CliInstall, ARunLinksTheInstallationsProgramSetsUpTheShellAndRecordsIt) {
  use_shell("zsh", "exit 0");
  auto ran = run_setup({}, places_);
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_EQ(ran->symlink.target, (prefix_ / "bin/pellum").string());
  EXPECT_EQ(ran->symlink.link, (local_ / "pellum").string());
  EXPECT_EQ(ran->path.shell, "zsh");
  EXPECT_EQ(ran->path.action, "appended");
  EXPECT_EQ(ran->bundle_root, prefix_.string());
  EXPECT_EQ(ran->bundle_id, "com.pellum.desktop");
  EXPECT_FALSE(ran->adhoc_signed);
  const CliSetupState state = load_cli_setup_state(places_.state_file);
  EXPECT_EQ(state.schema, 1u);
  EXPECT_EQ(state.selected_bundle_path, prefix_.string());
  EXPECT_GT(state.last_check_ms, 0u);

  // The shell now finds the link: nothing more is written.
  use_shell("zsh", "echo '" + (local_ / "pellum").string() + "'");
  auto again = run_setup({}, places_);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->symlink.already_correct);
  EXPECT_EQ(again->path.action, "skipped");
  EXPECT_TRUE(again->path.files_touched.empty());
  EXPECT_EQ(count_of(read_text(home_ / ".zshrc"), block_start), 1u);
}

TEST_F(CliInstall, ARunRefusesWhatIsNoInstallationAndAnInstallationWithoutItsProgram) {
  auto elsewhere = run_setup({.bundle_root = (tmp_ / "home").string()}, places_);
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().text(), (tmp_ / "home").string() + " is not a Pellum installation: it holds no pellum-app.");

  const fs::path other = tmp_ / "other";
  write_script(other / "bin/pellum-app-dev", "exit 0");
  write_script(other / "bin/pellum-riscv64-linux-gnu", "exit 0");
  auto missing = run_setup({.bundle_root = other.string()}, places_);
  ASSERT_FALSE(missing);
  const std::string text = missing.error().text();
  EXPECT_NE(text.find("(" + target_triple() + ")"), std::string::npos) << text;
  EXPECT_NE(text.find("(Looked in: " + (other / "bin").string() + ")"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(local_));

  // Another installation named by the page is linked and remembered.
  write_script(other / "bin/pellum", "exit 0");
  auto linked = run_setup({.bundle_root = other.string()}, places_);
  ASSERT_TRUE(linked) << linked.error().text();
  EXPECT_EQ(linked->bundle_id, "com.pellum.desktop.dev");
  EXPECT_EQ(load_cli_setup_state(places_.state_file).selected_bundle_path, other.string());
}

// A login shell whose start-up waits for input is stopped at its budget; the program on
// the application's own PATH still counts.
TEST_F(CliInstall, ALoginShellThatNeverAnswersIsStopped) {
  places_.shell_budget = 300ms;
  use_shell("bash", "read answer; sleep 30; echo /nowhere/pellum");
  write_script(tools_ / "pellum", "echo 1.0.0");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(path_candidates(places_), (std::vector<fs::path>{tools_ / "pellum"}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

// A login shell that reads no start-up file (bash -lc reads no .bashrc) and this
// program's PATH, set before the run, both miss the new link: the run's own block counts.
TEST_F(CliInstall, AfterARunTheLinkIsFoundThoughNeitherPathHasTheFolder) {
  for (const std::string shell : {"bash", "zsh"}) {
    use_shell(shell, "exit 0");
    EXPECT_TRUE(path_candidates(places_).empty()) << shell;
    ASSERT_TRUE(run_setup({}, places_)) << shell;
    EXPECT_EQ(path_candidates(places_), (std::vector<fs::path>{local_ / "pellum"})) << shell;
    fs::remove_all(home_);
    fs::create_directories(home_);
  }
  // Without the block, or the link, the folder is not on any PATH.
  write_script(local_ / "pellum", "echo 'pellum 0.30.6'");
  EXPECT_TRUE(path_candidates(places_).empty());
}

// ---- The report ----

TEST(CliVersion, TheFirstWordWithTwoDotsIsTheVersion) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"pellum v0.30.6\n", "0.30.6"}, {"pellum 0.30", std::nullopt}, {"pellum 1.2.3-beta", std::nullopt},
      {"vv2.0.1 extra 3.3.3", "2.0.1"}, {"", std::nullopt},
      // Dots without their numbers are no version, and the real one after them still counts.
      {"pellum .. 0.30.6", "0.30.6"}, {"v..", std::nullopt}, {"1..2 .1.2 1.2.", std::nullopt},
  };
  for (const auto& [output, want] : cases) EXPECT_EQ(parse_version(output), want) << output;
}

TEST_F(CliInstall, TheReportNamesWhatTheShellFinds) {
  clear_install_method_cache();
  auto report = install_report(places_);
  EXPECT_EQ(report["path_candidates"], nlohmann::json::array());
  EXPECT_TRUE(report["path_binary"].is_null());
  EXPECT_TRUE(report["path_version"].is_null());
  EXPECT_EQ(report["install_method"], "none");
  EXPECT_EQ(report["in_sync"], false);
  EXPECT_EQ(report["bundle_root"], prefix_.string());
  EXPECT_EQ(report["app_macos_dir"], (prefix_ / "bin").string());
  EXPECT_EQ(report["shell"], "bash");
  EXPECT_EQ(report["translocated"], false);
  ASSERT_EQ(report["known_bundles"].size(), 1u);
  EXPECT_EQ(report["known_bundles"][0]["is_running"], true);
  EXPECT_EQ(report["known_bundles"][0]["version"], "0.30.6");

  // The installation's own program, found twice through two spellings, counts once.
  const std::string bundled = (prefix_ / "bin/pellum").string();
  use_shell("bash", "echo '" + bundled + "'; echo '" + prefix_.string() + "//bin/pellum" + "'");
  report = install_report(places_);
  EXPECT_EQ(report["path_binary"], bundled);
  EXPECT_EQ(report["path_version"], "0.30.6");
  EXPECT_EQ(report["in_sync"], true);
  EXPECT_EQ(report["install_method"], "bundled");

  // Another program first: a conflict.
  write_script(tools_ / "pellum", "echo 'pellum 0.29.0'");
  use_shell("bash", "echo '" + (tools_ / "pellum").string() + "'; echo '" + bundled + "'");
  report = install_report(places_);
  EXPECT_EQ(report["path_binary"], (tools_ / "pellum").string());
  EXPECT_EQ(report["in_sync"], false);
  EXPECT_EQ(report["install_method"], "conflict");
}

// A page polling the report must not rerun the package manager's listing; a recheck does.
TEST_F(CliInstall, TheMethodIsRememberedUntilARecheck) {
  clear_install_method_cache();
  const fs::path program = write_script(tmp_ / "copy/pellum", "exit 0");
  EXPECT_EQ(install_method(program, places_), "other");
  write_script(tmp_ / "copy/pellum-app", "exit 0");
  EXPECT_EQ(install_method(program, places_), "other");
  clear_install_method_cache();
  EXPECT_EQ(install_method(program, places_), "bundled");
  EXPECT_EQ(install_method(std::nullopt, places_), "none");
  EXPECT_EQ(install_method(write_script(tmp_ / ".cargo/bin/pellum", "exit 0"), places_), "cargo");
}

TEST_F(CliInstall, TheSnoozeIsAnsweredAndReported) {
  auto until = snooze_prompt(places_, 7);
  ASSERT_TRUE(until) << until.error().text();
  EXPECT_EQ(load_cli_setup_state(places_.state_file).snooze_until_ms, *until);
  EXPECT_EQ(install_report(places_)["snoozed"], true);
  EXPECT_EQ(install_report(places_)["snooze_until_ms"], *until);
}

}  // namespace cli_install_tests
}  // namespace orvane::desktop_setup::cli_setup
