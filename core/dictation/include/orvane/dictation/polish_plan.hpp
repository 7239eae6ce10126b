// Planning a polish pass without the network: whether the transcript needs a model at
// all, and where the user's vocabulary terms and dictionary spellings apply to it. The
// reply checks later accept a changed spelling only where the plan has a candidate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/dictation/polish_modes.hpp"

namespace orvane::dictation::dictation_polish {

enum class CandidateKind : std::uint8_t { exact = 0, strong = 1, weak = 2, dictionary = 3 };

// A place in the transcript, words [start, end), where `term` may replace what was heard.
struct PlanCandidate {
  std::string term;
  std::size_t start = 0;
  std::size_t end = 0;
  bool ambiguous = false;  // a covered word is also claimed by another term
  CandidateKind kind = CandidateKind::exact;
  bool operator==(const PlanCandidate&) const = default;
};

struct PolishPlan {
  std::vector<std::string> terms;  // shown to the model
  std::string transcript;
  std::vector<PlanCandidate> candidates;
  PolishMode mode = PolishMode::Clean;
};

// (spoken phrase, spelling) from `[dictation.dictionary]`.
using DictionaryPair = std::pair<std::string, std::string>;

// Control characters, "<", ">" and "`" removed, trimmed; 2 to 48 characters or nothing.
std::optional<std::string> sanitize_term(std::string_view term);

// Lower-cased letters and digits only.
std::string compact_key(std::string_view text);

// Levenshtein distance in code points.
std::size_t edit_distance(std::string_view a, std::string_view b);

// "no,", "digo", "sorry", "actually", "i mean", "scratch that", ... among the words.
bool has_correction_marker(std::string_view text);

// A first and a second item word ("first"/"primero", "second"/"segundo"), or "bullet" or
// "viñeta".
bool has_list_markers(std::string_view text);

// The canonical forms of the user's vocabulary (as `vocabulary::load` lists them), later
// case-insensitive repeats dropped. The caller loads the store; an unreadable one gives
// no forms.
std::vector<std::string> vocabulary_terms(const std::vector<std::string>& canonical_forms);

// The plan, or none when the transcript needs no model pass in `mode`.
std::optional<PolishPlan> plan_with_dictionary(std::string_view transcript, PolishMode mode,
                                               const std::vector<std::string>& vocabulary,
                                               const std::vector<DictionaryPair>& dictionary);

}  // namespace orvane::dictation::dictation_polish
