// The words a search compares. A text is folded (canonically decomposed, combining
// marks dropped, each character lowercased by its full mapping with no context rule)
// and its words are the runs of letters and digits of the folded text: "Naïve café"
// gives naive and cafe whichever way its accents are written, "don't" gives don and t.
// Queries, the stored projection and the evidence finder all cut and fold through here,
// so both sides of a comparison always agree.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::base::retrieval {

struct TokenSpan {
  std::size_t offset = 0;  // bytes into the text
  std::size_t size = 0;
};

// The places in UTF-8 text whose folded form is one token, in order: runs of letters,
// digits and combining marks holding at least one letter or digit (the marks fold
// away). Invalid bytes separate runs.
std::vector<TokenSpan> token_spans(std::string_view text);

// The fold of a text, characters that are neither letters nor digits kept as they are.
std::string fold_lowercase(std::string_view text);

// The folded tokens of a text, in order, repeats kept.
std::vector<std::string> search_tokens(std::string_view text);

// Calls `token` with each folded token of the text, in order, without collecting them;
// the view is valid only during the call.
void for_each_search_token(std::string_view text, const std::function<void(std::string_view)>& token);

// The folded tokens joined with single spaces: the stored and matched form of a text.
// Appends to `out`, which need not be empty (a space separates the old from the new).
void append_token_stream(std::string_view text, std::string& out);

}  // namespace orvane::base::retrieval
