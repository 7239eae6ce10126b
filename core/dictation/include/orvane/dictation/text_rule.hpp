// The rule every text must meet before it is written into another application or
// accepted from a writing provider.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "orvane/dictation/rewrite_error.hpp"

namespace orvane::dictation::command_rewrite {

// 1 to 16,384 UTF-8 bytes; no control characters but tab, line feed and carriage return
// (C0, DEL and C1 refused). The error is the sentence to show.
std::expected<void, RewriteError> validate_text(std::string_view text);

}  // namespace orvane::dictation::command_rewrite
