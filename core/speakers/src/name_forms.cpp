// First names and short forms of a meeting's people. Only a first word made of letters,
// apostrophes and hyphens counts as a given name; the table's keys are unaccented and
// looked up by folded key, so "Tomás" and "TOMAS" find "Tomi".
#include "orvane/speakers/name_forms.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <optional>

#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::speakers::roster {
namespace {

constexpr std::array<std::string_view, 53> name_stop_words = {
    "yes",     "no",       "okay",   "ok",     "so",       "well",    "right",   "sure",       "thanks",
    "thank",   "hi",       "hello",  "hey",    "hola",     "si",      "bueno",   "entonces",   "claro",
    "gracias", "vale",     "perfecto", "great", "good",    "yeah",    "um",      "uh",         "now",
    "actually", "look",    "alright", "the",   "this",     "that",    "we",      "i",          "it",
    "and",     "but",      "also",   "then",   "first",    "today",   "pues",    "bien",       "bom",
    "obrigado", "merci",   "oui",    "non",    "exactly",  "totally", "absolutely", "maybe"};

}  // namespace

std::string folded_key(std::string_view text) { return base::text::fold_marks(text); }

bool is_name_stop_word(std::string_view folded) {
  return std::ranges::find(name_stop_words, folded) != name_stop_words.end();
}

bool is_name_candidate(std::string_view text) {
  const std::string valid = base::text::to_valid_utf8(text);
  const auto words = base::text::split_white_space(valid);
  if (words.empty()) return true;
  return !is_name_stop_word(folded_key(words.front()));
}

void push_unique_name(std::vector<std::string>& list, std::string_view text) {
  std::string_view s = base::text::trim_white_space(text);
  const auto strip = [](char c) { return c == '"' || c == '\'' || c == ',' || c == ';'; };
  while (!s.empty() && strip(s.front())) s.remove_prefix(1);
  while (!s.empty() && strip(s.back())) s.remove_suffix(1);
  if (s.empty()) return;
  const std::string key = folded_key(s);
  if (std::ranges::any_of(list, [&](const std::string& entry) { return folded_key(entry) == key; })) return;
  list.emplace_back(s);
}

}  // namespace orvane::speakers::roster

namespace orvane::speakers {
namespace {

constexpr std::size_t max_names = 32;

constexpr std::array<std::pair<std::string_view, std::string_view>, 8> nicknames = {{
    {"lucas", "Luqui"},
    {"tomas", "Tomi"},
    {"eugenio", "Euge"},
    {"eugenia", "Euge"},
    {"federico", "Fede"},
    {"fernando", "Fer"},
    {"fernanda", "Fer"},
    {"sebastian", "Seba"},
}};

bool only_name_letters(std::string_view word) {
  for (std::size_t at = 0; at < word.size();) {
    const base::text::Scalar s = base::text::decode(word, at);
    if (!s.valid) return false;
    if (!u_isalpha(static_cast<UChar32>(s.value)) && s.value != U'\'' && s.value != U'\u2019' && s.value != U'-') {
      return false;
    }
    at += s.size;
  }
  return !word.empty();
}

// The first word of a name when it may be a given name; empty otherwise.
std::string given_name(std::string_view name) {
  const std::string valid = base::text::to_valid_utf8(name);
  const auto words = base::text::split_white_space(valid);
  if (words.empty()) return {};
  const std::string word(words.front());
  return roster::is_name_candidate(word) && only_name_letters(word) ? word : std::string{};
}

std::optional<std::string_view> nickname_of(std::string_view word) {
  const std::string key = roster::folded_key(word);
  for (const auto& [given, hint] : nicknames) {
    if (key == given) return hint;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> nickname_hints(std::span<const std::string> names) {
  std::vector<std::string> hints;
  for (const std::string& name : names.first(std::min(names.size(), max_names))) {
    if (const auto hint = nickname_of(given_name(name))) roster::push_unique_name(hints, *hint);
  }
  return hints;
}

std::vector<std::string> spoken_name_forms(std::span<const std::string> people) {
  std::vector<std::string> forms;
  for (const std::string& person : people.first(std::min(people.size(), max_names))) {
    const std::string word = given_name(person);
    if (word.empty()) continue;
    roster::push_unique_name(forms, word);
    if (const auto hint = nickname_of(word)) roster::push_unique_name(forms, *hint);
  }
  return forms;
}

}  // namespace orvane::speakers
