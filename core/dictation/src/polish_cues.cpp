#include "orvane/dictation/polish_cues.hpp"

#include <algorithm>
#include <array>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::dictation::dictation_polish {

bool has_question_mark(std::string_view text) {
  return text.find('?') != std::string_view::npos || text.find("\u00bf") != std::string_view::npos;
}

bool has_este_comma(std::string_view text) {
  const std::string valid = base::text::to_valid_utf8(text);
  const auto words = base::text::split_white_space(valid);
  return std::ranges::any_of(words, [](std::string_view w) { return base::text::equals_ignore_ascii_case(w, "este,"); });
}

bool has_este_imperative(std::span<const std::string> words) {
  constexpr std::array<std::string_view, 6> imperatives = {"podes",   "pod\u00e9s", "hacelo",
                                                           "mandalo", "revis\u00e1", "revisalo"};
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == "este" && std::ranges::find(imperatives, words[i + 1]) != imperatives.end()) return true;
  }
  return false;
}

std::size_t shared_word_count(const WordSet& first, const WordSet& second) {
  return static_cast<std::size_t>(std::ranges::count_if(first, [&](const std::string& w) { return second.contains(w); }));
}

}  // namespace orvane::dictation::dictation_polish
