// Small UTF-8 checks shared inside the core library.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvane::text {

// True when `s` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool valid_utf8(std::string_view s);

// Unicode scalar values in well-formed UTF-8 text (continuation bytes are not counted).
std::size_t count_chars(std::string_view s);

}  // namespace orvane::text
