// `pellum agent-readiness` through the real binary: the record start-up computed, with a
// private PATH that holds no `qmd`, or a fake one whose registration will not go away.
#include <gtest/gtest.h>

#include "program.hpp"
#include "orvane/knowledge/agent_readiness.hpp"

namespace orvane::cli_app {
namespace agent_readiness_cli_test {

namespace fs = std::filesystem;
using testing::Home;

class AgentReadinessCommand : public ::testing::Test {
 protected:
  AgentReadinessCommand() { fs::create_directories(bin); }
  std::map<std::string, std::string> path_env() const { return {{"PATH", bin.string()}}; }
  fs::path marker() const { return home.data() / "qmd-retirement-pending-v1"; }

  Home home;
  fs::path bin = home.root() / "bin";
};

TEST_F(AgentReadinessCommand, ACleanMachineWithoutQmdIsReady) {
  const auto json = home.run({"agent-readiness", "--json"}, path_env());
  EXPECT_EQ(json.code(), 0) << json.err;
  EXPECT_EQ(json.out, "{\"schema\":1,\"ready\":true,\"qmd_retirement\":\"ready-clean\"}\n");
  const auto text = home.run({"agent-readiness"}, path_env());
  EXPECT_EQ(text.out, "Agent readiness: ready (ReadyClean)\n");
}

TEST_F(AgentReadinessCommand, APlantedRegistrationThatStaysBlocksAgentMemory) {
  const fs::path meetings = home.meetings_folder();
  // Lists one registration over the meetings folder and never lets it go.
  orvane::test_support::write_script(bin / "qmd", "case \"$1 $2\" in\n"
                                             "  'collection list') printf 'Collections (1):\\n\\norvane (qmd://orvane/)\\n' ;;\n"
                                             "  'collection show') printf 'Path: " +
                                                 meetings.string() + "\\n' ;;\n"
                                                                     "esac\nexit 0");
  const auto json = home.run({"agent-readiness", "--json"}, path_env());
  EXPECT_EQ(json.code(), 0) << json.err;
  const std::string remediation(knowledge::agent_readiness_remediation);
  EXPECT_EQ(json.out, "{\"schema\":1,\"ready\":false,\"qmd_retirement\":\"blocked\",\"remediation\":\"" +
                          remediation + "\"}\n");
  EXPECT_TRUE(fs::is_regular_file(marker()));
  const auto text = home.run({"agent-readiness"}, path_env());
  EXPECT_EQ(text.out, "Agent readiness: blocked\n" + remediation + "\n");
}

TEST_F(AgentReadinessCommand, AMalformedSettingsFileBlocks) {
  home.write_config("output_dir = [\n");
  const auto json = home.run({"agent-readiness", "--json"}, path_env());
  EXPECT_EQ(json.code(), 0) << json.err;
  EXPECT_NE(json.out.find("\"ready\":false"), std::string::npos) << json.out;
  EXPECT_FALSE(fs::exists(marker()));
}

}  // namespace agent_readiness_cli_test
}  // namespace orvane::cli_app
