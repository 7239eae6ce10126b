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

std::expected<void, KnowledgeError> check_person_slug(std::string_view slug) {
  // Identity resolution may hand on a slug taken from a note; it must never name the
  // people folder itself, a hidden or private entry (".orvane-person-...") or anything
  // outside the folder.
  if (slug.empty() || slug.starts_with('.') || slug.find('/') != std::string_view::npos ||
      slug.find('\0') != std::string_view::npos)
    return knowledge_error("knowledge person slug is not a safe file name");
  return {};
}

}  // namespace orvane::knowledge
