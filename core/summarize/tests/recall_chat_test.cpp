#include <gtest/gtest.h>

#include "orvane/summarize/recall_chat.hpp"

namespace orvane::summarize {
namespace {

TEST(RecallChat, ClaudeContracts) {
  EXPECT_EQ(recall_instructions.size(), 723u);
  auto bare = build_chat_invocation("/usr/local/bin/claude", "", false, ChatIsolation::ClaudeBare, {});
  ASSERT_TRUE(bare);
  ASSERT_EQ(bare->args.size(), 19u);
  EXPECT_EQ(bare->args[1], "--bare");
  EXPECT_EQ(bare->args[15], recall_instructions);
  EXPECT_EQ(std::vector<std::string>(bare->args.end() - 3, bare->args.end()),
            (std::vector<std::string>{"--output-format", "text", "-"}));
  EXPECT_EQ(bare->stdin_text, "");
  EXPECT_FALSE(bare->prompt_file);

  auto safe = build_chat_invocation("claude", "Q", true, ChatIsolation::ClaudeSafeMode, {});
  ASSERT_EQ(safe->args.size(), 21u);
  EXPECT_EQ(safe->args[1], "--safe-mode");
  EXPECT_EQ(std::vector<std::string>(safe->args.end() - 5, safe->args.end()),
            (std::vector<std::string>{"--output-format", "stream-json", "--verbose", "--include-partial-messages", "-"}));

  EXPECT_EQ(build_chat_invocation("/opt/codex", "Q", false, ChatIsolation::ClaudeBare, {}).error().text(),
            "Native Recall cannot use the Claude isolation contract with codex");
}

TEST(RecallChat, CodexContract) {
  const std::vector<std::filesystem::path> roots = {"/usr/lib/node", "/opt/a\"b"};
  auto codex = build_chat_invocation("codex", "Q", true, ChatIsolation::Codex, roots);
  ASSERT_TRUE(codex);
  ASSERT_EQ(codex->args.size(), 42u);
  EXPECT_EQ(codex->args[9],
            R"(permissions.orvane_recall={ extends = ":read-only", filesystem = { ":minimal" = "read", ":root" = "deny", )"
            R"(":workspace_roots" = { "." = "read" }, "/usr/lib/node" = "read", "/opt/a\"b" = "read" }, network = { enabled = false } })");
  EXPECT_EQ(codex->args[5], "--json");
  EXPECT_EQ(codex->args[24], "--disable");
  EXPECT_EQ(codex->args[39], "image_generation");
  EXPECT_EQ(codex->args.back(), "-");
  EXPECT_EQ(*codex->stdin_text, std::string(recall_instructions) + "\n\nQ");

  EXPECT_EQ(build_chat_invocation("claude", "Q", false, ChatIsolation::Codex, roots).error().text(),
            "Native Recall cannot use the Codex isolation contract with claude");
  EXPECT_EQ(build_chat_invocation("codex", "Q", false, ChatIsolation::Codex, {}).error().text(),
            "Codex Recall requires a verified executable read root");
  const std::vector<std::filesystem::path> broken = {"/opt/\xff"};
  EXPECT_EQ(build_chat_invocation("codex", "Q", false, ChatIsolation::Codex, broken).error().text(),
            "Codex executable path is not UTF-8");
}

}  // namespace
}  // namespace orvane::summarize
