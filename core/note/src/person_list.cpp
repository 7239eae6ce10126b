#include "person_list.hpp"

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::note::person_identity {
namespace {

bool is_and(std::string_view word) { return base::text::equals_ignore_ascii_case(word, "and"); }

// "&" and "+" count anywhere, even inside a word ("Dana&Lee").
bool has_conjunction(const std::vector<std::string_view>& words, std::string_view entry) {
  if (entry.find_first_of("&+") != std::string_view::npos) return true;
  for (std::string_view word : words)
    if (is_and(word)) return true;
  return false;
}

struct Names {
  std::vector<std::string> out;
  std::string current;

  void add(std::string_view piece) {
    if (!current.empty()) current += ' ';
    current += piece;
  }
  void finish() {
    if (!current.empty()) out.push_back(std::move(current));
    current.clear();
  }
};

}  // namespace

std::vector<std::string> split_person_list(std::string_view entry) {
  const std::string valid = base::text::to_valid_utf8(entry);
  const std::vector<std::string_view> words = base::text::split_white_space(valid);
  // Without a conjunction a comma joins nothing: "Smith, John" is one person.
  const std::string_view separators = has_conjunction(words, valid) ? "&+,;" : "&+;";
  Names names;
  for (std::string_view word : words) {
    if (is_and(word)) {
      names.finish();
      continue;
    }
    for (std::size_t at = 0;;) {
      const std::size_t cut = word.find_first_of(separators, at);
      const std::string_view piece = word.substr(at, cut == std::string_view::npos ? cut : cut - at);
      if (!piece.empty()) names.add(piece);
      if (cut == std::string_view::npos) break;
      names.finish();
      at = cut + 1;
    }
  }
  names.finish();
  if (names.out.empty()) return {std::string(base::text::trim_white_space(valid))};
  return std::move(names.out);
}

}  // namespace orvane::note::person_identity
