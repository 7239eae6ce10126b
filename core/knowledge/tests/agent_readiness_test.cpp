#include <gtest/gtest.h>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/knowledge/agent_readiness.hpp"
#include "orvane/knowledge/qmd_retirement.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::knowledge {
namespace agent_readiness_test {

namespace fs = std::filesystem;

class AgentReadiness : public ::testing::Test {
 protected:
  AgentReadiness() {
    fs::create_directories(data);
    fs::create_directories(bin);
    missing.runner.program = (bin / "absent-qmd").string();
    answering.runner.program =
        test_support::write_script(bin / "qmd", "echo \"$*\" >> '" + calls.string() +
                                               "'\nprintf 'No collections found.\\nRun '\\''qmd collection add "
                                               ".'\\'' to create one.\\n'")
            .string();
  }
  std::string json_of(const AgentTrustReadiness& r) { return json::write(r).dump(); }

  // A data folder and settings file of the test's own: others in this program leave a
  // marker or a settings file in the shared ones.
  test_support::TempDir dir;
  test_support::ScopedEnv data_env{"ORVANE_DATA_DIR", (dir.path() / "data").string()};
  test_support::ScopedEnv config_env{"ORVANE_CONFIG_PATH", (dir.path() / "config" / "config.toml").string()};
  fs::path data = base::data_dir();
  fs::path marker = data / std::string(qmd_retirement_marker_name);
  fs::path bin = dir.path() / "bin";
  fs::path calls = dir.path() / "calls";
  QmdGuardOptions missing, answering;
};

TEST_F(AgentReadiness, AMalformedConfigurationBlocksWithoutAskingQmd) {
  fs::create_directories(config::Config::config_path().parent_path());
  test_support::write_text(config::Config::config_path(), "[search\nengine = ");
  const auto r = revalidate_agent_trust_readiness_from_strict_config(answering);
  EXPECT_EQ(json_of(r), json::Json({{"schema", 1},
                                    {"ready", false},
                                    {"qmd_retirement", "blocked"},
                                    {"remediation", std::string(agent_readiness_remediation)}})
                            .dump());
  EXPECT_FALSE(fs::exists(calls));
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(AgentReadiness, ACleanMachineIsReadyWithOrWithoutQmd) {
  const auto without = revalidate_agent_trust_readiness_from_strict_config(missing);
  EXPECT_EQ(json_of(without), R"({"schema":1,"ready":true,"qmd_retirement":"ready-clean"})");
  // Once qmd answers and the retirement confirms, the pending marker is cleared.
  test_support::write_text(marker, "");
  const auto with = revalidate_agent_trust_readiness_from_strict_config(answering);
  EXPECT_TRUE(with.ready);
  EXPECT_TRUE(fs::exists(calls));
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(AgentReadiness, ALeftoverMirrorWithQmdUnreachableBlocksAndLeavesTheMarker) {
  fs::create_directories(data / std::string(qmd_mirror_name));
  const auto r = revalidate_agent_trust_readiness_from_strict_config(missing);
  EXPECT_FALSE(r.ready);
  EXPECT_EQ(r.qmd_retirement, QmdRetirementState::blocked);
  EXPECT_EQ(r.remediation, std::string(agent_readiness_remediation));
  EXPECT_TRUE(fs::is_regular_file(marker));
  EXPECT_EQ(test_support::mode_of(marker), 0600u);
}

}  // namespace agent_readiness_test
}  // namespace orvane::knowledge
