#include "polish_words.hpp"

#include <algorithm>

#include "chars.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::dictation::polish_words {

std::vector<std::string_view> pieces(std::string_view text) { return base::text::split_white_space(text); }

std::string_view trim_non_alphanumeric(std::string_view piece) {
  std::size_t begin = 0;
  while (begin < piece.size()) {
    const base::text::Scalar scalar = base::text::decode(piece, begin);
    if (scalar.valid && chars::is_alphanumeric(scalar.value)) break;
    begin += scalar.size;
  }
  std::size_t end = begin;
  for (std::size_t at = begin; at < piece.size();) {
    const base::text::Scalar scalar = base::text::decode(piece, at);
    at += scalar.size;
    if (scalar.valid && chars::is_alphanumeric(scalar.value)) end = at;
  }
  return piece.substr(begin, end - begin);
}

std::vector<std::string> check_words(std::string_view text) {
  std::vector<std::string> out;
  for (const std::string_view piece : pieces(text)) out.push_back(chars::lower(trim_non_alphanumeric(piece)));
  return out;
}

std::vector<std::string> comparison_words(std::string_view text) {
  std::vector<std::string> out = check_words(text);
  std::erase_if(out, [](const std::string& word) { return word.empty(); });
  return out;
}

bool has_digit(std::string_view word) {
  return std::any_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::size_t code_points(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) at += base::text::decode(text, at).size;
  return count;
}

bool contains(const std::vector<std::string_view>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

}  // namespace orvane::dictation::polish_words
