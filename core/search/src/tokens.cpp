// Search tokens: runs of word characters by their Unicode general category.
#include "orvane/search/tokens.hpp"

#include <unicode/uchar.h>

#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::retrieval {

namespace {

bool is_word_char(char32_t cp) {
  constexpr auto word_categories = U_GC_L_MASK | U_GC_N_MASK | U_GC_M_MASK;
  return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & word_categories) != 0;
}

}  // namespace

std::vector<TokenSpan> token_spans(std::string_view text) {
  std::vector<TokenSpan> spans;
  bool open = false;
  for (std::size_t at = 0; at < text.size();) {
    const text::Scalar scalar = text::decode(text, at);
    const bool word = scalar.valid && is_word_char(scalar.value);
    if (word && !open) spans.push_back({at, 0});
    if (word) spans.back().size = at + scalar.size - spans.back().offset;
    open = word;
    at += scalar.size;
  }
  return spans;
}

std::string fold_lowercase(std::string_view word) { return text::to_lower(word); }

std::vector<std::string> search_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  for (const TokenSpan& span : token_spans(text)) tokens.push_back(fold_lowercase(text.substr(span.offset, span.size)));
  return tokens;
}

}  // namespace orvane::retrieval
