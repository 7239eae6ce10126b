// The private-chat probe against fake claude and codex scripts: which help texts, sign-in
// answers and versions give which profile, codex's read roots, a probe that hangs, and
// the terminal's permission-flag rule.
#include "orvane/desktop_recall/recall_probe.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "orvane/config/config.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_recall::commands {
namespace recall_probe_tests {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_script;

constexpr const char* full_claude_help =
    "Usage: claude\n  --bare  --setting-sources  --tools\n  --safe-mode  Hooks, MCP servers disabled; auth kept\n";
constexpr const char* safe_only_help = "  --safe-mode  --setting-sources  --tools  hooks, MCP servers disabled; auth\n";
constexpr const char* codex_exec_help = "  --strict-config --ignore-user-config --ignore-rules --ephemeral --json\n";

// A fake agent answering each probe from a case statement on its arguments.
fs::path fake_agent(const fs::path& path, const std::string& help, const std::string& auth_json,
                    const std::string& version = "codex-cli 0.149.2",
                    const std::string& login = "Logged in using ChatGPT") {
  return write_script(path, fmt::format("case \"$*\" in\n"
                                        "  '--help') printf '%s' '{}' ;;\n"
                                        "  'auth status --json') printf '%s' '{}' ;;\n"
                                        "  '--version') echo '{}' ;;\n"
                                        "  'exec --help') printf '%s' '{}' ;;\n"
                                        "  'login status') echo '{}' ;;\n"
                                        "  *) exit 2 ;;\n"
                                        "esac",
                                        help, auth_json, version, codex_exec_help, login));
}

class RecallProbeTest : public ::testing::Test {
 protected:
  std::optional<PrivateChatProfile> probe(const fs::path& agent) {
    config::Config config;
    config.assistant.agent = "  " + agent.string() + " ";
    return probe_private_chat_agent(config, chat_);
  }

  TempDir dir_;
  fs::path chat_ = dir_ / "chat";
  ScopedEnv key_{"ANTHROPIC_API_KEY", std::nullopt};
  void SetUp() override { fs::create_directories(chat_); }
};

TEST_F(RecallProbeTest, ClaudeModesFollowTheKeyTheHelpAndTheAccount) {
  struct Case {
    const char* name;
    std::optional<std::string> key;
    const char* help;
    const char* auth;
    std::optional<PrivateChatMode> want;
  };
  for (const Case& c : {
           Case{"key and bare help", "sk-test", full_claude_help, R"({"loggedIn":false})",
                PrivateChatMode::claude_bare},
           Case{"blank key counts as none", "   ", full_claude_help, R"({"loggedIn":true})",
                PrivateChatMode::claude_safe_mode},
           Case{"key but no --bare", "sk-test", safe_only_help, R"({"loggedIn":true})",
                PrivateChatMode::claude_safe_mode},
           Case{"signed out", std::nullopt, full_claude_help, R"({"loggedIn":false})", std::nullopt},
           Case{"loggedIn not a boolean", std::nullopt, full_claude_help, R"({"loggedIn":"yes"})", std::nullopt},
           Case{"help without the safe-mode words", std::nullopt, "--bare --setting-sources --tools",
                R"({"loggedIn":true})", std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    ScopedEnv key("ANTHROPIC_API_KEY", c.key);
    const fs::path agent = fake_agent(dir_ / "bin" / "Claude", c.help, c.auth);
    const auto profile = probe(agent);
    ASSERT_EQ(profile.has_value(), c.want.has_value());
    if (!profile) continue;
    EXPECT_EQ(profile->mode, *c.want);
    EXPECT_EQ(profile->command_path, agent.string());
    EXPECT_TRUE(profile->read_roots.empty());
  }
}

TEST_F(RecallProbeTest, CodexNeedsVersionZeroPointOneFortyNineAndASignedInAccount) {
  struct Case {
    const char* version;
    const char* login;
    bool ready;
  };
  for (const Case& c : {
           Case{"codex-cli 0.149.2", "Logged in using ChatGPT", true},
           Case{"0.149", "  LOGGED IN  ", true},
           Case{"codex-cli 0.150.0", "Logged in using ChatGPT", false},
           Case{"codex-cli 1.149.0", "Logged in using ChatGPT", false},
           Case{"codex-cli unknown", "Logged in using ChatGPT", false},
           Case{"codex-cli 0.149.2", "Not logged in", false},
       }) {
    SCOPED_TRACE(c.version);
    const fs::path agent = fake_agent(dir_ / "bin" / "codex", "", "", c.version, c.login);
    const auto profile = probe(agent);
    ASSERT_EQ(profile.has_value(), c.ready);
    if (profile) {
      EXPECT_EQ(profile->mode, PrivateChatMode::codex_exec);
    }
  }
}

TEST_F(RecallProbeTest, CodexReadRootsFollowTheLinkToItsPackageFolder) {
  const fs::path package = dir_ / "lib" / "node_modules" / "@openai" / "codex";
  const fs::path real = fake_agent(package / "bin" / "codex.js", "", "");
  fs::create_directories(dir_ / "bin");
  fs::create_symlink(real, dir_ / "bin" / "codex");
  const auto profile = probe(dir_ / "bin" / "codex");
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->read_roots, (std::vector<fs::path>{dir_ / "bin", package / "bin", package}));

  const fs::path cask = dir_ / "Caskroom" / "codex" / "0.149.2";
  const auto cask_profile = probe(fake_agent(cask / "codex", "", ""));
  ASSERT_TRUE(cask_profile);
  EXPECT_EQ(cask_profile->read_roots, (std::vector<fs::path>{cask}));
}

TEST_F(RecallProbeTest, OtherAgentsMissingCommandsAndHangingProbesGiveNothing) {
  EXPECT_FALSE(probe(fake_agent(dir_ / "bin" / "gemini", full_claude_help, R"({"loggedIn":true})")));
  EXPECT_FALSE(probe(dir_ / "bin" / "nowhere" / "claude"));
  EXPECT_FALSE(probe(write_script(dir_ / "slow" / "claude", "exec sleep 30")));
  EXPECT_FALSE(run_probe_command(write_script(dir_ / "loud", "yes"), {}, std::nullopt));
}

TEST(RecallPermissionArgs, EachProgramKeepsOnlyItsOwnBypassFlag) {
  const std::vector<std::string> given{"--model", "", "--dangerously-skip-permissions",
                                       "--dangerously-bypass-approvals-and-sandbox", "-v"};
  EXPECT_EQ(assistant_permission_args("claude", given),
            (std::vector<std::string>{"--model", "", "--dangerously-skip-permissions", "-v"}));
  EXPECT_EQ(assistant_permission_args("codex", given),
            (std::vector<std::string>{"--model", "", "--dangerously-bypass-approvals-and-sandbox", "-v"}));
  EXPECT_EQ(assistant_permission_args("gemini", given), (std::vector<std::string>{"--model", "", "-v"}));
}

}  // namespace recall_probe_tests
}  // namespace orvane::desktop_recall::commands
