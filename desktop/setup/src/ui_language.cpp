// cmd_get_ui_language, cmd_set_ui_language and cmd_config_reset_invalid.
#include "orvane/desktop_setup/ui_language.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "orvane/base/text/ascii.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/command.hpp"

namespace orvane::desktop_setup::commands {

namespace {

namespace fs = std::filesystem;
using base::i18n::UiLocale;

constexpr std::array<std::string_view, 4> accepted = {"en", "zh-CN", "pt-BR", "auto"};

}  // namespace

std::string_view ui_language_code(UiLocale locale) {
  switch (locale) {
    case UiLocale::ZhCn: return "zh-CN";
    case UiLocale::PtBr: return "pt-BR";
    case UiLocale::En: break;
  }
  return "en";
}

UiLocale ui_locale_of(std::string_view stored) {
  // "auto" would ask the system; the program's own texts follow the setting or English.
  return base::i18n::resolve_locale(base::text::equals_ignore_ascii_case(stored, "auto") ? "en" : stored);
}

std::string get_ui_language(const desktop_state::Settings& settings) {
  return std::string(ui_language_code(ui_locale_of(settings.load().ui.language)));
}

std::expected<std::string, SettingsChangeError> set_ui_language(const UiLanguageServices& services, std::string_view language) {
  if (std::ranges::find(accepted, language) == accepted.end())
    return std::unexpected(SettingsChangeError::UnsupportedLanguage{std::string(language)});
  const fs::path path = services.settings->path();
  // Strictly: a lenient load of a malformed file would save the defaults over it.
  auto config = services.settings->load_strict();
  if (!config) return std::unexpected(std::move(config.error()));
  config->ui.language = std::string(language);
  if (auto saved = config->save_to(path); !saved)
    return std::unexpected(SettingsChangeError::NotSaved{std::move(saved.error())});
  const UiLocale locale = ui_locale_of(language);
  base::i18n::set_locale(locale);
  if (services.relabel_tray) services.relabel_tray();
  if (services.tell_windows) services.tell_windows(ui_language_code(locale));
  return std::string(ui_language_code(locale));
}

std::expected<void, SettingsChangeError> config_reset_invalid(const UiLanguageServices& services) {
  if (!config::Config::reset_invalid_at(services.settings->path()))
    return std::unexpected(SettingsChangeError::NotSetAside{});
  if (services.invalidate_calendar_cache) services.invalidate_calendar_cache();
  return {};
}

void bind_ui_language_rows(desktop_dispatch::Rows& rows, UiLanguageServices services) {
  namespace dd = desktop_dispatch;
  rows.bind("cmd_get_ui_language", dd::command([services] { return get_ui_language(*services.settings); }));
  rows.bind("cmd_set_ui_language",
            dd::command(dd::key<std::string>("language"),
                        [services](const std::string& language) { return set_ui_language(services, language); }));
  rows.bind("cmd_config_reset_invalid", dd::command([services] { return config_reset_invalid(services); }));
}

}  // namespace orvane::desktop_setup::commands
