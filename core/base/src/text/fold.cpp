#include "orvane/base/text/fold.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "orvane/base/text/utf8.hpp"

namespace orvane::base::text {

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

std::string fold_marks(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  const icu::UnicodeString source = to_unicode(s);
  icu::UnicodeString decomposed = U_SUCCESS(status) ? nfd->normalize(source, status) : source;
  if (U_FAILURE(status)) decomposed = source;
  icu::UnicodeString kept;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    if ((U_GET_GC_MASK(c) & U_GC_M_MASK) == 0) kept.append(c);
    i += U16_LENGTH(c);
  }
  return to_utf8(kept.toLower(icu::Locale::getRoot()));
}

}  // namespace orvane::base::text
