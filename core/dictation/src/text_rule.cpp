#include "orvane/dictation/text_rule.hpp"

#include "orvane/base/text/utf8.hpp"

namespace orvane::dictation::command_rewrite {

namespace {

constexpr std::size_t max_text_bytes = 16384;

bool allowed(char32_t c) {
  if (c == U'\t' || c == U'\n' || c == U'\r') return true;
  return c >= 0x20 && (c < 0x7F || c > 0x9F);
}

}  // namespace

std::expected<void, RewriteError> validate_text(std::string_view text) {
  if (text.empty() || text.size() > max_text_bytes) {
    return rewrite_error("Text must contain 1 to 16384 UTF-8 bytes; nothing changed.");
  }
  for (std::size_t at = 0; at < text.size();) {
    const base::text::Scalar scalar = base::text::decode(text, at);
    // Bytes that are no character at all are refused like the controls: we cannot
    // tell what they would type.
    if (!scalar.valid || !allowed(scalar.value)) {
      return rewrite_error("Text contains unsupported control characters; nothing changed.");
    }
    at += scalar.size;
  }
  return {};
}

}  // namespace orvane::dictation::command_rewrite
