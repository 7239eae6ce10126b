// A model's reply compared with the transcript word by word: numbers and negations keep
// their place, names are neither added nor dropped, look-alike words are not swapped,
// and a changed spelling needs a plan candidate.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/dictation/polish_plan.hpp"

namespace orvane::dictation::dictation_polish {

// One word prepared for comparison: trimmed of non-alphanumerics, lower-cased, "’" as "'".
struct CheckToken {
  std::string word;
  std::size_t index = 0;  // its white-space piece, numbered as the plan's candidates
  bool capitalized = false;
  bool operator==(const CheckToken&) const = default;
};

enum class TokenSide { transcript, reply };

// The longest token list either side may have; longer texts are never polished.
inline constexpr std::size_t max_check_tokens = 1024;

bool is_negation(std::string_view word);
bool is_function_word(std::string_view word);
// Spoken symbol words of the `code` mode; "bajo" only after "guión" or "guion".
bool is_spoken_symbol(std::string_view word, std::string_view previous_word);
// The maximal runs of ASCII digits, in order.
std::vector<std::string> digit_runs(std::string_view text);

std::vector<CheckToken> check_tokens(std::string_view text, PolishMode mode, TokenSide side);

// Whether `reply` is an acceptable edit of `transcript`, given the plan's candidates.
bool reply_matches_transcript(const std::vector<CheckToken>& reply, const std::vector<PlanCandidate>& candidates,
                              const std::vector<CheckToken>& transcript);

}  // namespace orvane::dictation::dictation_polish
