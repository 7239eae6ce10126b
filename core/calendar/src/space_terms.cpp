#include "orvane/calendar/space_terms.hpp"

#include <algorithm>
#include <span>
#include <unordered_set>

#include <unicode/uchar.h>

#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::calendar::meeting_spaces {

namespace text = base::text;

namespace {

// Alphabetic, or a number of any kind: what a word is made of.
bool word_char(char32_t c) {
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

// Calls `run` with each maximal run of word characters of `s`, in order; invalid bytes separate runs.
template <typename F>
void for_each_run(std::string_view s, F&& run) {
  std::size_t start = std::string_view::npos;
  for (std::size_t at = 0; at < s.size();) {
    const text::Scalar c = text::decode(s, at);
    const bool inside = c.valid && word_char(c.value);
    if (inside && start == std::string_view::npos) start = at;
    if (!inside && start != std::string_view::npos) {
      run(s.substr(start, at - start));
      start = std::string_view::npos;
    }
    at += c.size;
  }
  if (start != std::string_view::npos) run(s.substr(start));
}

bool listed(std::string_view word, std::span<const std::string_view> list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

bool ascii_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string person_key(std::string_view name) {
  const std::string folded = text::fold_marks(text::trimmed_valid_utf8(name));
  const std::size_t open = folded.find('<');
  if (open != std::string::npos) {
    const std::size_t close = folded.find('>', open + 1);
    // An address in angle brackets names the person whatever the display name says.
    if (close != std::string::npos) {
      return std::string(text::trim_white_space(std::string_view(folded).substr(open + 1, close - open - 1)));
    }
  }
  std::string key;
  for (const std::string_view word : text::split_white_space(folded)) {
    if (!key.empty()) key += ' ';
    key += word;
  }
  return key;
}

std::vector<std::string> tokens(std::string_view s) {
  std::vector<std::string> out;
  const std::string folded = text::fold_marks(s);
  for_each_run(folded, [&](std::string_view run) {
    if (text::count_chars(run) <= 2 || ascii_digits(run) || listed(run, TITLE_STOP_WORDS)) return;
    out.emplace_back(run);
  });
  return out;
}

std::string singular_stem(std::string_view word) {
  const std::size_t n = text::count_chars(word);
  if (n <= 4) return std::string(word);
  if (n >= 6 && word.ends_with("es") && !word.ends_with("ses")) return std::string(word.substr(0, word.size() - 2));
  if (word.ends_with('s') && !word.ends_with("ss")) return std::string(word.substr(0, word.size() - 1));
  return std::string(word);
}

std::vector<DescriptionTerm> description_terms(const Space& space) {
  std::unordered_set<std::string> covered;
  const auto cover = [&](std::string_view term) {
    for (const std::string& token : tokens(term)) covered.insert(singular_stem(token));
  };
  for (const std::string& keyword : space.keywords) cover(keyword);
  cover(space.name);

  std::vector<DescriptionTerm> terms;
  std::unordered_set<std::string> produced;
  const std::string description = text::to_valid_utf8(space.description);
  for_each_run(description, [&](std::string_view word) {
    if (terms.size() >= description_terms_cap) return;
    // Only the word's first token counts: a word is one term or none.
    const std::vector<std::string> first = tokens(word);
    if (first.empty() || listed(first.front(), DESCRIPTION_STOP_WORDS)) return;
    std::string stem = singular_stem(first.front());
    if (covered.contains(stem) || !produced.insert(stem).second) return;
    terms.push_back({std::move(stem), text::to_lower(word)});
  });
  return terms;
}

}  // namespace orvane::calendar::meeting_spaces
