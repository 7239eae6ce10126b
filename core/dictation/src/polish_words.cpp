#include "polish_words.hpp"

#include <algorithm>

#include "chars.hpp"
#include "orvane/base/text/trim.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::dictation::polish_words {

std::vector<std::string_view> pieces(std::string_view text) { return base::text::split_white_space(text); }

std::string_view trim_non_alphanumeric(std::string_view piece) {
  return base::text::trim_scalars(
      piece, [](const base::text::Scalar& c) { return !(c.valid && chars::is_alphanumeric(c.value)); });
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
