#include "word_rules.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::pipeline {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::string word_upper_first(std::string_view lowered) {
  if (lowered.empty()) return {};
  const auto first = base::text::decode(lowered, 0);
  icu::UnicodeString head = icu::UnicodeString::fromUTF8(icu::StringPiece(lowered.data(), static_cast<int32_t>(first.size)));
  std::string out;
  head.toUpper().toUTF8String(out);
  out.append(lowered.substr(first.size));
  return out;
}

std::optional<std::uint64_t> decimal(std::string_view part) {
  if (part.empty() || !std::all_of(part.begin(), part.end(), is_ascii_digit)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string title_case_word(std::string_view word, std::size_t position, std::span<const std::string_view> small_words) {
  if (std::any_of(word.begin(), word.end(), is_ascii_digit)) return std::string(word);
  if (std::count_if(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; }) > 1) return std::string(word);
  const std::string lowered = base::text::to_lower(word);
  if (position > 0 && std::find(small_words.begin(), small_words.end(), lowered) != small_words.end()) return lowered;
  return word_upper_first(lowered);
}

std::string leading_name_run(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto scalar = base::text::decode(text, at);
    if (!scalar.valid) break;
    const auto c = static_cast<UChar32>(scalar.value);
    if (!(u_isalpha(c) || u_isdigit(c) || c == ' ' || c == '-')) break;
    at += scalar.size;
  }
  return std::string(text.substr(0, at));
}

bool has_timestamp_prefix(std::string_view line) {
  if (!line.starts_with('[')) return false;
  const auto close = line.find(']', 1);
  if (close == std::string_view::npos) return false;
  const auto words = base::text::split_white_space(line.substr(1, close - 1));
  if (words.empty()) return false;
  std::vector<std::uint64_t> parts;
  std::string_view token = words.front();
  for (;;) {
    const auto colon = token.find(':');
    auto value = decimal(token.substr(0, colon));
    if (!value) return false;
    parts.push_back(*value);
    if (colon == std::string_view::npos) break;
    token.remove_prefix(colon + 1);
  }
  if (parts.size() < 2 || parts.size() > 3) return false;
  if (parts.back() > 59 || (parts.size() == 3 && parts[1] > 59)) return false;
  // The total must fit 64 bits: hours (or minutes) times their weight plus the rest.
  const std::uint64_t weight = parts.size() == 3 ? 3600 : 60;
  if (parts.front() > (UINT64_MAX - 3599) / weight) return false;
  return true;
}

bool not_in_word_list(std::string_view word, std::span<const std::string_view> words) {
  const std::string lowered = base::text::to_lower(word);
  return std::find(words.begin(), words.end(), lowered) == words.end();
}

bool is_content_word(std::string_view token) {
  static constexpr std::string_view stop[] = {"a",  "an", "to",  "of",  "in",   "on",   "at",  "is",
                                              "we", "it", "the", "for", "was", "will", "they", "should"};
  return not_in_word_list(token, stop);
}

bool all_names_known(std::string_view text, const std::set<std::string>& keys,
                     const std::function<std::vector<std::string>(std::string_view)>& split_person_list,
                     const std::function<std::optional<std::string>(std::string_view)>& attendee_name) {
  if (keys.empty()) return false;
  bool any = false;
  for (const std::string& piece : split_person_list(text)) {
    const auto name = attendee_name(piece);
    if (!name) continue;
    any = true;
    if (!keys.contains(base::text::to_lower(*name))) return false;
  }
  return any;
}

std::optional<std::string> title_keyword(std::string_view word) {
  static constexpr std::string_view generic[] = {"meeting", "session", "call", "prep", "sync",
                                                 "and",     "for",     "the",  "with"};
  const std::string lowered = base::text::to_lower(base::text::trim_white_space(word));
  if (lowered.size() <= 2 || std::find(std::begin(generic), std::end(generic), lowered) != std::end(generic))
    return std::nullopt;
  return lowered;
}

}  // namespace orvane::pipeline
