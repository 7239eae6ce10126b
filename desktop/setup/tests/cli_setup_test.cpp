// The command-line tool's setup state: where it lives, its every-key-optional reading,
// milliseconds past 64 bits, the snooze and the setup run.
#include "orvane/desktop_setup/cli_setup.hpp"

#include <gtest/gtest.h>

#include "orvane/test_support/env.hpp"
#include "state_file_kept.hpp"

namespace orvane::desktop_setup::cli_setup {
namespace cli_setup_tests {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ScopedEnv;
using test_support::read_text;
using test_support::write_text;

const base::timefmt::Clock::time_point noon = std::chrono::sys_days{std::chrono::year{2025} / 3 / 4} + 12h;
const Millis noon_ms = 1'741'089'600'000;
const Millis past_u64 = (static_cast<Millis>(1) << 64) + 5;

class CliSetupTest : public ::testing::Test {
 protected:
  test_support::TempDir home_;
  ScopedEnv home_env_{"HOME", home_.path().string()};
  ScopedEnv xdg_{"XDG_DATA_HOME", (home_ / "data").string()};
  std::optional<fs::path> file_ = cli_setup_path("com.pellum.desktop.dev");
};

TEST_F(CliSetupTest, TheFileLivesInTheApplicationsDataFolder) {
  EXPECT_EQ(file_, home_ / "data/com.pellum.desktop.dev/cli_setup_state.json");
  {
    ScopedEnv relative{"XDG_DATA_HOME", "data"};
    EXPECT_EQ(cli_setup_path("com.pellum.desktop"), home_ / ".local/share/com.pellum.desktop/cli_setup_state.json");
    ScopedEnv nowhere{"HOME", ""};
    EXPECT_EQ(cli_setup_path("com.pellum.desktop"), std::nullopt);
  }
  // No place: nothing kept, nothing fails.
  EXPECT_TRUE(snooze(std::nullopt, 3, noon));
  EXPECT_EQ(load_cli_setup_state(std::nullopt), CliSetupState{});

  // A folder that exists already, open to others, is narrowed.
  fs::create_directories(file_->parent_path());
  fs::permissions(file_->parent_path(), fs::perms(0755));
  ASSERT_TRUE(snooze(file_, 1, noon));
  EXPECT_EQ(test_support::mode_of(file_->parent_path()), 0700u);
  EXPECT_EQ(test_support::mode_of(*file_), 0600u);
}

TEST_F(CliSetupTest, EveryKeyIsOptionalAndABadValueSpoilsTheWhole) {
  struct Case {
    const char* text;
    CliSetupState want;
  };
  for (const Case& c : {
           Case{"{}", {}},
           Case{R"({"snooze_until_ms":99999999999999,"unknown":true})", {0, 99999999999999, 0, std::nullopt}},
           Case{"[1,2]", {1, 2, 0, std::nullopt}},
           Case{R"({"schema":7,"snooze_until_ms":18446744073709551621,"selected_bundle_path":"/opt/Pellum"})",
                {7, past_u64, 0, "/opt/Pellum"}},
           Case{R"({"schema":1,"last_check_ms":-1})", {}},
           Case{R"({"snooze_until_ms":1.5})", {}},
           Case{R"({"snooze_until_ms":"1"})", {}},
           Case{R"({"schema":1,"schema":1})", {}},
       }) {
    fs::remove_all(home_ / "data");
    fs::create_directories(file_->parent_path());
    write_text(*file_, c.text);
    EXPECT_EQ(load_cli_setup_state(file_), c.want) << c.text;
  }
}

TEST_F(CliSetupTest, SnoozingAndSettingUp) {
  // Missing: nothing snoozed.
  EXPECT_FALSE(install_offer(file_, noon).snoozed);

  ASSERT_TRUE(snooze(file_, 2, noon));
  EXPECT_EQ(read_text(*file_), "{\n  \"schema\": 1,\n  \"snooze_until_ms\": 1741262400000,\n"
                               "  \"last_check_ms\": 0,\n  \"selected_bundle_path\": null\n}");
  EXPECT_TRUE(install_offer(file_, noon + 47h).snoozed);
  EXPECT_FALSE(install_offer(file_, noon + 48h).snoozed);

  // Zero days: snoozed until now, so the next check shows the offer.
  ASSERT_TRUE(snooze(file_, 0, noon));
  EXPECT_EQ(install_offer(file_, noon).snooze_until_ms, noon_ms);
  EXPECT_FALSE(install_offer(file_, noon).snoozed);

  // The largest snooze does not wrap.
  ASSERT_TRUE(snooze(file_, UINT32_MAX, noon));
  EXPECT_EQ(install_offer(file_, noon).snooze_until_ms, noon_ms + static_cast<Millis>(UINT32_MAX) * day_ms);

  ASSERT_TRUE(record_setup_run(file_, "/opt/Pellum", noon + 1h));
  EXPECT_EQ(load_cli_setup_state(file_), (CliSetupState{1, 0, noon_ms + 3'600'000, "/opt/Pellum"}));
  EXPECT_FALSE(install_offer(file_, noon).snoozed);
}

TEST_F(CliSetupTest, MillisecondsPast64BitsSurviveAStore) {
  const CliSetupState big{1, past_u64, past_u64 - 1, "/opt/Pellum \"1\""};
  ASSERT_TRUE(store_cli_setup_state(file_, big));
  EXPECT_EQ(load_cli_setup_state(file_), big);
  EXPECT_TRUE(install_offer(file_, noon).snoozed);
}

TEST_F(CliSetupTest, ADamagedFileIsKeptAsideAndAStoreFailureIsReported) {
  fs::create_directories(file_->parent_path());
  write_text(*file_, R"({"last_check_ms":-5})");
  ASSERT_TRUE(snooze(file_, 1, noon));
  EXPECT_EQ(desktop_state::kept_aside(*file_), 1);
  EXPECT_EQ(load_cli_setup_state(file_).snooze_until_ms, noon_ms + day_ms);

  // A file where its folder should be: the store says why.
  const auto blocked = cli_setup_path("blocked");
  fs::create_directories(home_ / "data");
  write_text(home_ / "data/blocked", "not a folder");
  EXPECT_FALSE(snooze(blocked, 1, noon));
}

TEST(InstallCandidates, CopiesInABuildTreeCountOnlyWhenTheyAreTheRunningOne) {
  const fs::path running = "/home/ada/src/pellum/build/desktop/app/pellum-app";
  const struct {
    fs::path candidate;
    bool kept;
  } cases[] = {
      {running, true},
      {"/home/ada/src/pellum//build/desktop/./app/../app/pellum-app", false},
      {"/home/ada/src/pellum//build/desktop/app/pellum-app", true},
      {"/home/ada/src/pellum/build/cli/pellum", false},
      {"/home/ada/src/pellum/out/CMakeFiles/pellum.dir/pellum", false},
      {"/usr/bin/pellum", true},
      {"/opt/Pellum/pellum-app", true},
      {"/home/ada/builds/pellum", true},
      {std::string("/home/ada/\xff/build/pellum"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(keep_install_candidate(running, c.candidate), c.kept) << c.candidate;
}

}  // namespace cli_setup_tests
}  // namespace orvane::desktop_setup::cli_setup
