#include "text_shape.hpp"

#include <unicode/uchar.h>

#include "orvane/base/text/utf8.hpp"

namespace orvane::agents_import::detail {

namespace text = base::text;

std::string collapse(std::string_view s) {
  std::string out;
  for (std::string_view word : text::split_white_space(s)) {
    if (!out.empty()) out.push_back(' ');
    out.append(word);
  }
  return out;
}

std::vector<std::string_view> split_lf(std::string_view s) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0;;) {
    const std::size_t lf = s.find('\n', at);
    if (lf == std::string_view::npos) {
      out.push_back(s.substr(at));
      return out;
    }
    std::string_view line = s.substr(at, lf - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    at = lf + 1;
  }
}

std::string_view trim_end(std::string_view s) { return text::trim_end_white_space(s); }

std::size_t leading_white_space(std::string_view s) {
  std::size_t at = 0;
  while (at < s.size()) {
    const text::Scalar c = text::decode(s, at);
    if (!c.valid || !text::is_white_space(c.value)) break;
    at += c.size;
  }
  return at;
}

std::string_view first_chars(std::string_view s, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < s.size(); ++n) at += text::decode(s, at).size;
  return s.substr(0, at);
}

bool starts_uppercase(std::string_view s) {
  if (s.empty()) return false;
  const text::Scalar c = text::decode(s, 0);
  return c.valid && u_isUUppercase(static_cast<UChar32>(c.value));
}

bool is_letter(char32_t c) { return u_isUAlphabetic(static_cast<UChar32>(c)) != 0; }

}  // namespace orvane::agents_import::detail
