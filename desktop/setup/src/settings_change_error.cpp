// The texts of a refused settings change.
#include "orvane/desktop_setup/settings_change_error.hpp"

#include <fmt/format.h>

namespace orvane::desktop_setup {

std::string SettingsChangeError::text() const {
  if (const auto* e = std::get_if<TooLong>(&value))
    return fmt::format("{} can have up to {} characters.", e->label, e->limit);
  if (const auto* e = std::get_if<UnsupportedLanguage>(&value))
    return fmt::format("Unsupported language: {}", e->language);
  if (const auto* e = std::get_if<FolderMissing>(&value))
    return fmt::format("Path does not exist: {}", e->folder.string());
  if (const auto* e = std::get_if<Unloadable>(&value)) return e->error.message();
  if (const auto* e = std::get_if<ProfileNotSaved>(&value))
    return fmt::format("Couldn’t save this: {}", e->error.text());
  if (const auto* e = std::get_if<NotSaved>(&value)) return fmt::format("Failed to save config: {}", e->error.text());
  return "Could not set the old settings aside. Nothing was changed.";
}

}  // namespace orvane::desktop_setup
