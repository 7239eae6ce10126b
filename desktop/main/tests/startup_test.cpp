// The desktop start-up's decisions: the first-run settings, the interface language, the
// capture-recovery test root's refusals and the hotkey diagnosis's options and text.
#include "orvane/desktop_main/startup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "orvane/config/config.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_main::startup {
namespace {

namespace fs = std::filesystem;
using orvane::test_support::TempDir;

TEST(FirstRun, DefaultsPutMeetingsInTheDataDirectoryAndTurnShortcutsOff) {
  config::Config config;
  config.dictation.hotkey_enabled = true;
  config.palette.shortcut_enabled = true;
  apply_first_run_defaults(config, "/home/u/.pellum");
  EXPECT_EQ(config.output_dir, fs::path("/home/u/.pellum/meetings"));
  EXPECT_EQ(config.transcription.engine, "whisper");
  EXPECT_EQ(config.call_detection.apps,
            (std::vector<std::string>{"google-meet", "teams-web", "zoom.us", "Microsoft Teams", "Webex", "FaceTime",
                                      "WhatsApp", "Telegram", "Signal", "Discord", "Slack"}));
  EXPECT_TRUE(config.call_detection.enabled);
  EXPECT_FALSE(config.call_detection.auto_record);
  EXPECT_FALSE(config.dictation.hotkey_enabled);
  EXPECT_FALSE(config.palette.shortcut_enabled);
  EXPECT_FALSE(config.voice.store_meeting_embeddings);
  EXPECT_TRUE(config.live_transcript.recording_sidecar);
  // A new note waits for the user's Record.
  EXPECT_FALSE(config.ui.new_note_records);
}

TEST(Flavour, OnlyAnIdentifierWithDotDevIsADevelopmentBuild) {
  EXPECT_TRUE(development_build("com.pellum.desktop.dev"));
  EXPECT_TRUE(development_build("com.pellum.dev.desktop"));
  EXPECT_FALSE(development_build("com.pellum.desktop"));
}

TEST(InterfaceLanguage, AutoInAnyCaseIsEnglishAndAnythingElsePassesThrough) {
  EXPECT_EQ(interface_language("auto"), "en");
  EXPECT_EQ(interface_language("AUTO"), "en");
  EXPECT_EQ(interface_language("Auto"), "en");
  EXPECT_EQ(interface_language("pt-BR"), "pt-BR");
  EXPECT_EQ(interface_language(""), "");
}

class RecoveryRootTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(root.path() / "out"); }
  void write_config(const std::string& extra, const std::string& output = "") const {
    std::ofstream(root.path() / "config.toml")
        << "output_dir = \"" << (output.empty() ? (root.path() / "out").string() : output) << "\"\n"
        << extra;
  }
  std::expected<RecoveryRoot, desktop_state::DesktopError> check(
      std::vector<std::string> args, std::string_view identifier = development_identifier) const {
    return validate_recovery_root(identifier, args);
  }
  std::vector<std::string> args() const { return {"--capture-recovery-test-root", root.path().string()}; }

  TempDir root;
  TempDir elsewhere;
};

TEST_F(RecoveryRootTest, AValidRootIsAcceptedAndGetsAPrivateState) {
  write_config("");
  const auto accepted = check(args());
  ASSERT_TRUE(accepted) << accepted.error().text();
  EXPECT_EQ(accepted->config, fs::canonical(root.path()) / "config.toml");
  struct stat info {};
  ASSERT_EQ(::stat(accepted->state.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(RecoveryRootTest, RefusalsNameTheFirstCheckThatFails) {
  struct Case {
    std::string name;
    std::string identifier;
    std::vector<std::string> args;
    std::string config_extra;  // "-" writes no config.toml
    std::string output;
    std::string refusal;
  };
  const std::string dir = root.path().string();
  const std::string dev(development_identifier);
  const std::vector<Case> cases = {
      {"release build", std::string(release_identifier), args(), "", "",
       "only Pellum Dev accepts the recovery test argument"},
      {"extra value",
       dev,
       {"--capture-recovery-test-root", dir, "more"},
       "",
       "",
       "provide exactly one absolute test directory"},
      {"after another argument",
       dev,
       {"--login-item", "--capture-recovery-test-root", dir},
       "",
       "",
       "provide exactly one absolute test directory"},
      {"no value", dev, {"--capture-recovery-test-root"}, "", "", "provide exactly one absolute test directory"},
      {"relative",
       dev,
       {"--capture-recovery-test-root", "relative/dir"},
       "",
       "",
       "the test directory must already exist and be absolute"},
      {"missing",
       dev,
       {"--capture-recovery-test-root", dir + "/nothing"},
       "",
       "",
       "the test directory must already exist and be absolute"},
      {"no config", dev, args(), "-", "", "the test directory needs a valid config.toml"},
      {"malformed config", dev, args(), "[[[", "", "Pellum config exists but is malformed"},
      {"output missing", dev, args(), "", dir + "/absent", "create the test output directory before launch"},
      {"output outside", dev, args(), "", elsewhere.path().string(),
       "test output must stay inside the test directory with exports disabled"},
      {"knowledge export", dev, args(), "[knowledge]\nenabled = true\n", "",
       "test output must stay inside the test directory with exports disabled"},
      {"daily notes", dev, args(), "[daily_notes]\nenabled = true\n", "",
       "test output must stay inside the test directory with exports disabled"},
      {"post-record hook", dev, args(), "[hooks]\npost_record = \"/bin/true\"\n", "",
       "test output must stay inside the test directory with exports disabled"},
  };
  for (const Case& c : cases) {
    fs::remove(root.path() / "config.toml");
    if (c.config_extra != "-") write_config(c.config_extra, c.output);
    const auto refused = check(c.args, c.identifier);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_TRUE(refused.error().text().starts_with(c.refusal)) << c.name << ": " << refused.error().text();
    EXPECT_FALSE(fs::exists(root.path() / "state")) << c.name;
  }
}

TEST(HotkeyOptions, LaterOptionsWinAndUnusableOnesAreIgnored) {
  struct Case {
    std::vector<std::string> args;
    std::optional<fs::path> output;
    std::int64_t keycode;
  };
  const std::vector<Case> cases = {
      {{"--diagnose-hotkey"}, std::nullopt, 63},
      {{"--diagnose-hotkey", "--diagnose-hotkey-output", "/tmp/a.json"}, "/tmp/a.json", 63},
      {{"--diagnose-hotkey", "--diagnose-hotkey-output=/tmp/b.json"}, "/tmp/b.json", 63},
      {{"--diagnose-hotkey", "--diagnose-hotkey-output"}, std::nullopt, 63},
      {{"--diagnose-hotkey-keycode", "57", "--diagnose-hotkey"}, std::nullopt, 57},
      {{"--diagnose-hotkey", "--diagnose-hotkey-keycode=+10"}, std::nullopt, 10},
      {{"--diagnose-hotkey", "--diagnose-hotkey-keycode=-4"}, std::nullopt, -4},
      {{"--diagnose-hotkey", "--diagnose-hotkey-keycode=abc"}, std::nullopt, 63},
      {{"--diagnose-hotkey", "--diagnose-hotkey-keycode=12x"}, std::nullopt, 63},
      {{"--diagnose-hotkey", "--diagnose-hotkey-keycode"}, std::nullopt, 63},
      {{"--diagnose-hotkey-keycode=1", "--diagnose-hotkey-keycode", "2"}, std::nullopt, 2},
  };
  for (const Case& c : cases) {
    const auto options = parse_hotkey_options(c.args, 63);
    EXPECT_EQ(options.output, c.output) << c.args.back();
    EXPECT_EQ(options.keycode, c.keycode) << c.args.back();
  }
}

TEST(HotkeyDiagnostic, SortedMembersAndTheBundleRootOnlyInsideABundle) {
  const HotkeyProbe probe{57, true, "active", "ok", 12};
  const auto bundled = hotkey_diagnostic_json(fs::path("/Applications/Pellum.app/Contents/MacOS/pellum-app"), probe);
  ASSERT_TRUE(bundled);
  const auto parsed = nlohmann::json::parse(*bundled);
  EXPECT_EQ(parsed["bundle_root"], "/Applications/Pellum.app");
  EXPECT_EQ(parsed["probe"]["keycode"], 57);
  EXPECT_TRUE(bundled->starts_with("{\n  \"bundle_root\""));
  EXPECT_NE(bundled->find("\"probe\": {\n    \"elapsed_ms\": 12,\n    \"input_monitoring_granted\": true"),
            std::string::npos)
      << *bundled;

  const auto plain = nlohmann::json::parse(*hotkey_diagnostic_json(fs::path("/usr/bin/pellum-app"), probe));
  EXPECT_TRUE(plain["bundle_root"].is_null());
  const auto unknown = nlohmann::json::parse(*hotkey_diagnostic_json(std::nullopt, probe));
  EXPECT_TRUE(unknown["current_exe"].is_null());
  EXPECT_FALSE(hotkey_diagnostic_json(fs::path("/tmp/\xff"), probe));
}

}  // namespace
}  // namespace orvane::desktop_main::startup
