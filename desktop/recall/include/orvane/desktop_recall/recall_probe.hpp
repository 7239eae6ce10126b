// Whether the user's own claude or codex can answer a Recall question sealed off from
// everything but the question: the command is found, its help proves the isolating
// options exist, its account is signed in, and for codex the folders it may read are
// collected. Each probe is a short bounded child; nothing is remembered between calls.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/summarize/recall_chat.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::desktop_recall::commands {

enum class PrivateChatMode { claude_bare, claude_safe_mode, codex_exec };

struct PrivateChatProfile {
  std::string command_path;
  std::vector<std::filesystem::path> read_roots;  // empty for claude
  PrivateChatMode mode = PrivateChatMode::claude_safe_mode;
};

// The chat invocation builder's isolation for a mode.
summarize::ChatIsolation chat_isolation(PrivateChatMode mode);

// The same command, roots and mode: paths equal byte for byte or component by component.
bool same_profile(const PrivateChatProfile& a, const PrivateChatProfile& b);

struct ProbeOutput {
  int status = 0;  // raw wait status
  std::string stdout_text;
  std::string stderr_text;
};

// One probe run: stdin from /dev/null, its own process group, 3 s, output captured.
// None when it could not start, ran out of time or printed more than it may.
std::optional<ProbeOutput> run_probe_command(const std::filesystem::path& program,
                                             const std::vector<std::string>& arguments,
                                             const std::optional<std::filesystem::path>& working_directory);

// Whether the agent says it is signed in, asked in `working_directory` (the private chat
// folder) or where the program runs.
bool claude_logged_in(const std::filesystem::path& program,
                      const std::optional<std::filesystem::path>& working_directory);
bool codex_logged_in(const std::filesystem::path& program, const std::optional<std::filesystem::path>& working_directory);

// Whether the list already holds `path`, component by component.
bool path_list_contains(const std::vector<std::filesystem::path>& list, const std::filesystem::path& path);

// The configured assistant as a sealed private-chat agent, or none.
std::optional<PrivateChatProfile> probe_private_chat_agent(const config::Config& config,
                                                           const std::filesystem::path& chat_dir);

// `arguments` in order without every permission-bypass flag other than `own_flag`.
std::vector<std::string> assistant_permission_flags(const std::vector<std::string>& arguments,
                                                    std::optional<std::string_view> own_flag);
// The configured arguments, minus every permission-bypass flag that is not `program`'s own.
std::vector<std::string> assistant_permission_args(std::string_view program, const std::vector<std::string>& arguments);

}  // namespace orvane::desktop_recall::commands
