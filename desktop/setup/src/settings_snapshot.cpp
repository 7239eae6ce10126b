#include "orvane/desktop_setup/settings_snapshot.hpp"

#include <fmt/core.h>

#include <array>
#include <cstdlib>

#include "orvane/base/data_files.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/path_variables.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"
#include "orvane/config/live_backend.hpp"
#include "orvane/desktop_main/secret_store.hpp"
#include "orvane/desktop_setup/setup_state.hpp"
#include "orvane/desktop_state/speech_model_records.hpp"
#include "orvane/http/client.hpp"
#include "orvane/storage/pid.hpp"
#include "orvane/summarize/ollama_adapter.hpp"
#include "orvane/transcribe/apple_speech_probe.hpp"
#include "orvane/transcribe/transcription_coordinator.hpp"

namespace orvane::desktop_setup::commands {

namespace fs = std::filesystem;
using J = nlohmann::json;

namespace {

constexpr std::array<std::string_view, 6> whisper_names = {"tiny",   "base",     "small",
                                                           "medium", "large-v3", "large-v3-turbo-q5_0"};
constexpr std::string_view apple_speech_reason =
    "the signed Apple Speech secure private audio byte-transport service is unavailable or untrusted";

J optional_text(const std::optional<std::string>& value) { return value ? J(*value) : J(nullptr); }

J downloaded_models(const fs::path& dir) {
  J out = J::array();
  for (std::string_view name : whisper_names) {
    std::error_code ec;
    if (fs::is_regular_file(dir / fmt::format("ggml-{}.bin", name), ec)) out.push_back(name);
  }
  return out;
}

J apple_speech_status(const SettingsProbes& p) {
  J out = J::object();
  out["selectable"] = false;
  out["unavailable_reason"] = apple_speech_reason;
  auto report = p.apple_speech ? p.apple_speech()
                               : std::expected<transcribe::apple_speech::AppleSpeechCapabilityReport, IoError>(
                                     std::unexpected(IoError(IoErrorKind::Unsupported, "no probe")));
  if (!report) {
    out["supported"] = false;
    out["error"] = report.error().text();
    return out;
  }
  out["supported"] = report->runtime_supported;
  out["transport_available"] = false;
  out["report"] = desktop_state::commands::capability_report_tree(*report);
  return out;
}

J transcription(const config::Config& config, const SettingsProbes& p) {
  const auto& t = config.transcription;
  J out = J::object();
  out["engine"] = t.engine;
  out["resolved_engine"] = transcription_engine_availability(config).resolved_backend;
  out["auto_engine_reason"] = "whisper: sherpa not compiled";
  out["model"] = t.model;
  out["downloaded_models"] = downloaded_models(t.model_path);
  // Where a model file got another way is put by hand (the set-up's model step says so).
  out["model_path"] = base::text::to_valid_utf8(t.model_path.string());
  out["language"] = optional_text(t.language);
  out["parakeet_model"] = t.parakeet_model;
  out["parakeet_binary"] = t.parakeet_binary;
  out["parakeet_sidecar_enabled"] =
      !t.parakeet_sidecar_enabled ? "auto" : (*t.parakeet_sidecar_enabled ? "true" : "false");
  out["parakeet_compiled"] = false;
  out["noise_reduction_compiled"] = false;
  out["parakeet_selectable"] = false;
  out["parakeet_unavailable_reason"] = parakeet_unavailable_reason();
  out["parakeet_status"] = J(transcribe::transcription_coordinator::parakeet_backend_status(config).to_json());
  out["apple_speech_status"] = apple_speech_status(p);
  return out;
}

// Whether the summary's OpenAI-compatible key is there, by the variable the settings name.
bool openai_compatible_key_set(const config::SummarizationConfig& s, bool key_available, const SettingsProbes& p) {
  const std::string_view name = base::text::trim_white_space(s.openai_compatible_api_key_env);
  if (name == desktop_main::secret_store::openai_compatible_variable) return key_available;
  if (name.empty()) return !config::openai_compatible_base_url_is_local(s.openai_compatible_base_url) && key_available;
  return p.variable_defined && p.variable_defined(name);
}

J summarization(const config::Config& config, const SettingsProbes& p) {
  const auto& s = config.summarization;
  const J status = p.openai_compatible_key_status ? p.openai_compatible_key_status() : J::object();
  const auto flag = [&](const char* key) {
    return status.contains(key) && status[key].is_boolean() && status[key].get<bool>();
  };
  const auto defined = [&](std::string_view name) { return p.variable_defined && p.variable_defined(name); };
  J out = J::object();
  out["language"] = s.language;
  out["engine"] = s.engine;
  out["agent_command"] = s.agent_command;
  out["ollama_model"] = s.ollama_model;
  out["ollama_url"] = s.ollama_url;
  out["openai_compatible_base_url"] = s.openai_compatible_base_url;
  out["openai_compatible_model"] = s.openai_compatible_model;
  out["openai_compatible_api_key_env"] = s.openai_compatible_api_key_env;
  out["openai_compatible_endpoint_is_local"] =
      config::openai_compatible_base_url_is_local(s.openai_compatible_base_url);
  out["openai_compatible_key_set"] = openai_compatible_key_set(s, flag("keySet"), p);
  out["openai_compatible_desktop_api_key_env"] = desktop_main::secret_store::openai_compatible_variable;
  out["openai_compatible_keychain_supported"] = flag("supported");
  out["openai_compatible_keychain_key_set"] = flag("storedKeySet");
  out["openai_compatible_key_storage_label"] = desktop_main::secret_store::storage_label;
  out["openai_compatible_key_status_message"] =
      status.contains("message") && status["message"].is_string() ? status["message"] : J("");
  out["anthropic_key_set"] = defined("ANTHROPIC_API_KEY");
  out["openai_key_set"] = defined("OPENAI_API_KEY");
  out["ollama_reachable"] = p.local_model_server_answers && p.local_model_server_answers(s.ollama_url);
  return out;
}

J desktop_context(const config::DesktopContextConfig& d, bool capture_running, bool trusted) {
  J out = J::object();
  out["enabled"] = d.enabled;
  out["capture_window_titles"] = d.capture_window_titles;
  out["capture_browser_context"] = d.capture_browser_context;
  out["allowed_apps"] = d.allowed_apps;
  out["denied_apps"] = d.denied_apps;
  out["supported"] = true;
  out["state"] = !d.enabled ? "off" : (capture_running ? "recording" : "idle");
  out["filtered"] = !d.allowed_apps.empty() || !d.denied_apps.empty();
  out["limited"] = (d.capture_window_titles || d.capture_browser_context) && !trusted;
  return out;
}

J call_detection(const config::CallDetectionConfig& c) {
  const auto has = [&](std::string_view entry) {
    return std::find(c.apps.begin(), c.apps.end(), entry) != c.apps.end();
  };
  J out = J::object();
  out["enabled"] = c.enabled;
  out["auto_record"] = c.auto_record;
  out["stop_when_call_ends"] = c.stop_when_call_ends;
  out["offer_for_any_app"] = c.offer_for_any_app;
  out["poll_interval_secs"] = c.poll_interval_secs;
  out["cooldown_minutes"] = c.cooldown_minutes;
  out["call_end_stop_countdown_secs"] = c.call_end_stop_countdown_secs;
  out["apps"] = c.apps;
  out["auto_record_apps"] = c.auto_record_apps;
  out["ignored_apps"] = c.ignored_apps;
  out["google_meet_enabled"] = has("google-meet");
  out["teams_web_enabled"] = has("teams-web");
  return out;
}

J dictation(const config::DictationConfig& d) {
  J out = J::object();
  out["backend"] = d.backend;
  out["model"] = d.model;
  out["destination"] = d.destination;
  out["cleanup_engine"] = d.cleanup_engine;
  out["history_policy"] = d.history_policy;
  out["shortcut"] = d.shortcut;
  out["accumulate"] = d.accumulate;
  out["daily_note_log"] = d.daily_note_log;
  out["voice_commands_enabled"] = d.voice_commands_enabled;
  out["auto_paste"] = d.auto_paste;
  out["keep_text_on_clipboard"] = d.keep_text_on_clipboard;
  out["shortcut_enabled"] = d.shortcut_enabled;
  out["hotkey_enabled"] = d.hotkey_enabled;
  out["silence_timeout_ms"] = d.silence_timeout_ms;
  out["max_utterance_secs"] = d.max_utterance_secs;
  out["hotkey_keycode"] = d.hotkey_keycode;
  out["voice_snippets"] = J(d.voice_snippets);
  out["insert_capability"] = "macos_native_or_paste";
  out["active_app_insertion_supported"] = true;
  return out;
}

J live_transcript(const config::Config& config) {
  const auto& l = config.live_transcript;
  const config::BackendReadiness live = config::describe_live_transcript_backend(config);
  J out = J::object();
  out["backend"] = base::text::trim_white_space(l.backend).empty() ? std::string("inherit") : l.backend;
  out["resolved_backend"] = live.resolved_backend;
  out["fallback_order"] = live.fallback_order;
  out["model"] = l.model;
  out["max_utterance_secs"] = l.max_utterance_secs;
  out["save_wav"] = l.save_wav;
  out["shortcut_enabled"] = l.shortcut_enabled;
  out["shortcut"] = l.shortcut;
  return out;
}

J sections(const config::Config& c) {
  J out = J::object();
  out["recording"] = {{"device", optional_text(c.recording.device)}};
  out["diarization"] = {{"engine", c.diarization.engine}};
  out["privacy"] = {{"hide_from_screen_share", c.privacy.hide_from_screen_share}};
  out["hooks"] = {{"post_record", optional_text(c.hooks.post_record)}};
  out["notifications"] = {{"completion_enabled", c.notifications.completion_enabled},
                          {"copilot_critical_enabled", c.notifications.copilot_critical_enabled}};
  out["palette"] = {{"shortcut_enabled", c.palette.shortcut_enabled}, {"shortcut", c.palette.shortcut}};
  out["global_hotkey"] = {{"shortcut_enabled", c.global_hotkey.shortcut_enabled},
                          {"shortcut", c.global_hotkey.shortcut}};
  out["ui"] = {{"language", c.ui.language}, {"dictation_hud_anchor", c.ui.dictation_hud_anchor}};
  out["identity"] = {{"name", optional_text(c.identity.name)},
                     {"email", optional_text(c.identity.email)},
                     {"emails", c.identity.emails},
                     {"aliases", c.identity.aliases}};
  out["consent"] = {
      {"mode", config::schema::EnumForms<config::ConsentMode>::forms[static_cast<std::size_t>(c.consent.mode)]},
      {"disclosure_script", c.consent.disclosure_script},
      {"default_basis", optional_text(c.consent.default_basis)}};
  out["assistant"] = {{"agent", c.assistant.agent}, {"agent_args", c.assistant.agent_args}};
  out["screen_context"] = {{"enabled", c.screen_context.enabled},
                           {"interval_secs", c.screen_context.interval_secs},
                           {"keep_after_summary", c.screen_context.keep_after_summary}};
  return out;
}

bool variable_defined(std::string_view name) { return base::named_variable(name).has_value(); }

bool local_model_server_answers(const std::string& url) {
  return summarize::ollama::probe_tags(url, std::chrono::milliseconds(2000), 1u << 20).has_value();
}

}  // namespace

SettingsProbes program_settings_probes() {
  SettingsProbes p;
  p.settings = desktop_state::Settings::program();
  p.openai_compatible_key_status = [] { return J(desktop_main::secret_store::provider_key_status_json()); };
  p.capture_running = [] {
    const fs::path data = base::data_dir();
    for (std::string_view pid : {base::data_files::recording_pid, base::data_files::live_transcript_pid})
      if (auto owner = storage::pid::holder(data / pid); owner) return true;
    return false;
  };
  p.variable_defined = variable_defined;
  p.local_model_server_answers = local_model_server_answers;
  p.apple_speech = [] { return transcribe::apple_speech::probe_capabilities(); };
  return p;
}

J settings_snapshot(const SettingsProbes& p) {
  const auto settings = p.settings ? p.settings : desktop_state::Settings::program();
  const fs::path path = settings->path();
  const config::Config config = settings->load();
  const bool capture_running = p.capture_running && p.capture_running();
  const bool trusted = p.accessibility_trusted && p.accessibility_trusted();
  J out = sections(config);
  out["config_path"] = base::text::to_valid_utf8(path.string());
  out["transcription"] = transcription(config, p);
  out["summarization"] = summarization(config, p);
  out["desktop_context"] = desktop_context(config.desktop_context, capture_running, trusted);
  out["call_detection"] = call_detection(config.call_detection);
  out["dictation"] = dictation(config.dictation);
  out["live_transcript"] = live_transcript(config);
  return out;
}

}  // namespace orvane::desktop_setup::commands
