// ASCII-only text helpers: trimming ASCII blanks (or a set the caller names) and case
// folding of the letters A-Z, as settings and identifiers compare them.
#pragma once

#include <string>
#include <string_view>

namespace orvane::base::text {

// The blanks of the C locale's isspace. A format that names fewer (a header line's
// spaces and tabs, TOML's white space) passes its own set.
inline constexpr std::string_view ascii_blanks = " \t\n\r\f\v";

inline std::string_view trim_start(std::string_view s, std::string_view blanks = ascii_blanks) {
  const auto first = s.find_first_not_of(blanks);
  return first == std::string_view::npos ? std::string_view{} : s.substr(first);
}

inline std::string_view trim_end(std::string_view s, std::string_view blanks = ascii_blanks) {
  const auto last = s.find_last_not_of(blanks);
  return last == std::string_view::npos ? std::string_view{} : s.substr(0, last + 1);
}

inline std::string_view trim(std::string_view s, std::string_view blanks = ascii_blanks) {
  return trim_end(trim_start(s, blanks), blanks);
}

// Nothing but `blanks` (the empty text included).
inline bool blank(std::string_view s, std::string_view blanks = ascii_blanks) {
  return s.find_first_not_of(blanks) == std::string_view::npos;
}

inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

inline bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

inline void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

}  // namespace orvane::base::text
