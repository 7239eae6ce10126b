// One Coach session through its hooks alone, as a program other than the command line
// runs it: with no usable model it records that setup is needed and says nothing; a
// second session is refused while one holds the lock; a session stopped by its program
// says its lines in order and leaves the status file off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/copilot_coach/control.hpp"
#include "orvane/copilot_coach/session.hpp"
#include "provider_stub.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::copilot_coach {
namespace session_test {

namespace fs = std::filesystem;

class CoachSession : public ::testing::Test {
 protected:
  test_support::TempDir home;
  test_support::ScopedEnv home_env{"HOME", home.path().string()};
  test_support::ScopedEnv data_env{"ORVANE_DATA_DIR", (home / "data").string()};
  test_support::ScopedEnv config_env{"ORVANE_CONFIG_PATH", (home / "config.toml").string()};
  test_support::ProviderStub stub;
  std::vector<std::string> said;
  SessionRequest request{.goal = "close the deal", .surface = "stdout"};
  SessionHooks hooks;
  config::Config config;

  CoachSession() {
    fs::create_directories(home / "data");
    stub.answer_always({200, "{}"});
    hooks.say = [this](std::string_view line) { said.emplace_back(line); };
    config.copilot.history_grounding = false;
  }
};

TEST_F(CoachSession, WithoutAUsableModelSetupIsNeededAndNothingIsHeld) {
  const test_support::ScopedEnv host("OLLAMA_HOST", "http://192.0.2.1:11434");  // off this computer: refused
  auto outcome = run_session(request, config, hooks);
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_EQ(outcome->end, SessionEnd::SetupNeeded);
  ASSERT_TRUE(outcome->setup_needed);
  EXPECT_TRUE(said.empty());
  const auto status = control::read_session_status();
  EXPECT_FALSE(status.active);
  EXPECT_EQ(status.goal, "close the deal");
  EXPECT_TRUE(status.setup_needed);
  EXPECT_FALSE(fs::exists(control::pid_path()));
}

TEST_F(CoachSession, ASecondSessionIsRefusedWhileOneHoldsTheLock) {
  const test_support::ScopedEnv host("OLLAMA_HOST", stub.url() + "/");
  auto held = control::create_session_guard();
  ASSERT_TRUE(held);
  auto refused = run_session(request, config, hooks);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Coach is already running. Stop it before starting another session");
  EXPECT_TRUE(said.empty());
}

TEST_F(CoachSession, StoppedByItsProgramItSaysItsLinesAndEndsOff) {
  const test_support::ScopedEnv host("OLLAMA_HOST", stub.url() + "/");
  bool listening = false;
  hooks.watch_stop = [](const std::shared_ptr<std::atomic<bool>>& stop) -> std::expected<void, IoError> {
    stop->store(true);
    return {};
  };
  hooks.listening = [&] { listening = true; };
  auto outcome = run_session(request, config, hooks);
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_EQ(outcome->end, SessionEnd::Stopped);
  EXPECT_TRUE(listening);
  const std::vector<std::string> expected = {"Coach is getting ready...",
                                             "Coach is waiting for a recording to start.",
                                             "Coaching on completed sentences (a bit slower).",
                                             "Coach is on for this meeting only.",
                                             "Coach stopped. Your recording was not changed."};
  EXPECT_EQ(said, expected);
  const auto status = control::read_session_status();
  EXPECT_FALSE(status.active);
  EXPECT_EQ(status.surface, "stdout");
  EXPECT_EQ(status.health.state, copilot::CopilotState::Off);
}

}  // namespace session_test
}  // namespace orvane::copilot_coach
