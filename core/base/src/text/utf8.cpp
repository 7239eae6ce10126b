#include "orvane/base/text/utf8.hpp"

#include <algorithm>
#include <array>

#include "orvane/base/text/ascii.hpp"

namespace orvane::base::text {

Scalar decode(std::string_view s, std::size_t at) {
  const auto lead = static_cast<unsigned char>(s[at]);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t size = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) size = 2;
  else if (lead == 0xE0) size = 3, lo = 0xA0;          // no overlong forms
  else if (lead == 0xED) size = 3, hi = 0x9F;          // no surrogates
  else if (lead >= 0xE1 && lead <= 0xEF) size = 3;
  else if (lead == 0xF0) size = 4, lo = 0x90;          // no overlong forms
  else if (lead == 0xF4) size = 4, hi = 0x8F;          // nothing past U+10FFFF
  else if (lead >= 0xF1 && lead <= 0xF3) size = 4;
  if (size == 0) return {};
  char32_t cp = lead & (0x7F >> size);
  std::size_t good = 1;
  for (; good < size && at + good < s.size(); ++good) {
    const auto next = static_cast<unsigned char>(s[at + good]);
    if (good == 1 ? (next < lo || next > hi) : (next & 0xC0) != 0x80) break;
    cp = (cp << 6) | (next & 0x3F);
  }
  // An invalid sequence is replaced as one maximal subpart, as Unicode recommends.
  if (good < size) return {0, good, false};
  return {cp, size, true};
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t at = 0; at < s.size();) {
    const Scalar c = decode(s, at);
    if (c.valid) out.append(s.substr(at, c.size));
    else append_utf8(out, U'\uFFFD');
    at += c.size;
  }
  return out;
}

bool is_white_space(char32_t cp) {
  static constexpr std::array<char32_t, 25> spaces = {
      0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
      0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
      0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
  };
  return std::find(spaces.begin(), spaces.end(), cp) != spaces.end();
}

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (std::size_t at = 0; at < s.size();) {
    const Scalar c = decode(s, at);
    if (is_white_space(c.value)) {
      if (start != std::string_view::npos) words.push_back(s.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
    at += c.size;
  }
  if (start != std::string_view::npos) words.push_back(s.substr(start));
  return words;
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t first = s.size();
  std::size_t last = 0;
  for (std::size_t at = 0; at < s.size();) {
    const Scalar c = decode(s, at);
    if (!is_white_space(c.value)) {
      first = std::min(first, at);
      last = at + c.size;
    }
    at += c.size;
  }
  return first < last ? s.substr(first, last - first) : std::string_view{};
}

bool valid_utf8(std::string_view s) {
  for (std::size_t at = 0; at < s.size();) {
    const Scalar c = decode(s, at);
    if (!c.valid) return false;
    at += c.size;
  }
  return true;
}

std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

bool is_blank(std::string_view s) { return trim_white_space(s).empty(); }

std::string trimmed_valid_utf8(std::string_view s) { return std::string(trim_white_space(to_valid_utf8(s))); }

std::string_view trim_raw(std::string_view s) { return valid_utf8(s) ? trim_white_space(s) : trim(s); }

}  // namespace orvane::base::text
