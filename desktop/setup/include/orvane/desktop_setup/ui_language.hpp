// The language of the program's own texts (tray, menus, notices, window titles) as the
// settings page reads and changes it, and the way out of a settings file that cannot be
// read: setting it aside so the defaults load.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "orvane/base/i18n.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_setup/settings_change_error.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::desktop_setup::commands {

// "en", "zh-CN" or "pt-BR".
std::string_view ui_language_code(base::i18n::UiLocale locale);
// The locale a stored `ui.language` gives: "auto" in any case is English here (the
// system's language is not asked), and ORVANE_LANG wins over the setting.
base::i18n::UiLocale ui_locale_of(std::string_view stored);

struct UiLanguageServices {
  std::shared_ptr<const desktop_state::Settings> settings;
  // Relabels the tray in the locale just set; unset where there is no tray.
  std::function<void()> relabel_tray;
  // Drops what the calendar keeps of the settings it was read for; may be unset.
  std::function<void()> invalidate_calendar_cache{};
  // Tells every open window the language code just set, so each page follows it; unset
  // where there are no windows.
  std::function<void(std::string_view code)> tell_windows{};
};

std::string get_ui_language(const desktop_state::Settings& settings);
// Exactly "en", "zh-CN", "pt-BR" or "auto", else "Unsupported language: {}"; saved
// (a file that does not load strictly is refused with its problem), then made the
// process's locale, the tray's and every open window's.
std::expected<std::string, SettingsChangeError> set_ui_language(const UiLanguageServices& services, std::string_view language);
// "Could not set the old settings aside. Nothing was changed." when the reset fails.
std::expected<void, SettingsChangeError> config_reset_invalid(const UiLanguageServices& services);

// cmd_get_ui_language, cmd_set_ui_language, cmd_config_reset_invalid.
void bind_ui_language_rows(desktop_dispatch::Rows& rows, UiLanguageServices services);

}  // namespace orvane::desktop_setup::commands
