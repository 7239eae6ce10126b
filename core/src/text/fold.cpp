#include "text/fold.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "text/utf8.hpp"

namespace orvane::text {

std::string fold_case(std::string_view s) {
  const std::string valid = to_valid_utf8(s);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
  u.foldCase();
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string lower_case(std::string_view s) {
  const std::string valid = to_valid_utf8(s);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace orvane::text
