#include "orvane/base/text/utf8.hpp"
#include "orvane/base/text/comma_list.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <unicode/uchar.h>

#include "orvane/base/text/ascii.hpp"

namespace orvane::base::text {

namespace {

// What a non-ASCII lead byte starts: the sequence's size (0 for a byte that starts
// none) and the allowed range of its second byte.
struct LeadRule {
  std::size_t size = 0;
  unsigned char lo = 0x80, hi = 0xBF;
};

constexpr LeadRule lead_rule(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2};
  if (lead == 0xE0) return {3, 0xA0};        // no overlong forms
  if (lead == 0xED) return {3, 0x80, 0x9F};  // no surrogates
  if (lead >= 0xE1 && lead <= 0xEF) return {3};
  if (lead == 0xF0) return {4, 0x90};        // no overlong forms
  if (lead == 0xF4) return {4, 0x80, 0x8F};  // nothing past U+10FFFF
  if (lead >= 0xF1 && lead <= 0xF3) return {4};
  return {};
}

constexpr bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

constexpr auto lead_rules = [] {
  std::array<LeadRule, 256> rules{};
  for (unsigned b = 0x80; b < 256; ++b) rules[b] = lead_rule(static_cast<unsigned char>(b));
  return rules;
}();

}  // namespace

Scalar decode(std::string_view s, std::size_t at) {
  const auto lead = static_cast<unsigned char>(s[at]);
  if (lead < 0x80) return {lead, 1, true};
  const auto [size, lo, hi] = lead_rule(lead);
  if (size == 0) return {};
  char32_t cp = lead & (0x7F >> size);
  std::size_t good = 1;
  for (; good < size && at + good < s.size(); ++good) {
    const auto next = static_cast<unsigned char>(s[at + good]);
    if (good == 1 ? (next < lo || next > hi) : !is_continuation(next)) break;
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

bool is_bidi_control(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_BIDI_CONTROL); }

std::vector<std::string> split_comma_list(std::string_view value) {
  std::vector<std::string> pieces;
  while (true) {
    const std::size_t comma = value.find(',');
    const std::string_view piece = trim_white_space(value.substr(0, comma));
    if (!piece.empty()) pieces.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return pieces;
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

std::size_t count_words(std::string_view s) {
  std::size_t words = 0;
  bool in_word = false;
  for (std::size_t at = 0; at < s.size();) {
    const Scalar c = decode(s, at);
    const bool space = is_white_space(c.value);
    if (!space && !in_word) ++words;
    in_word = !space;
    at += c.size;
  }
  return words;
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t first = s.size();
  std::size_t last = 0;
  std::size_t at = 0;
  while (at < s.size()) {
    const Scalar c = decode(s, at);
    if (!is_white_space(c.value)) {
      first = at;
      last = at + c.size;
      break;
    }
    at += c.size;
  }
  if (first == s.size()) return {};
  // The end without decoding the whole text: an ASCII byte is always a scalar of its
  // own, so trailing ASCII blanks go and an ASCII byte before them ends the text.
  std::size_t end = s.size();
  while (end > last && std::string_view(" \t\n\v\f\r").find(s[end - 1]) != std::string_view::npos) --end;
  if (end > last && static_cast<unsigned char>(s[end - 1]) < 0x80) return s.substr(first, end - first);
  for (at = last; at < end;) {
    const Scalar c = decode(s, at);
    if (!is_white_space(c.value)) last = at + c.size;
    at += c.size;
  }
  return s.substr(first, last - first);
}

namespace {

// The size of the well-formed sequence that starts with the non-ASCII byte p[0], by
// the rule `decode` applies; 0 when there is none (a byte that starts nothing, a
// second byte out of its range, a later one not a continuation, or cut short).
[[gnu::always_inline]] inline std::size_t valid_sequence_size(const unsigned char* p, std::size_t left) {
  // Two bytes, the common case of accented Latin letters, without the table.
  if (p[0] >= 0xC2 && p[0] <= 0xDF) return left >= 2 && is_continuation(p[1]) ? 2 : 0;
  const auto [size, lo, hi] = lead_rules[p[0]];
  if (size == 0 || size > left || p[1] < lo || p[1] > hi) return 0;
  for (std::size_t i = 2; i < size; ++i)
    if (!is_continuation(p[i])) return 0;
  return size;
}

constexpr std::uint64_t high_bits = 0x8080808080808080ull;

// The first byte of `p[0..size)` with its high bit set, or `size`. Notes are mostly
// ASCII: sixteen bytes at a time, and the first such byte of a word found from its mask.
std::size_t ascii_run(const unsigned char* p, std::size_t size) {
  std::size_t at = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; at + 16 <= size; at += 16) {
      std::uint64_t a = 0, b = 0;
      std::memcpy(&a, p + at, 8);
      std::memcpy(&b, p + at + 8, 8);
      if (((a | b) & high_bits) == 0) continue;
      if ((a & high_bits) != 0) return at + static_cast<std::size_t>(std::countr_zero(a & high_bits)) / 8;
      return at + 8 + static_cast<std::size_t>(std::countr_zero(b & high_bits)) / 8;
    }
  }
  while (at < size && p[at] < 0x80) ++at;
  return at;
}

}  // namespace

bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t size = s.size();
  std::size_t at = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time. A block of ASCII costs one test; in any other, each byte
  // with its high bit set that no sequence before it covers must lead one: it is found
  // from the block's mask, and the bytes its sequence covers leave the mask, so a text
  // with a non-ASCII letter every few words is not taken a byte at a time.
  while (at + 16 <= size) {
    auto high =
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at))));
    std::size_t end = at + 16;
    while (high != 0) {
      const std::size_t lead = at + static_cast<std::size_t>(std::countr_zero(high));
      const std::size_t n = valid_sequence_size(p + lead, size - lead);
      if (n == 0) return false;
      if (lead + n >= end) {
        end = lead + n;
        break;
      }
      high &= ~0u << (lead + n - at);
    }
    at = end;
  }
#endif
  for (;;) {
    at += ascii_run(p + at, size - at);
    if (at == size) return true;
    const std::size_t n = valid_sequence_size(p + at, size - at);
    if (n == 0) return false;
    at += n;
  }
}

std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string_view trim_start_white_space(std::string_view s) {
  const std::string_view inner = trim_white_space(s);
  return inner.empty() ? inner : s.substr(static_cast<std::size_t>(inner.data() - s.data()));
}

std::string_view trim_end_white_space(std::string_view s) {
  const std::string_view inner = trim_white_space(s);
  return inner.empty() ? inner : s.substr(0, static_cast<std::size_t>(inner.data() - s.data()) + inner.size());
}

bool is_blank(std::string_view s) { return trim_white_space(s).empty(); }

std::string trimmed_valid_utf8(std::string_view s) { return std::string(trim_white_space(to_valid_utf8(s))); }

std::string_view trim_raw(std::string_view s) { return valid_utf8(s) ? trim_white_space(s) : trim(s); }

}  // namespace orvane::base::text
