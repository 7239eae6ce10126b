#include "orvane/config/voice_live_sections.hpp"
#include "orvane/config/toml_schema.hpp"

namespace orvane::config {

using schema::field;

namespace {

// The list as read, except that the macOS default becomes this platform's.
struct TextInputAppsCodec {
  using Apps = std::vector<std::string>;
  static schema::Read<Apps> read(const toml::node& n) {
    schema::Read<Apps> apps = schema::Codec<Apps>::read(n);
    if (apps && *apps == macos_text_input_apps()) return linux_text_input_apps();
    return apps;
  }
  static schema::Written write(const Apps& v, std::string_view key, schema::OutTable& out) {
    return schema::Codec<Apps>::write(v, key, out);
  }
};

}  // namespace

std::vector<std::string> linux_text_input_apps() {
  return {"org.gnome.TextEditor", "org.gnome.Notes",  "thunderbird",    "libreoffice-writer",
          "org.gnome.Epiphany",   "Google-chrome",    "firefox",        "Microsoft-edge",
          "Brave-browser",        "Vivaldi-stable",   "obsidian",       "notion-app"};
}

std::vector<std::string> macos_text_input_apps() {
  return {"com.apple.TextEdit", "com.apple.Notes",   "com.apple.mail",      "com.apple.iWork.Pages",
          "com.apple.Safari",   "com.google.Chrome", "org.mozilla.firefox", "com.microsoft.edgemac",
          "com.brave.Browser",  "company.thebrowser.Browser", "md.obsidian", "notion.id"};
}

const schema::Record<McpServerConfig>& McpServerConfig::toml_schema() {
  using R = McpServerConfig;
  static const schema::Record<R> record{
      "McpServerConfig",
      {
          field("name", &R::name),
          schema::command_field("command", &R::command),
          field("args", &R::args),
          field("tools", &R::tools),
          schema::usize_field("max_tools", &R::max_tools),
      }};
  return record;
}

const schema::Record<VoiceLiveConfig>& VoiceLiveConfig::toml_schema() {
  using R = VoiceLiveConfig;
  static const schema::Record<R> record{
      "VoiceLiveConfig",
      {
          field("enabled", &R::enabled),
          field("provider", &R::provider),
          field("model", &R::model),
          field("thinking_level", &R::thinking_level),
          field("api_key_env", &R::api_key_env),
          field("language", &R::language),
          field("voice_name", &R::voice_name),
          field("persona", &R::persona),
          field("allow_cloud", &R::allow_cloud),
          field("tool_scheduling", &R::tool_scheduling),
          field("max_tool_chars", &R::max_tool_chars),
          field("known_people", &R::known_people),
          field("brain_search", &R::brain_search),
          field("jev_evaluation", &R::jev_evaluation),
          field("screen_on_request", &R::screen_on_request),
          field("clipboard", &R::clipboard),
          field("text_input", &R::text_input),
          field("command_rewrite_shortcut", &R::command_rewrite_shortcut),
          field("work_memory", &R::work_memory),
          field<TextInputAppsCodec>("text_input_apps", &R::text_input_apps),
          field("log_sessions", &R::log_sessions),
          field("echo_cancellation", &R::echo_cancellation),
          field("resume_sessions", &R::resume_sessions),
          field("proactive_audio", &R::proactive_audio),
          field("speech_start_sensitivity", &R::speech_start_sensitivity),
          field("speech_end_sensitivity", &R::speech_end_sensitivity),
          field("prep_artifacts", &R::prep_artifacts),
          field("calendar", &R::calendar),
          field("ask_agent", &R::ask_agent),
          field("html_prototypes", &R::html_prototypes),
          field("delegate_agent", &R::delegate_agent),
          field("delegate_timeout_secs", &R::delegate_timeout_secs),
          field("delegate_agent_args", &R::delegate_agent_args),
          field<schema::PathTextCodec>("delegate_cwd", &R::delegate_cwd),
          field("desktop_control", &R::desktop_control),
          field("desktop_outward", &R::desktop_outward),
          field("music", &R::music),
          field("music_model", &R::music_model),
          field("music_max_secs", &R::music_max_secs),
          field("delegate_writes", &R::delegate_writes),
          field("mcp_servers", &R::mcp_servers),
          field("screen_settle_ms", &R::screen_settle_ms),
      }};
  return record;
}

}  // namespace orvane::config
