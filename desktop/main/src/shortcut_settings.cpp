#include "orvane/desktop_main/shortcut_settings.hpp"

namespace orvane::desktop_main::commands {

const json::Record<ShortcutChoice>& ShortcutChoice::json_record() {
  using C = ShortcutChoice;
  static const json::Record<C> r{"ShortcutChoice",
                                 {json::required("value", &C::value), json::required("label", &C::label)}};
  return r;
}

const json::Record<ShortcutSettings>& ShortcutSettings::json_record() {
  using S = ShortcutSettings;
  static const json::Record<S> r{"ShortcutSettings",
                                 {json::required("enabled", &S::enabled), json::required("shortcut", &S::shortcut),
                                  json::required("choices", &S::choices)}};
  return r;
}

}  // namespace orvane::desktop_main::commands
