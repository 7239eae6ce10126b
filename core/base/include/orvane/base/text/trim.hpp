// Trims by a rule the caller gives: code units (bytes, UTF-32 characters) or UTF-8
// scalars that `strip` holds for are removed from the ends. The fixed-set trims are in
// ascii.hpp (ASCII blanks) and utf8.hpp (Unicode white space).
#pragma once

#include <cstddef>
#include <string_view>

#include "orvane/base/text/utf8.hpp"

namespace orvane::base::text {

template <class Char, class Strip>
std::basic_string_view<Char> trim_start_if(std::basic_string_view<Char> s, Strip strip) {
  while (!s.empty() && strip(s.front())) s.remove_prefix(1);
  return s;
}

template <class Char, class Strip>
std::basic_string_view<Char> trim_end_if(std::basic_string_view<Char> s, Strip strip) {
  while (!s.empty() && strip(s.back())) s.remove_suffix(1);
  return s;
}

template <class Char, class Strip>
std::basic_string_view<Char> trim_if(std::basic_string_view<Char> s, Strip strip) {
  return trim_end_if(trim_start_if(s, strip), strip);
}

// `s` from its first scalar that `strip` does not hold for to the end of its last one,
// read forward; empty when it holds for every scalar. `strip` takes a `Scalar`: an
// invalid sequence comes as one scalar with `valid` false, so the rule says whether
// bytes that are not UTF-8 go or stay.
template <class Strip>
std::string_view trim_scalars(std::string_view s, Strip strip) {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool kept = false;
  for (std::size_t at = 0; at < s.size();) {
    const Scalar scalar = decode(s, at);
    if (!strip(scalar)) {
      if (!kept) begin = at;
      kept = true;
      end = at + scalar.size;
    }
    at += scalar.size;
  }
  return kept ? s.substr(begin, end - begin) : std::string_view{};
}

}  // namespace orvane::base::text
