// The Spanish rules of the dictation cleanup: whether a text is Spanish, its fillers,
// stuttered repetitions (for every language), spoken punctuation and line commands, where
// an inverted mark goes after a leading interjection, and the per-line spacing tidy.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/dictation/cleanup.hpp"

namespace orvane::dictation::dictation_es {

// "es", "es-MX"/"es_AR" (any ASCII case, blanks around) say Spanish; empty, "auto" or no
// setting detect from the indicator words and accents; anything else is not Spanish.
bool is_spanish(std::optional<std::string_view> language, std::string_view text);

std::string remove_spanish_fillers(std::string_view line);

// A doubled function word and any word said three times or more become one; a content
// word said twice stays, and the never-collapsed words ("no", "ya", "jaja", ...) stay.
std::string collapse_repeated_words(std::string_view line, bool spanish);

// "coma", "punto y aparte", "nueva línea", ... where the neighbouring words say they are
// punctuation, not words ("la coma", "punto com", "dos punto cinco" stay).
std::string spanish_spoken_punctuation(std::string_view line);

// True when the tokens from `start` are word tokens equal, lower-cased, to `words`.
bool tokens_match_phrase(const std::vector<std::string_view>& tokens, std::size_t start,
                         const std::vector<std::string_view>& words);

struct PlainWord {
  std::string word;  // lower-cased
  bool comma = false;
};

// The lower-cased word of a token that is letters only after one trailing ",".
std::optional<PlainWord> plain_word(std::string_view token);

// Where the inverted mark of a sentence starting at `start` goes: after "hola, " and the
// other leading interjections, else at `start`.
std::size_t question_start_after_interjection(std::u32string_view text, std::size_t start);

// Self-corrections removed from one line (Spanish ones when `spanish_repairs` is on and the
// line is Spanish); a shell command line stays, and a changed line is tidied.
std::string remove_line_disfluencies(std::string_view line, const dictation_cleanup::CleanupOptions& options);

// A shell command line stays as it is; any other line gets `dictation_cleanup::tidy_spacing`.
std::string tidy_line(std::string_view line);

}  // namespace orvane::dictation::dictation_es

namespace orvane::dictation {

// The hyphen-separated parts of a hint term, each with its first character upper-cased:
// "nueva-york" gives "Nueva" and "York".
std::vector<std::string> capitalized_term_parts(std::string_view term);

}  // namespace orvane::dictation
