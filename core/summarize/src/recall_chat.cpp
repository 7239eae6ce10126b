#include "orvane/summarize/recall_chat.hpp"

#include <fmt/format.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::summarize {

const std::string_view recall_instructions =
    "You are answering one message inside the Pellum app's Recall chat panel. This is a fresh, non-interactive, "
    "single-shot session. Personal configuration, external tools, MCP servers, web access, and access to files "
    "outside the empty chat workspace are disabled. Do not invoke tools or inspect files. The user message already "
    "contains all policy-verified meeting context and recent conversation turns available to you. Ground the answer "
    "only in that inline context. If it is insufficient, say so briefly and suggest selecting the relevant meeting. "
    "Never request or suggest an include_restricted override. Native Recall receives no screen image. Screen-state "
    "metadata is not sight; never claim to see or describe screen pixels.";

namespace {

std::string stem_of(std::string_view command) {
  const std::string stem = std::filesystem::path(std::string(command)).filename().stem().string();
  if (stem.empty() || !base::text::valid_utf8(stem)) return std::string(command);
  return stem;
}

}  // namespace

std::expected<AgentInvocation, AgentError> build_chat_invocation(std::string_view agent, std::string_view message,
                                                                 bool stream, ChatIsolation isolation,
                                                                 std::span<const std::filesystem::path> read_roots) {
  AgentInvocation out{std::string(agent), {}, std::nullopt, std::nullopt};
  if (isolation != ChatIsolation::Codex) {
    if (agent_kind(agent) != AgentKind::Claude) {
      return std::unexpected(AgentError::NotClaude{stem_of(agent)});
    }
    out.args = {"-p",
                isolation == ChatIsolation::ClaudeBare ? "--bare" : "--safe-mode",
                "--setting-sources",
                "",
                "--no-session-persistence",
                "--disable-slash-commands",
                "--no-chrome",
                "--prompt-suggestions",
                "false",
                "--strict-mcp-config",
                "--mcp-config",
                R"({"mcpServers":{}})",
                "--tools",
                "",
                "--system-prompt"};
    out.args.emplace_back(recall_instructions);
    out.args.emplace_back("--output-format");
    if (stream) {
      out.args.insert(out.args.end(), {"stream-json", "--verbose", "--include-partial-messages"});
    } else {
      out.args.push_back("text");
    }
    out.args.push_back("-");
    out.stdin_text = std::string(message);
    return out;
  }
  if (agent_kind(agent) != AgentKind::Codex) {
    return std::unexpected(AgentError::NotCodex{stem_of(agent)});
  }
  if (read_roots.empty()) return std::unexpected(AgentError::NoReadRoot{});
  std::string entries = R"(":minimal" = "read", ":root" = "deny", ":workspace_roots" = { "." = "read" })";
  for (const auto& root : read_roots) {
    if (!base::text::valid_utf8(root.native())) return std::unexpected(AgentError::ReadRootNotUtf8{});
    entries += ", " + nlohmann::json(root.native()).dump() + " = \"read\"";
  }
  out.args = {"exec", "--strict-config", "--ignore-user-config", "--ignore-rules", "--ephemeral", "--json",
              "-c", R"(default_permissions="orvane_recall")",
              "-c",
              fmt::format(R"(permissions.orvane_recall={{ extends = ":read-only", filesystem = {{ {} }}, network = {{ enabled = false }} }})",
                          entries),
              "-c", R"(approval_policy="never")",
              "-c", "mcp_servers={}",
              "-c", R"(web_search="disabled")",
              "-c", "project_doc_max_bytes=0",
              "-c", "project_doc_fallback_filenames=[]",
              "-c", "project_root_markers=[]",
              "-c", R"(shell_environment_policy.inherit="none")"};
  for (const char* feature :
       {"apps", "plugins", "hooks", "memories", "skill_search", "computer_use", "browser_use", "image_generation"}) {
    out.args.insert(out.args.end(), {"--disable", feature});
  }
  out.args.insert(out.args.end(), {"--skip-git-repo-check", "-"});
  std::string input;
  input.reserve(recall_instructions.size() + 2 + message.size());
  input.append(recall_instructions).append("\n\n").append(message);
  out.stdin_text = std::move(input);
  return out;
}

}  // namespace orvane::summarize
