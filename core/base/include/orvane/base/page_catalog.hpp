// The desktop pages' catalogs (desktop/ui/locales/*.js) read on the native side, so the
// texts the program shows beside its menus (notices, the tray's times) come from the
// same tables as the pages: English source text to its translation, then patterns for
// texts built around variable parts. A text is looked up as the pages' runtime looks it
// up: trimmed with its inner white space made single spaces, exactly, else by the first
// pattern that matches, whose variable part is itself translated one level deep when it
// is a sentence of three words or more. A whole sentence there (one that ends as one)
// that the catalog lacks leaves the pattern out: such a text is translated whole or shown
// whole in English, never half; a name there stays as it is written.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/i18n.hpp"
#include "orvane/base/text/pattern.hpp"

namespace orvane::base::i18n {

struct PagePattern {
  std::shared_ptr<const text::Pattern> re;
  std::string to;  // "$1" … "$9" stand for the groups
};

struct PageCatalog {
  Catalog strings;
  std::vector<PagePattern> patterns;
};

// The `strings` and `patterns` of a locale file's data. A file that is not that data
// is a warning in the diagnostic trace and an empty catalog (English for that locale);
// a pattern that does not compile is left out, as the pages leave it out.
PageCatalog parse_page_catalog(std::string_view locale_name, std::string_view script);

// `english` through `catalog`, or `english` itself when it has no entry.
std::string page_translation(const PageCatalog& catalog, std::string_view english);

}  // namespace orvane::base::i18n
