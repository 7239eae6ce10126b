// The language of the native parts of the desktop interface (tray and application
// menus, window titles, notices). English texts are their own keys; Brazilian
// Portuguese and Simplified Chinese each have a small built-in catalogue, parsed once
// on first use and kept for the life of the process, and `translate` reads the pages'
// catalogs after it.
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

// The desktop pages' locale files (page_catalog.hpp), handed in once by the program
// that shows those pages; each is read on its locale's first `translate`.
void use_page_catalogs(std::string pt_br_script, std::string zh_cn_script);

// A text the program shows beside its menus (a notice, a tray time) in the current
// locale: the built-in catalogue's entry, else the pages' catalog's, exactly or by
// pattern, else `english` itself.
std::string translate(std::string_view english);

}  // namespace orvane::base::i18n
