// Character classes and case mappings the dictation text rules share. The rules work on
// code points (counts and positions are in characters, not bytes); the classes are
// ICU's properties, as the rules define them, not the C library's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::dictation::chars {

std::u32string to_u32(std::string_view s);
std::string to_utf8(std::u32string_view s);

bool is_alphabetic(char32_t c);
bool is_numeric(char32_t c);
bool is_alphanumeric(char32_t c);
bool is_uppercase(char32_t c);
bool is_white_space(char32_t c);
// An ASCII letter, or a character from U+00AA up with the Alphabetic property.
bool is_letter(char32_t c);

// Unicode's full mappings without a locale; one character may give up to three.
std::u32string lower(char32_t c);
std::u32string upper(char32_t c);
std::string lower(std::string_view s);

// The words of `line` between single spaces, empty ones dropped.
std::vector<std::string_view> space_tokens(std::string_view line);
// The lines of `text` between line feeds, empty ones kept.
std::vector<std::string_view> lines(std::string_view text);
std::string join(const std::vector<std::string>& parts, std::string_view glue);

// Every character of `token` is a letter (or an apostrophe, when allowed); never empty.
bool is_word(std::string_view token, bool allow_apostrophe = false);

}  // namespace orvane::dictation::chars
