// The settings commands' shared value rules.
#include "orvane/desktop_main/setting_values.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_main/clipboard_delivery.hpp"
#include "orvane/note/content_records.hpp"

namespace orvane::desktop_main::commands {

std::optional<bool> parse_bool_setting(std::string_view text) {
  if (text == "true") return true;
  if (text == "false") return false;
  return std::nullopt;
}

std::vector<ShortcutChoice> shortcut_choices(const ChoiceTable& table) {
  std::vector<ShortcutChoice> choices;
  for (const ChoiceRow& row : table) choices.push_back({std::string(row.value), std::string(row.label)});
  return choices;
}

std::expected<std::string, SettingValueError> validate_choice(std::string_view value, const ChoiceTable& table) {
  for (const ChoiceRow& row : table)
    if (row.value == value) return std::string(value);
  return std::unexpected(SettingValueError::UnsupportedShortcut{
      std::string(value), {std::string(table[0].label), std::string(table[1].label), std::string(table[2].label)}});
}

void set_list_membership(std::vector<std::string>& list, std::string_view entry, bool include) {
  std::erase(list, entry);
  if (include) list.emplace_back(entry);
}

std::optional<std::string> non_empty_trimmed(std::string_view text) {
  const std::string_view trimmed = base::text::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::expected<std::optional<std::string>, SettingValueError> parse_consent_basis(std::string_view text) {
  std::optional<std::string> trimmed = non_empty_trimmed(text);
  if (trimmed) {
    if (auto basis = note::markdown::consent_basis_from_str(*trimmed); !basis)
      return std::unexpected(SettingValueError::ConsentBasis{std::move(basis.error())});
  }
  return trimmed;
}

void apply_writing_mode(config::Config& config, dictation::DictationTargetKind kind, std::string_view style) {
  config.dictation.experience.writing_style = std::string(style);
  const bool rules = kind != dictation::DictationTargetKind::terminal_code && style != "literal";
  config.dictation.cleanup_engine = rules ? "rules" : "none";
}

std::expected<void, text_insertion::ClipboardWriteError> pbcopy(std::string_view text) {
  return text_insertion::copy_with_board(text);
}

}  // namespace orvane::desktop_main::commands
