// The texts of the dictation commands' errors.
#include "orvane/desktop_dictation/dictation_command_error.hpp"

#include <fmt/format.h>

#include <type_traits>

namespace orvane::desktop_dictation::commands {

std::string DictationCommandError::text() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Message>) return v.sentence;
        else if constexpr (std::is_same_v<T, StartRefused>) return v.reason;
        else if constexpr (std::is_same_v<T, NoThread>)
          return "Could not start the dictation session: no thread could be created.";
        else if constexpr (std::is_same_v<T, OwnedElsewhere>) return "Dictation is running in another Pellum process.";
        else if constexpr (std::is_same_v<T, NotActive>) return "Dictation is not active";
        else if constexpr (std::is_same_v<T, HudUnmeasured>) return v.error.text();
        else if constexpr (std::is_same_v<T, SettingsUnreadable>)
          return fmt::format("Failed to save config: {}", v.error.message());
        else if constexpr (std::is_same_v<T, SettingsNotSaved>) return fmt::format("Failed to save config: {}", v.error.text());
        else if constexpr (std::is_same_v<T, PreferencesInvalid>) return v.error.text();
        else if constexpr (std::is_same_v<T, ShortcutsRefused>) return v.reason;
        else
          return fmt::format("Could not save dictation preferences: {}. Shortcut rollback: {}", v.error.text(),
                             v.rollback);
      },
      value);
}

}  // namespace orvane::desktop_dictation::commands
