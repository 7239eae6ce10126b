// Name comparisons of the webhook document: accents and letter case never keep a
// person from matching themselves.
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/events_automations/payload.hpp"

namespace orvane::events_automations {

std::string fold(std::string_view text) {
  const std::string valid = base::text::to_valid_utf8(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString decomposed;
  if (U_SUCCESS(status)) decomposed = nfd->normalize(icu::UnicodeString::fromUTF8(valid), status);
  if (U_FAILURE(status)) decomposed = icu::UnicodeString::fromUTF8(valid);
  // Only the combining diacritical marks block goes: marks of other scripts carry
  // meaning and stay.
  icu::UnicodeString kept;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    if (c < 0x300 || c > 0x36F) kept.append(c);
    i += U16_LENGTH(c);
  }
  std::string utf8;
  kept.toUTF8String(utf8);
  return std::string(base::text::trim_white_space(base::text::to_lower(utf8)));
}

}  // namespace orvane::events_automations
