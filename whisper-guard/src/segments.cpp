// The non-speech marker test. Texts come straight from the recogniser, so they are
// decoded leniently: an invalid byte is simply not white space.
#include "orvane/whisper_guard/segments.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <string>
#include <vector>

namespace orvane::whisper_guard::segments {

namespace {

constexpr std::size_t max_inner_bytes = 40;
constexpr std::size_t max_words = 4;

// The white-space scalar starting at `at`, as its length in bytes, or 0.
std::size_t white_space_at(std::string_view s, std::size_t at) {
  std::int32_t i = static_cast<std::int32_t>(at);
  UChar32 c = 0;
  U8_NEXT(s.data(), i, static_cast<std::int32_t>(s.size()), c);
  return c >= 0 && u_isUWhiteSpace(c) ? static_cast<std::size_t>(i) - at : 0;
}

// The white-space scalar ending at `end`, as its length in bytes, or 0.
std::size_t white_space_before(std::string_view s, std::size_t end) {
  std::int32_t i = static_cast<std::int32_t>(end);
  UChar32 c = 0;
  U8_PREV(s.data(), 0, i, c);
  return c >= 0 && u_isUWhiteSpace(c) ? end - static_cast<std::size_t>(i) : 0;
}

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const std::size_t n = white_space_at(s, begin);
    if (n == 0) break;
    begin += n;
  }
  std::size_t end = s.size();
  while (end > begin) {
    const std::size_t n = white_space_before(s, end);
    if (n == 0) break;
    end -= n;
  }
  return s.substr(begin, end - begin);
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  std::size_t start = 0;
  while (at < s.size()) {
    const std::size_t n = white_space_at(s, at);
    if (n == 0) {
      ++at;
      continue;
    }
    if (at > start) out.push_back(s.substr(start, at - start));
    at += n;
    start = at;
  }
  if (at > start) out.push_back(s.substr(start, at - start));
  return out;
}

std::string lowercase(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  std::string out;
  u.toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

bool bracketed(std::string_view s) {
  return s.size() >= 2 && ((s.front() == '(' && s.back() == ')') || (s.front() == '[' && s.back() == ']'));
}

bool digits_and_colons(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return (c >= '0' && c <= '9') || c == ':'; });
}

}  // namespace

bool is_noise_marker(std::string_view text) {
  std::string_view s = trim(text);
  if (s.empty() || s.starts_with("[...]")) return false;
  if (s.ends_with('.')) s.remove_suffix(1);
  if (!bracketed(s)) return false;
  const std::string_view inner = s.substr(1, s.size() - 2);
  if (digits_and_colons(inner) || inner.size() > max_inner_bytes) return false;
  const std::vector<std::string_view> parts = words(inner);
  if (parts.empty() || parts.size() > max_words) return false;
  return std::ranges::find(noise_marker_vocabulary, lowercase(parts.back())) != noise_marker_vocabulary.end();
}

}  // namespace orvane::whisper_guard::segments
