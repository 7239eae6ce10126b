// cmd_set_setting: the table of keys the settings page may change, each with the rule
// that reads its text, and the load-change-save around one change.
#include "orvane/desktop_settings/settings_update.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <array>
#include <cstdio>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/base/languages.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/comma_list.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/capture/devices.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_call_prompts/call_gates.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_main/setting_values.hpp"
#include "orvane/desktop_setup/setup_state.hpp"

namespace orvane::desktop_settings::commands {

namespace {

namespace fs = std::filesystem;
using config::Config;
using Rule = std::function<std::expected<SettingEffects, SettingsError>(Config&, std::string_view)>;
using base::text::equals_ignore_ascii_case;

std::expected<SettingEffects, SettingsError> done() { return SettingEffects{}; }

bool flag(std::string_view text) { return text == "true"; }

std::string joined_names(std::span<const std::string_view> names) {
  std::string out;
  for (const auto name : names) out += (out.empty() ? "" : ", ") + std::string(name);
  return out;
}

// The engines this command never stores: both are unavailable on this platform.
std::optional<SettingsError> engine_refusal(std::string_view value, std::string_view label) {
  if (auto refused = desktop_setup::commands::apple_speech_selection_refusal(value, label))
    return SettingsError::Refused{std::move(*refused)};
  if (auto refused = desktop_setup::commands::parakeet_selection_refusal(value, label))
    return SettingsError::Refused{std::move(*refused)};
  return std::nullopt;
}

std::unexpected<SettingsError> refused(std::string_view sentence) {
  return std::unexpected<SettingsError>(SettingsError::Refused{std::string(sentence)});
}

std::unexpected<SettingsError> unknown(std::string_view what, std::string_view value, std::string_view valid) {
  return std::unexpected<SettingsError>(
      SettingsError::UnknownValue{std::string(what), std::string(value), std::string(valid)});
}

std::expected<std::vector<std::string>, std::monostate> string_array(std::string_view text) {
  auto read = json::read<std::vector<std::string>>(text);
  if (!read) return std::unexpected(std::monostate{});
  return std::move(*read);
}

// The rules most keys share, over the one field of one section they change.
template <class S>
Rule verbatim(S Config::*section, std::string S::*key) {
  return [=](Config& c, std::string_view v) {
    (c.*section).*key = std::string(v);
    return done();
  };
}

template <class S>
Rule flag_of(S Config::*section, bool S::*key) {
  return [=](Config& c, std::string_view v) {
    (c.*section).*key = flag(v);
    return done();
  };
}

template <class S>
Rule strict_flag(S Config::*section, bool S::*key, std::string_view refusal) {
  return [=](Config& c, std::string_view v) -> std::expected<SettingEffects, SettingsError> {
    const auto value = desktop_main::commands::parse_bool_setting(v);
    if (!value) return refused(refusal);
    (c.*section).*key = *value;
    return done();
  };
}

template <class S>
Rule number(S Config::*section, std::uint64_t S::*key, std::string_view refusal) {
  return [=](Config& c, std::string_view v) -> std::expected<SettingEffects, SettingsError> {
    auto n = parse_setting_number(v);
    if (!n) return refused(refusal);
    (c.*section).*key = *n;
    return done();
  };
}

template <class S>
Rule comma_list(S Config::*section, std::vector<std::string> S::*key) {
  return [=](Config& c, std::string_view v) {
    (c.*section).*key = base::text::split_comma_list(v);
    return done();
  };
}

// The sections the table changes.
using Assistant = config::AssistantConfig;
using CallDetection = config::CallDetectionConfig;
using Consent = config::ConsentConfig;
using DesktopContext = config::DesktopContextConfig;
using Diarization = config::DiarizationConfig;
using Dictation = config::DictationConfig;
using Identity = config::IdentityConfig;
using LiveTranscript = config::LiveTranscriptConfig;
using Palette = config::PaletteConfig;
using ScreenContext = config::ScreenContextConfig;
using Summarization = config::SummarizationConfig;
using Transcription = config::TranscriptionConfig;

struct Row {
  std::string_view section;
  std::string_view key;
  Rule rule;
};

std::expected<SettingEffects, SettingsError> consent_mode(Config& c, std::string_view v) {
  if (v == "off") c.consent.mode = config::ConsentMode::Off;
  else if (v == "remind") c.consent.mode = config::ConsentMode::Remind;
  else if (v == "require") c.consent.mode = config::ConsentMode::Require;
  else return unknown("consent mode", v, "off, remind, require");
  return done();
}

std::expected<SettingEffects, SettingsError> consent_basis(Config& c, std::string_view v) {
  auto basis = desktop_main::commands::parse_consent_basis(v);
  if (!basis) return std::unexpected(SettingsError::ConsentBasis{basis.error().text()});
  c.consent.default_basis = std::move(*basis);
  return done();
}

std::expected<SettingEffects, SettingsError> recording_device(Config& c, std::string_view v) {
  c.recording.device = capture::canonicalize_input_device_setting(v);
  return done();
}

std::expected<SettingEffects, SettingsError> agent_args(Config& c, std::string_view v) {
  c.assistant.agent_args.clear();
  for (const auto word : base::text::split_white_space(v)) c.assistant.agent_args.emplace_back(word);
  return done();
}

std::expected<SettingEffects, SettingsError> dictation_model(Config& c, std::string_view v) {
  c.dictation.model = std::string(v);
  return SettingEffects{.preload_dictation_model = true};
}

std::expected<SettingEffects, SettingsError> dictation_backend(Config& c, std::string_view v) {
  if (v != "whisper" && v != "apple-speech" && v != "parakeet")
    return unknown("dictation backend", v, "whisper, apple-speech, parakeet");
  if (auto refusal = engine_refusal(v, "dictation backend")) return std::unexpected(std::move(*refusal));
  c.dictation.backend = std::string(v);
  return done();
}

std::expected<SettingEffects, SettingsError> history_policy(Config& c, std::string_view v) {
  if (v != "off" && v != "recent") return refused("history_policy must be recent or off");
  c.dictation.history_policy = std::string(v);
  return done();
}

std::expected<SettingEffects, SettingsError> transcription_engine(Config& c, std::string_view v) {
  // Apple Speech first, in any case, so "Apple-Speech" is not told it is outside the list.
  if (auto refusal = desktop_setup::commands::apple_speech_selection_refusal(v, "transcription engine"))
    return refused(*refusal);
  if (v != "whisper" && v != "parakeet") return unknown("transcription engine", v, "whisper, parakeet");
  if (auto refusal = engine_refusal(v, "transcription engine")) return std::unexpected(std::move(*refusal));
  c.transcription.engine = std::string(v);
  return done();
}

std::expected<SettingEffects, SettingsError> transcription_language(Config& c, std::string_view v) {
  auto language = base::languages::validate_transcription_language(v);
  if (!language) return std::unexpected(SettingsError::Language{std::move(language.error())});
  c.transcription.language = std::move(*language);
  return done();
}

std::expected<SettingEffects, SettingsError> parakeet_model(Config& c, std::string_view v) {
  static constexpr std::array<std::string_view, 2> names = {"tdt-ctc-110m", "tdt-600m"};
  if (std::ranges::find(names, v) == names.end())
    return unknown("parakeet model", v, joined_names(names));
  c.transcription.parakeet_model = std::string(v);
  c.transcription.parakeet_vocab = fmt::format("{}.tokenizer.vocab", v);
  return done();
}

std::expected<SettingEffects, SettingsError> parakeet_sidecar(Config& c, std::string_view v) {
  if (v.empty() || v == "auto") c.transcription.parakeet_sidecar_enabled.reset();
  else if (v == "on" || v == "true") c.transcription.parakeet_sidecar_enabled = true;
  else if (v == "off" || v == "false") c.transcription.parakeet_sidecar_enabled = false;
  else return unknown("parakeet_sidecar_enabled", v, "auto, on, off");
  return done();
}

std::expected<SettingEffects, SettingsError> notes_language(Config& c, std::string_view v) {
  auto language = base::languages::validate_notes_language(v);
  if (!language) return std::unexpected(SettingsError::Language{std::move(language.error())});
  c.summarization.language = std::move(*language);
  return done();
}

std::expected<SettingEffects, SettingsError> stop_when_call_ends(Config& c, std::string_view v) {
  c.call_detection.stop_when_call_ends = flag(v);
  return SettingEffects{.call_end_stop_decided = true};
}

std::expected<SettingEffects, SettingsError> countdown(Config& c, std::string_view v) {
  auto n = parse_setting_number(v);
  if (!n) return refused("call_end_stop_countdown_secs must be a number");
  c.call_detection.call_end_stop_countdown_secs = snap_call_end_countdown(*n);
  return done();
}

std::expected<SettingEffects, SettingsError> ignored_apps(Config& c, std::string_view v) {
  auto apps = string_array(v);
  if (!apps) return refused("ignored_apps must be a JSON array");
  c.call_detection.ignored_apps.clear();
  for (const auto& app : *apps) {
    const std::string_view t = base::text::trim_white_space(app);
    if (!t.empty()) c.call_detection.ignored_apps.emplace_back(t);
  }
  return done();
}

std::expected<SettingEffects, SettingsError> auto_record_apps(Config& c, std::string_view v) {
  auto apps = string_array(v);
  if (!apps) return refused("auto_record_apps must be a JSON array");
  std::vector<std::string> ids;
  for (const auto& app : *apps) {
    const auto id = config::auto_record_app_id(app);
    if (!id) return refused("Auto-record supports Teams and Zoom desktop only.");
    if (std::ranges::find(ids, *id) == ids.end()) ids.emplace_back(*id);
  }
  c.call_detection.auto_record_apps = std::move(ids);
  return done();
}

std::expected<SettingEffects, SettingsError> google_meet(Config& c, std::string_view v) {
  desktop_main::commands::set_list_membership(c.call_detection.apps, "google-meet", v == "true");
  return done();
}

std::expected<SettingEffects, SettingsError> teams_web(Config& c, std::string_view v) {
  desktop_main::commands::set_list_membership(c.call_detection.apps, "teams-web", v == "true");
  return done();
}

std::expected<SettingEffects, SettingsError> live_backend(Config& c, std::string_view v) {
  static constexpr std::array<std::string_view, 4> names = {"inherit", "whisper", "parakeet", "apple-speech"};
  if (std::ranges::find(names, v) == names.end())
    return unknown("live transcript backend", v, joined_names(names));
  if (auto refusal = engine_refusal(v, "live transcript backend")) return std::unexpected(std::move(*refusal));
  c.live_transcript.backend = std::string(v);
  return done();
}

std::expected<SettingEffects, SettingsError> post_record(Config& c, std::string_view v) {
  c.hooks.post_record = desktop_main::commands::non_empty_trimmed(v);
  return done();
}

std::expected<SettingEffects, SettingsError> identity_name(Config& c, std::string_view v) {
  c.identity.name = desktop_main::commands::non_empty_trimmed(v);
  return done();
}

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {"hooks", "post_record", post_record},
      {"consent", "mode", consent_mode},
      {"consent", "default_basis", consent_basis},
      {"consent", "disclosure_script", verbatim(&Config::consent, &Consent::disclosure_script)},
      {"palette", "shortcut", verbatim(&Config::palette, &Palette::shortcut)},
      {"palette", "shortcut_enabled", flag_of(&Config::palette, &Palette::shortcut_enabled)},
      {"identity", "name", identity_name},
      {"identity", "emails", comma_list(&Config::identity, &Identity::emails)},
      {"identity", "aliases", comma_list(&Config::identity, &Identity::aliases)},
      {"recording", "device", recording_device},
      {"assistant", "agent", verbatim(&Config::assistant, &Assistant::agent)},
      {"assistant", "agent_args", agent_args},
      {"dictation", "model", dictation_model},
      {"dictation", "backend", dictation_backend},
      {"dictation", "shortcut", verbatim(&Config::dictation, &Dictation::shortcut)},
      {"dictation", "destination", verbatim(&Config::dictation, &Dictation::destination)},
      {"dictation", "accumulate", flag_of(&Config::dictation, &Dictation::accumulate)},
      {"dictation", "auto_paste", flag_of(&Config::dictation, &Dictation::auto_paste)},
      {"dictation", "daily_note_log", flag_of(&Config::dictation, &Dictation::daily_note_log)},
      {"dictation", "shortcut_enabled", flag_of(&Config::dictation, &Dictation::shortcut_enabled)},
      {"dictation", "keep_text_on_clipboard", flag_of(&Config::dictation, &Dictation::keep_text_on_clipboard)},
      {"dictation", "voice_commands_enabled", flag_of(&Config::dictation, &Dictation::voice_commands_enabled)},
      {"dictation", "history_policy", history_policy},
      {"dictation", "silence_timeout_ms",
       number(&Config::dictation, &Dictation::silence_timeout_ms, "silence_timeout_ms must be a number")},
      {"diarization", "engine", verbatim(&Config::diarization, &Diarization::engine)},
      {"transcription", "model", verbatim(&Config::transcription, &Transcription::model)},
      {"transcription", "engine", transcription_engine},
      {"transcription", "language", transcription_language},
      {"transcription", "parakeet_model", parakeet_model},
      {"transcription", "parakeet_sidecar_enabled", parakeet_sidecar},
      {"summarization", "engine", verbatim(&Config::summarization, &Summarization::engine)},
      {"summarization", "ollama_url", verbatim(&Config::summarization, &Summarization::ollama_url)},
      {"summarization", "ollama_model", verbatim(&Config::summarization, &Summarization::ollama_model)},
      {"summarization", "agent_command", verbatim(&Config::summarization, &Summarization::agent_command)},
      {"summarization", "openai_compatible_model",
       verbatim(&Config::summarization, &Summarization::openai_compatible_model)},
      {"summarization", "openai_compatible_base_url",
       verbatim(&Config::summarization, &Summarization::openai_compatible_base_url)},
      {"summarization", "openai_compatible_api_key_env",
       verbatim(&Config::summarization, &Summarization::openai_compatible_api_key_env)},
      {"summarization", "language", notes_language},
      {"screen_context", "enabled", flag_of(&Config::screen_context, &ScreenContext::enabled)},
      {"screen_context", "keep_after_summary", flag_of(&Config::screen_context, &ScreenContext::keep_after_summary)},
      {"screen_context", "interval_secs",
       number(&Config::screen_context, &ScreenContext::interval_secs, "interval_secs must be a number")},
      {"call_detection", "enabled", flag_of(&Config::call_detection, &CallDetection::enabled)},
      {"call_detection", "stop_when_call_ends", stop_when_call_ends},
      {"call_detection", "auto_record",
       strict_flag(&Config::call_detection, &CallDetection::auto_record, "auto_record must be true or false")},
      {"call_detection", "offer_for_any_app",
       strict_flag(&Config::call_detection, &CallDetection::offer_for_any_app,
                   "offer_for_any_app must be true or false")},
      {"call_detection", "poll_interval_secs",
       number(&Config::call_detection, &CallDetection::poll_interval_secs, "poll_interval_secs must be a number")},
      {"call_detection", "cooldown_minutes",
       number(&Config::call_detection, &CallDetection::cooldown_minutes, "cooldown_minutes must be a number")},
      {"call_detection", "call_end_stop_countdown_secs", countdown},
      {"call_detection", "ignored_apps", ignored_apps},
      {"call_detection", "auto_record_apps", auto_record_apps},
      {"call_detection", "google_meet_enabled", google_meet},
      {"call_detection", "teams_web_enabled", teams_web},
      {"desktop_context", "enabled", flag_of(&Config::desktop_context, &DesktopContext::enabled)},
      {"desktop_context", "capture_window_titles",
       flag_of(&Config::desktop_context, &DesktopContext::capture_window_titles)},
      {"desktop_context", "capture_browser_context",
       flag_of(&Config::desktop_context, &DesktopContext::capture_browser_context)},
      {"desktop_context", "allowed_apps", comma_list(&Config::desktop_context, &DesktopContext::allowed_apps)},
      {"desktop_context", "denied_apps", comma_list(&Config::desktop_context, &DesktopContext::denied_apps)},
      {"live_transcript", "shortcut", verbatim(&Config::live_transcript, &LiveTranscript::shortcut)},
      {"live_transcript", "shortcut_enabled", flag_of(&Config::live_transcript, &LiveTranscript::shortcut_enabled)},
      {"live_transcript", "backend", live_backend},
  };
  return table;
}


}  // namespace

std::optional<std::uint64_t> parse_setting_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  for (const char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(ch - '0');
    if (n > (max - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

std::uint64_t snap_call_end_countdown(std::uint64_t secs) {
  if (secs == 15 || secs <= 2) return 0;
  return secs <= 17 ? 5 : 30;
}

std::expected<SettingEffects, SettingsError> apply_setting(Config& config, std::string_view section,
                                                         std::string_view key, std::string_view value) {
  for (const auto& row : rows())
    if (row.section == section && row.key == key) return row.rule(config, value);
  return std::unexpected(SettingsError::UnknownSetting{std::string(section), std::string(key)});
}

std::expected<std::string, SettingsError> set_setting(const SettingsUpdateServices& services, std::string_view section,
                                                      std::string_view key, std::string_view value) {
  const fs::path path = services.settings->path();
  auto config = services.settings->load_strict();
  if (!config) return std::unexpected(SettingsError::Load{std::move(config.error())});
  auto effects = apply_setting(*config, section, key, value);
  if (!effects) return std::unexpected(std::move(effects.error()));
  if (auto saved = config->save_to(path); !saved) return std::unexpected(SettingsError::Save{std::move(saved.error())});
  // Only once saved: a marker or a warm-up for a choice the file does not hold would
  // outlive the failure.
  if (effects->call_end_stop_decided && services.data_dir)
    (void)desktop_call_prompts::commands::write_call_end_stop_decided(services.data_dir());
  if (effects->preload_dictation_model && services.repreload_dictation_model)
    services.repreload_dictation_model(*config);
  return fmt::format("Set {}.{} = {}", section, key, value);
}

void bind_settings_update_rows(desktop_dispatch::Rows& rows, SettingsUpdateServices services) {
  namespace dd = desktop_dispatch;
  const auto set = [services](const std::string& section, const std::string& key,
                              const std::string& value) -> std::expected<std::string, std::string> {
    auto done = set_setting(services, section, key, value);
    if (!done) return std::unexpected(done.error().text());
    return std::move(*done);
  };
  rows.bind("cmd_set_setting", dd::command(dd::key<std::string>("section"), dd::key<std::string>("key"),
                                           dd::key<std::string>("value"), set));
}

}  // namespace orvane::desktop_settings::commands
