#include "chars.hpp"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::dictation::chars {

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t at = 0; at < s.size();) {
    const base::text::Scalar scalar = base::text::decode(s, at);
    out.push_back(scalar.valid ? scalar.value : U'\uFFFD');
    at += scalar.size;
  }
  return out;
}

std::string to_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char32_t c : s) base::text::append_utf8(out, c);
  return out;
}

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

bool is_numeric(char32_t c) {
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

bool is_uppercase(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE); }

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

bool is_letter(char32_t c) {
  if ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z')) return true;
  return c >= 0xAA && is_alphabetic(c);
}

namespace {

std::u32string from_unicode(const icu::UnicodeString& s) {
  std::u32string out;
  for (int32_t i = 0; i < s.length();) {
    const UChar32 c = s.char32At(i);
    out.push_back(static_cast<char32_t>(c));
    i += U16_LENGTH(c);
  }
  return out;
}

}  // namespace

std::u32string lower(char32_t c) {
  icu::UnicodeString s(static_cast<UChar32>(c));
  return from_unicode(s.toLower(icu::Locale::getRoot()));
}

std::u32string upper(char32_t c) {
  icu::UnicodeString s(static_cast<UChar32>(c));
  return from_unicode(s.toUpper(icu::Locale::getRoot()));
}

std::string lower(std::string_view s) { return base::text::to_lower(s); }

std::vector<std::string_view> space_tokens(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at <= line.size()) {
    const std::size_t end = std::min(line.find(' ', at), line.size());
    if (end > at) out.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) {
      out.push_back(text.substr(at));
      return out;
    }
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view glue) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(glue);
    out.append(parts[i]);
  }
  return out;
}

bool is_word(std::string_view token, bool allow_apostrophe) {
  if (token.empty()) return false;
  for (std::size_t at = 0; at < token.size();) {
    const base::text::Scalar scalar = base::text::decode(token, at);
    if (!scalar.valid) return false;
    if (!is_letter(scalar.value) && !(allow_apostrophe && scalar.value == U'\'')) return false;
    at += scalar.size;
  }
  return true;
}

}  // namespace orvane::dictation::chars
