#include "mcp_text.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "orvane/base/text/utf8.hpp"

namespace orvane::agents::pellum_mcp {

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

bool ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A character that may belong to a term once folded: a term character, or a mark that
// folding removes or keeps inside the word.
bool maybe_term(char32_t c) {
  if (c < 0x80) return ascii_alnum(static_cast<char>(c));
  return term_character(c) || (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0;
}

// The fragments of folded text between characters that are neither alphabetic nor numeric.
void split_folded(std::string_view folded, std::vector<std::string>& terms) {
  std::string fragment;
  std::size_t length = 0;
  const auto flush = [&] {
    if (length >= 2) terms.push_back(fragment);
    fragment.clear();
    length = 0;
  };
  for (std::size_t at = 0; at < folded.size();) {
    const auto s = base::text::decode(folded, at);
    const char32_t c = s.valid ? s.value : U'\uFFFD';
    at += s.size;
    if (!term_character(c)) {
      flush();
      continue;
    }
    base::text::append_utf8(fragment, c);
    ++length;
  }
  flush();
}

}  // namespace

std::string fold_text(std::string_view text) {
  if (ascii(text)) return ascii_lower(text);
  const std::string valid = base::text::to_valid_utf8(text);
  const icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString decomposed = U_SUCCESS(status) ? nfd->normalize(source, status) : source;
  if (U_FAILURE(status)) decomposed = source;
  // The marks are all in the Basic Multilingual Plane, so code units can be dropped one
  // by one without splitting a surrogate pair.
  std::u16string kept;
  kept.reserve(static_cast<std::size_t>(decomposed.length()));
  for (int32_t i = 0; i < decomposed.length(); ++i)
    if (const char16_t unit = decomposed.charAt(i); !combining_diacritic(unit)) kept.push_back(unit);
  icu::UnicodeString folded(kept.data(), static_cast<int32_t>(kept.size()));
  std::string out;
  folded.toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

bool blank(std::string_view text) { return base::text::is_blank(text); }

std::vector<char32_t> to_chars(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto s = base::text::decode(text, at);
    out.push_back(s.valid ? s.value : U'\uFFFD');
    at += s.size;
  }
  return out;
}

std::string from_chars(const std::vector<char32_t>& chars, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to && i < chars.size(); ++i) base::text::append_utf8(out, chars[i]);
  return out;
}

// Runs of candidate characters are cut first and folded one by one: folding never turns
// a separator into a letter, and a run of plain ASCII letters needs no Unicode tables.
std::vector<std::string> text_terms(std::string_view text) {
  std::vector<std::string> terms;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t start = at;
    bool plain = true;
    while (at < text.size()) {
      const auto s = base::text::decode(text, at);
      if (!s.valid || !maybe_term(s.value)) break;
      plain = plain && s.value < 0x80;
      at += s.size;
    }
    if (at > start) {
      const std::string_view run = text.substr(start, at - start);
      if (plain) {
        if (run.size() >= 2) terms.push_back(ascii_lower(run));
      } else {
        split_folded(fold_text(run), terms);
      }
      continue;
    }
    at += base::text::decode(text, at).size;
  }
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
    base::text::append_utf8(kept, c);
  }
  return std::string(base::text::trim_white_space(kept));
}

}  // namespace orvane::agents::pellum_mcp
