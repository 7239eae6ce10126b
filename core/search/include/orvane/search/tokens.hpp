// The words a search compares: runs of letters, digits and combining marks, lowercased
// with Unicode's full mapping. Queries and the texts they are matched against must be
// cut and folded by the same rule, so both sides come through here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::retrieval {

struct TokenSpan {
  std::size_t offset = 0;  // bytes into the text
  std::size_t size = 0;
};

// The runs of \p{L}, \p{N} and \p{M} in UTF-8 text, in order; invalid bytes separate runs.
std::vector<TokenSpan> token_spans(std::string_view text);

std::string fold_lowercase(std::string_view word);

// The folded tokens of a text, in order, repeats kept.
std::vector<std::string> search_tokens(std::string_view text);

}  // namespace orvane::retrieval
