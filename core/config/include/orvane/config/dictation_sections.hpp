// Dictation settings: [dictation] with its sub-tables (polish, polish modes, experience,
// target rules, dictionary, voice snippets), the polish service and modes the settings
// select, the check run when the user saves dictation preferences, and [palette].
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/config/schema.hpp"

namespace orvane::config {

// How a finished dictation is rewritten before delivery.
enum class PolishMode { Literal, Clean, Formal, List, Code };

// The kind of application a dictation goes to, as the polish modes distinguish them.
enum class PolishDestination { Email, Notes, CodeEditor, Terminal, Other };

// The polish mode for each kind of destination, inferred from the frontmost application.
// Entries are kept as written; a mode is recognised without surrounding white space and
// ASCII case ("literal", "clean", "formal", "list", "code"; "off" and "none" for none).
struct PolishModeDefaults {
  bool enabled = false;
  std::string email = "formal";
  std::string notes = "list";
  std::string code_editor = "code";
  std::string terminal = "default";

  // The mode for a destination, none for no polishing. E-mail, notes, code editors and
  // other applications fall back to clean (also while the entries are not consulted);
  // the terminal falls back to none.
  std::optional<PolishMode> mode_for(PolishDestination destination) const;

  bool operator==(const PolishModeDefaults&) const = default;
  static const schema::Record<PolishModeDefaults>& toml_schema();
};

template <>
inline constexpr bool schema::table_or_row<PolishModeDefaults> = true;

enum class PolishProvider { OpenRouter, Anthropic, OpenAi, Ollama };

// The model service that polishes a finished dictation; "none" turns polishing off.
struct DictationPolishConfig {
  std::string provider = "none";
  std::string model;
  PolishModeDefaults modes;

  // The service that polishes, when polishing runs: `provider` spelled exactly
  // ("openrouter", "anthropic", "openai", "ollama") and a model named. Any other
  // provider, "OpenAI" included, leaves dictations as spoken.
  std::optional<PolishProvider> service() const;

  bool operator==(const DictationPolishConfig&) const = default;
  static const schema::Record<DictationPolishConfig>& toml_schema();
};

template <>
inline constexpr bool schema::table_or_row<DictationPolishConfig> = true;

// A writing preference for one application ("app:Mail") or website ("site:github.com").
struct TargetRule {
  std::string target;
  std::string mode;   // a target kind: "terminal_code", "agent_prompt", "chat", ...
  std::string style;  // a writing style: "natural", "casual" or "literal"

  static constexpr std::array<std::string_view, 3> required_keys = {"target", "mode", "style"};

  bool operator==(const TargetRule&) const = default;
  static const schema::Record<TargetRule>& toml_schema();
};

struct DictationExperience {
  bool context_enabled = true;
  std::string writing_style = "natural";
  std::vector<TargetRule> target_rules;
  std::map<std::string, std::string> dictionary;  // spoken phrase -> written form
  std::string microphone_mode = "shared";
  std::vector<std::string> microphones;  // in order of preference
  bool include_virtual_microphones = false;
  std::uint64_t clipboard_restore_delay_ms = 500;
  bool paste_last_enabled = false;
  std::string paste_last_shortcut = "CmdOrCtrl+Alt+V";
  bool history_shortcut_enabled = false;
  std::string history_shortcut = "CmdOrCtrl+Alt+D";

  // The index of the key among the twelve above, in record order; `ignored_field` for
  // any other key.
  static constexpr std::size_t ignored_field = 12;
  static std::size_t field_from_name(std::string_view key);

  // The check run when the user saves dictation preferences (never when the file is
  // read): the first problem found.
  std::expected<void, ConfigError> validate() const;

  // The dictionary's spellings for the speech recogniser, ", " between them: each once
  // (letter case aside), in phrase order, at most 768 bytes; empty without a dictionary.
  std::string recognition_hint() const;

  bool operator==(const DictationExperience&) const = default;
  static const schema::Record<DictationExperience>& toml_schema();
};

struct DictationConfig {
  DictationPolishConfig polish;
  DictationExperience experience;
  std::string backend = "whisper";
  std::string destination = "insert";
  bool accumulate = true;
  bool daily_note_log = true;
  std::string cleanup_engine = "rules";
  bool cleanup_remove_fillers = true;
  bool cleanup_spoken_punctuation = false;
  bool cleanup_apply_vocabulary = false;
  bool cleanup_spanish_repairs = true;
  bool voice_commands_enabled = true;
  std::map<std::string, std::string> voice_snippets;  // name -> text
  std::string history_policy = "recent";
  bool auto_paste = false;
  bool keep_text_on_clipboard = true;
  std::uint64_t silence_timeout_ms = 2000;
  std::uint64_t max_utterance_secs = 120;
  std::string destination_file;
  std::string destination_command;
  std::string model = "base";
  bool shortcut_enabled = false;
  std::string shortcut = "CmdOrCtrl+Shift+Space";
  bool hotkey_enabled = false;
  std::int64_t hotkey_keycode = 57;  // a platform key code; 57 is Caps Lock as older files store it
  std::string activation_mode = "hold_or_tap";

  bool operator==(const DictationConfig&) const = default;
  static const schema::Record<DictationConfig>& toml_schema();
};

// Whether a finished dictation goes through the rule-based cleanup.
struct CleanupEngine {
  enum Kind { Rules, Off };
  Kind kind = Rules;

  // "off", "raw", "disabled" and "none", in any case and with blanks around, turn the
  // cleanup off; anything else, the empty text included, leaves it on.
  static CleanupEngine parse(std::string_view text);

  bool operator==(const CleanupEngine&) const = default;
};

struct PaletteConfig {
  bool shortcut_enabled = true;
  std::string shortcut = "CmdOrCtrl+Shift+K";

  bool operator==(const PaletteConfig&) const = default;
  static const schema::Record<PaletteConfig>& toml_schema();
};

}  // namespace orvane::config

namespace orvane::config::commands {

// "toggle" or "hold" when the setting says exactly that, else "hold_or_tap".
std::string_view dictation_activation_mode(const config::DictationConfig& dictation);

}  // namespace orvane::config::commands
