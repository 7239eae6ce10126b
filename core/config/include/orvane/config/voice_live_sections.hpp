// Voice assistant settings: [voice_live] and its [[voice_live.mcp_servers]] entries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvane/config/schema.hpp"

namespace orvane::config {

// An MCP server the voice assistant may start and use. Every key may be missing.
struct McpServerConfig {
  std::string name;
  std::string command;
  std::vector<std::string> args;
  std::vector<std::string> tools;
  std::uint64_t max_tools = 0;  // a machine-size count ("usize" in messages)

  bool operator==(const McpServerConfig&) const = default;
  static const schema::Record<McpServerConfig>& toml_schema();
};

template <>
inline constexpr bool schema::table_or_row<McpServerConfig> = true;

// The default approved writing destinations of this platform.
std::vector<std::string> linux_text_input_apps();

// The default a settings file written on macOS holds; read, it stands for
// `linux_text_input_apps()`, since its identifiers name no application here.
std::vector<std::string> macos_text_input_apps();

struct VoiceLiveConfig {
  bool enabled = false;
  std::string provider = "gemini";
  std::string model = "gemini-3.8-live";
  std::string thinking_level = "medium";
  std::string api_key_env = "GEMINI_API_KEY";  // the variable's name, never the key
  std::string language = "en-US";
  std::string voice_name;
  std::string persona;
  bool allow_cloud = false;
  std::string tool_scheduling = "when_idle";
  std::uint64_t max_tool_chars = 12000;
  std::uint64_t known_people = 200;
  bool brain_search = true;
  bool jev_evaluation = false;
  bool screen_on_request = false;
  bool clipboard = false;
  bool text_input = false;
  std::optional<std::string> command_rewrite_shortcut;
  bool work_memory = false;
  // The applications selected text may be read from and written to, as the window
  // probe names them (GTK application id, else the WM_CLASS class): an editor, notes,
  // mail, a writer, six browsers and two note-taking apps.
  std::vector<std::string> text_input_apps = linux_text_input_apps();
  bool log_sessions = true;
  bool echo_cancellation = true;
  bool resume_sessions = true;
  bool proactive_audio = false;
  std::string speech_start_sensitivity = "low";
  std::string speech_end_sensitivity = "low";
  bool prep_artifacts = true;
  bool calendar = true;
  bool ask_agent = false;
  bool html_prototypes = false;
  std::string delegate_agent;
  std::uint64_t delegate_timeout_secs = 120;
  std::vector<std::string> delegate_agent_args;
  std::string delegate_cwd;
  bool desktop_control = false;
  bool desktop_outward = false;
  bool music = false;
  std::string music_model = "lyria-3.5";
  std::uint64_t music_max_secs = 0;
  bool delegate_writes = false;
  std::vector<McpServerConfig> mcp_servers;
  std::uint64_t screen_settle_ms = 150;

  bool operator==(const VoiceLiveConfig&) const = default;
  static const schema::Record<VoiceLiveConfig>& toml_schema();
};

}  // namespace orvane::config
