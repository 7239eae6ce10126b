// The texts of a refused settings value.
#include "orvane/desktop_main/setting_value_error.hpp"

#include <fmt/format.h>

namespace orvane::desktop_main::commands {

std::string SettingValueError::text() const {
  if (const auto* e = std::get_if<UnsupportedShortcut>(&value))
    return fmt::format("Unsupported shortcut: {}. Choose one of: {}, {}, {}", e->value, e->labels[0], e->labels[1],
                       e->labels[2]);
  if (const auto* e = std::get_if<ConsentBasis>(&value)) return e->error.text();
  if (std::holds_alternative<GoalTooLong>(value)) return "Keep the meeting goal under 500 characters.";
  if (std::holds_alternative<UnknownArming>(value)) return "Choose when Coach should start from the options shown.";
  if (std::holds_alternative<UnknownModel>(value)) return "Choose an AI model from the options shown.";
  if (std::holds_alternative<CloudNotConfigured>(value)) return "Cloud is not configured for Coach on this computer.";
  if (std::holds_alternative<UnsupportedMinutes>(value)) return "Choose 1, 2, 3, 5 or 10 minutes.";
  if (const auto* e = std::get_if<Unloadable>(&value)) return e->error.message();
  if (const auto* e = std::get_if<NotSaved>(&value)) return e->error.text();
  if (std::holds_alternative<EmptyKeyName>(value)) return "an empty key name";
  if (const auto* e = std::get_if<SecondKey>(&value)) return fmt::format("a second key \"{}\"", e->piece);
  if (const auto* e = std::get_if<UnknownKey>(&value)) return fmt::format("unknown key \"{}\"", e->piece);
  return "no key";
}

}  // namespace orvane::desktop_main::commands
