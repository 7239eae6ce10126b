// The language of the native parts of the desktop interface (tray and application
// menus, window titles, a few notification titles). English texts are their own
// keys; Brazilian Portuguese and Simplified Chinese each have a small built-in
// catalogue, parsed once on first use and kept for the life of the process.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvane::base::i18n {

enum class UiLocale { En, ZhCn, PtBr };

// ORVANE_LANG when set, valid UTF-8 and non-empty, else `configured`; "auto" (any
// case) asks the platform. Only the first two letters count: "zh…" and "pt…".
UiLocale resolve_locale(std::string_view configured);

// Process-wide; En until set. Threads that race a change see the old or the new one.
void set_locale(UiLocale locale);
UiLocale current_locale();

// `english` in the current locale, or `english` itself (the same view, nothing
// allocated) when the locale is En or the catalogue lacks the key. A translation
// lives as long as the process.
std::string_view tr(std::string_view english);

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using Catalog = std::unordered_map<std::string, std::string, StringHash, std::equal_to<>>;

// A JSON object of string values. Anything else is a warning in the diagnostic
// trace and an empty catalogue, so that locale shows English.
Catalog parse_catalog(std::string_view locale_name, std::string_view json_text);

}  // namespace orvane::base::i18n
