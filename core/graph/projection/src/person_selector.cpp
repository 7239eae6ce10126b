// The person selector. A selector is compared three ways, and only the slug ignores
// nothing but ASCII case: a slug is a key, and the name forms go through the words rule.
#include "orvane/graph/person_selector.hpp"

#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::graph {

std::string normalize_words(std::string_view text) {
  const std::string valid = base::text::to_valid_utf8(text);
  std::string joined;
  joined.reserve(valid.size());
  for (const std::string_view word : base::text::split_white_space(valid)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return base::text::to_lower(joined);
}

}  // namespace orvane::graph
