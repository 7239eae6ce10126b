#include "orvane/knowledge/slug.hpp"

#include <unicode/uchar.h>

#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::knowledge {

std::string slugify(std::string_view text) {
  const std::string lower = base::text::to_lower(text);
  std::string out;
  bool gap = false;
  for (std::size_t at = 0; at < lower.size();) {
    const base::text::Scalar scalar = base::text::decode(lower, at);
    if (scalar.valid && u_isalnum(static_cast<UChar32>(scalar.value))) {
      if (gap && !out.empty()) out.push_back('-');
      gap = false;
      out.append(lower, at, scalar.size);
    } else {
      gap = true;
    }
    at += scalar.size;
  }
  return out;
}

}  // namespace orvane::knowledge
