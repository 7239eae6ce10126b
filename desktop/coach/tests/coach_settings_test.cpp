// The Coach settings rows, called the way the settings pages call them, over a
// settings file in a temporary home and a readiness check handed in.
#include "orvane/desktop_coach/coach_settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "orvane/config/config.hpp"
#include "orvane/desktop_coach/coach_rows.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_coach::coach_settings_test {
namespace {

namespace dd = desktop_dispatch;
namespace fs = std::filesystem;
using desktop_test_support::FakeInvoke;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

nlohmann::json settings(std::string goal, std::string model = "on-device", std::string arming = "automatic") {
  return {{"enabled", true},
          {"meetingGoal", std::move(goal)},
          {"modelChoice", std::move(model)},
          {"armingBehavior", std::move(arming)},
          {"criticalNotificationsOnly", false}};
}

struct CoachSettings : ::testing::Test {
  test_support::TempDir home;
  fs::path config = home / "config.toml";
  dd::Rows rows;
  dd::Grants grants = *dd::Grants::parse(
      R"({"main":{"pages":["pellum.html"],"commands":["cmd_get_coach_settings","cmd_set_coach_settings",)"
      R"("cmd_mark_coach_onboarding_seen"]}})");
  dd::Managed managed;
  FakeInvoke invoke{rows, grants, managed, {.workers = 1}};
  commands::CoachReadiness readiness{false, "ollama", "qwen3.5:4b"};
  int probes = 0;

  CoachSettings() {
    CoachRowServices services;
    services.settings = std::make_shared<const desktop_state::Settings>(config);
    services.readiness = [this](const config::Config&) {
      ++probes;
      return readiness;
    };
    services.runtime = [this] { return &invoke.runtime(); };
    bind_coach_rows(rows, services);
  }

  dd::Answer call(const char* name, nlohmann::json payload = nlohmann::json::object()) {
    return invoke.answer(name, std::move(payload));
  }
  dd::Answer save(nlohmann::json input) { return call("cmd_set_coach_settings", {{"settings", std::move(input)}}); }
};

TEST_F(CoachSettings, TheAnswerFollowsTheFileAndTheReadinessCheck) {
  EXPECT_EQ(
      call("cmd_get_coach_settings"),
      dd::success(R"({"enabled":false,"meetingGoal":"","modelChoice":"on-device","cloudConfigured":false,)"
                  R"("armingBehavior":"ask-each-meeting","criticalNotificationsOnly":true,"onboardingSeen":false,)"
                  R"("localModelReady":true,"guidedSetup":null,"advancedProvider":"ollama",)"
                  R"("advancedModel":"qwen3.5:4b","cloudNote":null})"));
  EXPECT_EQ(probes, 1);

  // No model server: set-up is needed, with the private-model card.
  readiness = {true, "ollama", "llama3.2"};
  const auto answer = nlohmann::json::parse(call("cmd_get_coach_settings").json);
  EXPECT_EQ(answer["localModelReady"], false);
  EXPECT_EQ(answer["guidedSetup"]["action"]["command"], "pellum coach setup");
  EXPECT_EQ(answer["advancedModel"], "llama3.2");
}

TEST_F(CoachSettings, GoalsAreCountedInCharactersAfterTrimming) {
  // "é" and an emoji count one character each; the spaces around are trimmed first.
  const std::string five_hundred = std::string(497, 'x') + "é😀a";
  const struct {
    std::string goal;
    std::optional<std::string> stored;
    bool ok;
  } cases[] = {
      {"  " + five_hundred + "  ", five_hundred, true},
      {five_hundred + "b", std::nullopt, false},
      {"   ", std::nullopt, true},
  };
  for (const auto& c : cases) {
    fs::remove(config);
    const dd::Answer answer = save(settings(c.goal));
    ASSERT_EQ(answer.ok, c.ok) << answer.json;
    if (!c.ok) {
      EXPECT_EQ(answer, dd::failure_text("Keep the meeting goal under 500 characters."));
      EXPECT_FALSE(fs::exists(config));
      continue;
    }
    EXPECT_EQ(config::Config::load_from(config).copilot.meeting_goal, c.stored);
    EXPECT_EQ(nlohmann::json::parse(answer.json)["meetingGoal"], c.stored.value_or(""));
  }
}

TEST_F(CoachSettings, RefusedChoicesSaveNothing) {
  std::ofstream(config) << "[copilot]\nenabled = false\n";
  const std::string before = read(config);
  const struct {
    nlohmann::json input;
    std::string refusal;
  } cases[] = {
      {settings("", "cloud"), "Cloud is not configured for Coach on this computer."},
      {settings("", "on-device", "Automatic"), "Choose when Coach should start from the options shown."},
      {settings("", "local"), "Choose an AI model from the options shown."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(save(c.input), dd::failure_text(c.refusal));
    EXPECT_EQ(read(config), before);
  }

  // A malformed file is refused with its problem, not saved as the defaults.
  std::ofstream(config) << "[copilot\nenabled = false\n";
  const dd::Answer malformed = save(settings("Decide"));
  ASSERT_FALSE(malformed.ok);
  EXPECT_NE(malformed.json.find("malformed"), std::string::npos) << malformed.json;
  EXPECT_EQ(read(config), "[copilot\nenabled = false\n");
}

TEST_F(CoachSettings, CloudWhenAllowedIsSavedAndShownWithItsNote) {
  std::ofstream(config) << "[copilot]\nallow_cloud = true\nfast_model = \"big-model\"\n";
  const dd::Answer answer = save(settings("Decide", "cloud", "off"));
  ASSERT_TRUE(answer.ok) << answer.json;
  const auto view = nlohmann::json::parse(answer.json);
  EXPECT_EQ(view["modelChoice"], "cloud");
  EXPECT_EQ(view["advancedProvider"], "cloud");
  EXPECT_EQ(view["advancedModel"], "big-model");
  EXPECT_EQ(view["armingBehavior"], "off");
  EXPECT_EQ(view["cloudNote"],
            "Cloud coaching is configured, but this app version cannot connect to it yet. Choose On-device to use "
            "Coach now.");
  const config::Config saved = config::Config::load_from(config);
  EXPECT_EQ(saved.copilot.fast_provider, "cloud");
  EXPECT_TRUE(saved.copilot.allow_cloud);
  EXPECT_EQ(saved.copilot.arming_behavior, config::ArmingBehavior::Off);

  // Back on the device: the provider the pages cannot name is "auto-local".
  ASSERT_TRUE(save(settings("Decide")).ok);
  EXPECT_EQ(config::Config::load_from(config).copilot.fast_provider, "auto-local");
}

TEST_F(CoachSettings, TheIntroductionIsMarkedOnce) {
  EXPECT_EQ(call("cmd_mark_coach_onboarding_seen"), dd::success("null"));
  EXPECT_TRUE(config::Config::load_from(config).copilot.onboarding_seen);
  // A second mark does not write: a save replaces the file by another one.
  const auto inode = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(config.c_str(), &st), 0);
    return st.st_ino;
  };
  const auto before = inode();
  EXPECT_EQ(call("cmd_mark_coach_onboarding_seen"), dd::success("null"));
  EXPECT_EQ(inode(), before);
}

}  // namespace
}  // namespace orvane::desktop_coach::coach_settings_test
