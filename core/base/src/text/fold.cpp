#include "orvane/base/text/fold.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "orvane/base/text/utf8.hpp"

namespace orvane::text {

namespace {

icu::UnicodeString to_unicode(std::string_view s) {
  const std::string valid = to_valid_utf8(s);
  return icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
}

std::string to_utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::string fold_case(std::string_view s) { return to_utf8(to_unicode(s).foldCase()); }

std::string to_lower(std::string_view s) { return to_utf8(to_unicode(s).toLower(icu::Locale::getRoot())); }

}  // namespace orvane::text
