#include "orvane/config/dictation_sections.hpp"

#include <algorithm>
#include <set>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/config/toml_schema.hpp"

namespace orvane::config {

using schema::field;
using base::text::split_white_space;
using base::text::trim_white_space;

const schema::Record<PolishModeDefaults>& PolishModeDefaults::toml_schema() {
  using R = PolishModeDefaults;
  static const schema::Record<R> record{
      "PolishModeDefaults",
      {
          field("enabled", &R::enabled),
          field("email", &R::email),
          field("notes", &R::notes),
          field("code_editor", &R::code_editor),
          field("terminal", &R::terminal),
      }};
  return record;
}

const schema::Record<DictationPolishConfig>& DictationPolishConfig::toml_schema() {
  using R = DictationPolishConfig;
  static const schema::Record<R> record{
      "DictationPolishConfig",
      {
          field("provider", &R::provider),
          field("model", &R::model),
          field("modes", &R::modes),
      }};
  return record;
}

const schema::Record<TargetRule>& TargetRule::toml_schema() {
  using R = TargetRule;
  static const schema::Record<R> record{
      "TargetRule",
      {
          field("target", &R::target),
          field("mode", &R::mode),
          field("style", &R::style),
      }};
  return record;
}

const schema::Record<DictationExperience>& DictationExperience::toml_schema() {
  using R = DictationExperience;
  static const schema::Record<R> record{
      "DictationExperience",
      {
          field("context_enabled", &R::context_enabled),
          field("writing_style", &R::writing_style),
          field("target_rules", &R::target_rules),
          field("dictionary", &R::dictionary),
          field("microphone_mode", &R::microphone_mode),
          field("microphones", &R::microphones),
          field("include_virtual_microphones", &R::include_virtual_microphones),
          field("clipboard_restore_delay_ms", &R::clipboard_restore_delay_ms),
          field("paste_last_enabled", &R::paste_last_enabled),
          field("paste_last_shortcut", &R::paste_last_shortcut),
          field("history_shortcut_enabled", &R::history_shortcut_enabled),
          field("history_shortcut", &R::history_shortcut),
      }};
  return record;
}

const schema::Record<DictationConfig>& DictationConfig::toml_schema() {
  using R = DictationConfig;
  static const schema::Record<R> record{
      "DictationConfig",
      {
          field("polish", &R::polish),
          field("experience", &R::experience),
          field("backend", &R::backend),
          field("destination", &R::destination),
          field("accumulate", &R::accumulate),
          field("daily_note_log", &R::daily_note_log),
          field("cleanup_engine", &R::cleanup_engine),
          field("cleanup_remove_fillers", &R::cleanup_remove_fillers),
          field("cleanup_spoken_punctuation", &R::cleanup_spoken_punctuation),
          field("cleanup_apply_vocabulary", &R::cleanup_apply_vocabulary),
          field("cleanup_spanish_repairs", &R::cleanup_spanish_repairs),
          field("voice_commands_enabled", &R::voice_commands_enabled),
          field("voice_snippets", &R::voice_snippets),
          field("history_policy", &R::history_policy),
          field("auto_paste", &R::auto_paste),
          field("keep_text_on_clipboard", &R::keep_text_on_clipboard),
          field("silence_timeout_ms", &R::silence_timeout_ms),
          field("max_utterance_secs", &R::max_utterance_secs),
          field<schema::PathTextCodec>("destination_file", &R::destination_file),
          schema::command_field("destination_command", &R::destination_command),
          field("model", &R::model),
          field("shortcut_enabled", &R::shortcut_enabled),
          field("shortcut", &R::shortcut),
          field("hotkey_enabled", &R::hotkey_enabled),
          field("hotkey_keycode", &R::hotkey_keycode),
          field("activation_mode", &R::activation_mode),
      }};
  return record;
}

const schema::Record<PaletteConfig>& PaletteConfig::toml_schema() {
  using R = PaletteConfig;
  static const schema::Record<R> record{
      "PaletteConfig",
      {
          field("shortcut_enabled", &R::shortcut_enabled),
          field("shortcut", &R::shortcut),
      }};
  return record;
}

std::size_t DictationExperience::field_from_name(std::string_view key) {
  const auto& fields = toml_schema().fields;
  auto it = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.key == key; });
  return it == fields.end() ? ignored_field : static_cast<std::size_t>(it - fields.begin());
}

namespace {

// ---- Text tests of the preferences check ---------------------------------------------

bool has_surrounding_blanks(std::string_view s) { return trim_white_space(s).size() != s.size(); }

bool has_line_break_or_nul(std::string_view s) { return s.find_first_of(std::string_view("\0\n\r", 3)) != s.npos; }

// A host name as a rule names it, not a URL: a dot, and nothing but ASCII letters,
// digits, "-" and "." (no scheme, port or path).
bool is_host_name(std::string_view host) {
  if (host.find('.') == host.npos) return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
}

bool is_writing_style(std::string_view s) { return s == "natural" || s == "casual" || s == "literal"; }

bool is_target_kind(std::string_view s) {
  return s == "terminal_code" || s == "agent_prompt" || s == "chat" || s == "email_document" || s == "unknown";
}

bool is_target(std::string_view kind, std::string_view name) {
  if (kind != "app" && kind != "site") return false;
  if (name.empty() || name.size() > 160 || has_line_break_or_nul(name) || has_surrounding_blanks(name)) return false;
  return kind == "app" || is_host_name(name);
}

bool is_dictionary_text(std::string_view s) {
  return !s.empty() && !has_surrounding_blanks(s) && base::text::count_chars(s) <= 80 && !has_line_break_or_nul(s) &&
         split_white_space(s).size() <= 8;
}

bool is_microphone_name(std::string_view s) {
  return !trim_white_space(s).empty() && s.size() <= 256 && !has_line_break_or_nul(s);
}

std::expected<void, ConfigError> refuse(std::string_view message) {
  return std::unexpected(ConfigError::DictationRefused{std::string(message)});
}

}  // namespace

std::expected<void, ConfigError> DictationExperience::validate() const {
  if (!is_writing_style(writing_style)) return refuse("Choose Natural, Casual, or Literal writing.");
  if (microphone_mode != "shared" && microphone_mode != "system" && microphone_mode != "preferred")
    return refuse("Choose a recording, system, or preferred microphone.");
  if (target_rules.size() > 64 || dictionary.size() > 128 || microphones.size() > 16)
    return refuse("Use at most 64 app preferences, 128 dictionary entries, and 16 microphones.");
  if (clipboard_restore_delay_ms < 250 || clipboard_restore_delay_ms > 5000)
    return refuse("Clipboard restoration must wait between 250 and 5,000 milliseconds.");

  std::set<std::string> targets;
  for (const auto& rule : target_rules) {
    auto colon = rule.target.find(':');
    if (colon == std::string::npos) return refuse("Use app: followed by an app name, or site: followed by a hostname.");
    std::string_view target = rule.target;
    if (!is_target(target.substr(0, colon), target.substr(colon + 1)))
      return refuse("An app preference needs an exact app name or a website hostname, without a URL path.");
    if (!targets.insert(base::text::to_lower(rule.target)).second)
      return refuse("Each app or website can have only one writing preference.");
    if (!is_target_kind(rule.mode) || !is_writing_style(rule.style))
      return refuse("Choose a supported writing mode and style.");
  }

  std::set<std::string> phrases;
  for (const auto& [phrase, written] : dictionary) {
    if (!is_dictionary_text(phrase) || !is_dictionary_text(written))
      return refuse("Dictionary entries must be short words or phrases (up to 80 characters).");
    if (!phrases.insert(base::text::to_lower(phrase)).second)
      return refuse("Each spoken phrase can have only one dictionary spelling.");
  }

  for (const auto& microphone : microphones) {
    if (!is_microphone_name(microphone)) return refuse("Choose a microphone from the device list.");
  }
  return {};
}

std::string DictationExperience::recognition_hint() const {
  // The recogniser takes a short prompt: spellings in phrase order, each once whatever
  // its case, as many as fit in 768 bytes.
  constexpr std::size_t limit = 768;
  std::string hint;
  std::set<std::string> taken;
  for (const auto& entry : dictionary) {
    const std::string& spelling = entry.second;
    if (!taken.insert(base::text::to_lower(spelling)).second) continue;
    if (hint.size() + 2 + spelling.size() > limit) break;
    if (!hint.empty()) hint += ", ";
    hint += spelling;
  }
  return hint;
}

// ---- Polish ---------------------------------------------------------------------------

namespace {

// A recognised mode, none for "off" and "none", nothing for any other text.
std::optional<std::optional<PolishMode>> polish_mode_named(std::string_view entry) {
  const std::string name = base::text::ascii_lower(trim_white_space(entry));
  if (name == "literal") return PolishMode::Literal;
  if (name == "clean") return PolishMode::Clean;
  if (name == "formal") return PolishMode::Formal;
  if (name == "list") return PolishMode::List;
  if (name == "code") return PolishMode::Code;
  if (name == "off" || name == "none") return std::optional<PolishMode>();
  return std::nullopt;
}

}  // namespace

std::optional<PolishMode> PolishModeDefaults::mode_for(PolishDestination destination) const {
  const std::string* entry = nullptr;
  switch (destination) {
    case PolishDestination::Email: entry = &email; break;
    case PolishDestination::Notes: entry = &notes; break;
    case PolishDestination::CodeEditor: entry = &code_editor; break;
    case PolishDestination::Other: break;
    case PolishDestination::Terminal:
      // Text for a terminal is polished only in a mode named outright.
      if (!enabled) return std::nullopt;
      return polish_mode_named(terminal).value_or(std::nullopt);
  }
  if (!enabled || entry == nullptr) return PolishMode::Clean;
  return polish_mode_named(*entry).value_or(PolishMode::Clean);
}

std::optional<PolishProvider> DictationPolishConfig::service() const {
  if (model.empty()) return std::nullopt;
  if (provider == "openrouter") return PolishProvider::OpenRouter;
  if (provider == "anthropic") return PolishProvider::Anthropic;
  if (provider == "openai") return PolishProvider::OpenAi;
  if (provider == "ollama") return PolishProvider::Ollama;
  return std::nullopt;
}

// ---- Cleanup ---------------------------------------------------------------------------

CleanupEngine CleanupEngine::parse(std::string_view text) {
  std::string word = base::text::ascii_lower(trim_white_space(text));
  bool off = word == "off" || word == "raw" || word == "disabled" || word == "none";
  return CleanupEngine{off ? Off : Rules};
}

}  // namespace orvane::config

namespace orvane::config::commands {

std::string_view dictation_activation_mode(const config::DictationConfig& dictation) {
  const auto& mode = dictation.activation_mode;
  if (mode == "toggle") return "toggle";
  if (mode == "hold") return "hold";
  return "hold_or_tap";
}

}  // namespace orvane::config::commands
