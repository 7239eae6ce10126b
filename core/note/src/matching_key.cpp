// The matching key of a generated item's text.
#include "orvane/note/matching_key.hpp"

#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::note::resummarize {

namespace {

// A comma or full stop opens abbreviations and decimals (".5", ",net"), so it is only
// cleaned off the end of a word.
constexpr std::string_view edge_set = "!\"'():;?[]`";
constexpr std::string_view trailing_only = ",.";

bool in(std::string_view set, char c) { return set.find(c) != std::string_view::npos; }

}  // namespace

std::string collapse_whitespace(std::string_view text) {
  const std::string valid = base::text::to_valid_utf8(text);
  std::string key;
  for (std::string_view word : base::text::split_white_space(valid)) {
    while (!word.empty() && in(edge_set, word.front())) word.remove_prefix(1);
    while (!word.empty() && (in(edge_set, word.back()) || in(trailing_only, word.back()))) word.remove_suffix(1);
    if (word.empty()) continue;
    if (!key.empty()) key += ' ';
    key += base::text::to_lower(word);
  }
  return key;
}

}  // namespace orvane::note::resummarize
