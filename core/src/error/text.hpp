// UTF-8 and white-space helpers for the error texts. Details arrive as raw bytes
// (file names on Linux need not be UTF-8), yet the front-end gets JSON, which must
// be valid UTF-8; and "white space" here means Unicode's, not just ASCII's.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::error::text {

struct Scalar {
  char32_t value = 0;
  std::size_t size = 1;  // bytes consumed; 1 for an invalid byte
  bool valid = false;
};

// The scalar that starts at s[at] (at < s.size()).
Scalar decode(std::string_view s, std::size_t at);

void append_utf8(std::string& out, char32_t cp);

// Each byte that does not start a valid sequence becomes U+FFFD.
std::string to_valid_utf8(std::string_view s);

// Unicode's White_Space property.
bool is_white_space(char32_t cp);

// Words between runs of white space; `s` must be valid UTF-8.
std::vector<std::string_view> split_white_space(std::string_view s);

// `s` without leading and trailing white space; `s` must be valid UTF-8.
std::string_view trim_white_space(std::string_view s);

void replace_all(std::string& s, std::string_view from, std::string_view to);

std::string ascii_lower(std::string_view s);

}  // namespace orvane::error::text
