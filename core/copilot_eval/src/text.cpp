#include "orvane/copilot_eval/text.hpp"

#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::copilot_eval {

std::string normalize_text(std::string_view text) {
  // Fixture and model texts may hold any bytes; splitting needs valid UTF-8.
  const std::string lowered = base::text::to_lower(base::text::to_valid_utf8(text));
  std::string out;
  for (std::string_view word : base::text::split_white_space(lowered)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

bool normalized_contains(std::string_view haystack, std::string_view needle) {
  const std::string n = normalize_text(needle);
  if (n.empty()) return true;
  return normalize_text(haystack).find(n) != std::string::npos;
}

}  // namespace orvane::copilot_eval
