#include "orvane/agents/mcp_text.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "orvane/base/text/utf8.hpp"

namespace orvane::pellum_mcp {

namespace {

bool combining_diacritic(UChar32 c) { return c >= 0x300 && c <= 0x36F; }

// Rust's char::is_alphanumeric: the Alphabetic property, or a numeric category.
bool term_character(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto mask = U_GET_GC_MASK(cp);
  return (mask & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

bool control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string fold_text(std::string_view text) {
  const std::string valid = text::to_valid_utf8(text);
  const icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString decomposed = U_SUCCESS(status) ? nfd->normalize(source, status) : source;
  if (U_FAILURE(status)) decomposed = source;
  icu::UnicodeString kept;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    if (!combining_diacritic(c)) kept.append(c);
    i += U16_LENGTH(c);
  }
  std::string out;
  kept.toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

std::vector<char32_t> to_chars(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto s = text::decode(text, at);
    out.push_back(s.valid ? s.value : U'\uFFFD');
    at += s.size;
  }
  return out;
}

std::string from_chars(const std::vector<char32_t>& chars, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to && i < chars.size(); ++i) text::append_utf8(out, chars[i]);
  return out;
}

std::vector<std::string> text_terms(std::string_view text) {
  std::vector<std::string> terms;
  std::string piece;
  std::size_t length = 0;
  const auto flush = [&] {
    if (length >= 2) terms.push_back(piece);
    piece.clear();
    length = 0;
  };
  for (char32_t c : to_chars(fold_text(text))) {
    if (!term_character(c)) {
      flush();
      continue;
    }
    text::append_utf8(piece, c);
    ++length;
  }
  flush();
  return terms;
}

std::vector<std::string> query_terms(std::string_view query) {
  std::vector<std::string> out;
  for (auto& term : text_terms(query))
    if (std::find(out.begin(), out.end(), term) == out.end()) out.push_back(std::move(term));
  return out;
}

std::string clean_client_text(std::string_view text) {
  std::string kept;
  std::size_t count = 0;
  for (char32_t c : to_chars(text)) {
    if (control(c)) continue;
    if (count++ == 64) break;
    text::append_utf8(kept, c);
  }
  return std::string(text::trim_white_space(kept));
}

}  // namespace orvane::pellum_mcp
