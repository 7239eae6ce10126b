// UTF-8 text helpers shared inside the core library. Outside text (file names,
// environment values, details of failures) arrives as raw bytes that need not be
// UTF-8, while JSON, TOML and the front-end need valid UTF-8; "white space" here is
// Unicode's, not just ASCII's.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::base::text {

struct Scalar {
  char32_t value = 0;
  std::size_t size = 1;  // bytes consumed; for an invalid sequence, its maximal subpart
  bool valid = false;
};

// The scalar that starts at s[at] (at < s.size()).
Scalar decode(std::string_view s, std::size_t at);

void append_utf8(std::string& out, char32_t cp);

// True when `s` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool valid_utf8(std::string_view s);

// Each byte that does not start a valid sequence becomes U+FFFD.
std::string to_valid_utf8(std::string_view s);

// Unicode scalar values in well-formed UTF-8 text (continuation bytes are not counted).
std::size_t count_chars(std::string_view s);

// Unicode's White_Space property.
bool is_white_space(char32_t cp);

// Unicode's Bidi_Control property (U+202E and its kin): invisible, they reorder the
// text around them, so an address or a name can read as another.
bool is_bidi_control(char32_t cp);

// Words between runs of white space; `s` must be valid UTF-8.
std::vector<std::string_view> split_white_space(std::string_view s);
// The words are views into `s`: a temporary string would leave them dangling (a
// range-for does not keep it alive), so it does not compile. Count with count_words.
std::vector<std::string_view> split_white_space(std::string&& s) = delete;
// How many words split_white_space finds.
std::size_t count_words(std::string_view s);

// `s` without leading and trailing white space; `s` must be valid UTF-8.
std::string_view trim_white_space(std::string_view s);

// One end only: leading, or trailing, white space; a byte that is not UTF-8 is not white
// space, so it ends the trim.
std::string_view trim_start_white_space(std::string_view s);
std::string_view trim_end_white_space(std::string_view s);

// Nothing but white space (a byte that is not UTF-8 is not white space).
bool is_blank(std::string_view s);

// Outside bytes made valid UTF-8, then without leading and trailing white space.
std::string trimmed_valid_utf8(std::string_view s);

// Outside bytes without leading and trailing white space: Unicode's where they are
// valid UTF-8; bytes that are not lose only their ASCII blanks and keep their bytes.
std::string_view trim_raw(std::string_view s);

}  // namespace orvane::base::text
