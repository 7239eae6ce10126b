// Dictated text shaped for the place it lands (a casual one-liner loses its period, a
// sentence starter is lower-cased mid-sentence, doubled punctuation goes, spaces part it
// from the words around), and a one-word correction the user made after an insertion
// found again as a candidate for the personal dictionary.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/dictation/context.hpp"
#include "orvane/dictation/target_kind.hpp"

namespace orvane::dictation::dictation_experience {

using Dictionary = std::map<std::string, std::string>;  // spoken phrase -> spelling

struct CorrectionCandidate {
  std::string inserted;   // the word as inserted, its punctuation trimmed
  std::string corrected;  // the word the user typed in its place

  bool operator==(const CorrectionCandidate&) const = default;
};

// The text to insert. `style` is "natural", "casual" or "literal"; terminals and
// "literal" get the text unchanged.
std::string format_for_cursor(std::string_view text, const std::optional<dictation_context::CursorContext>& context,
                              std::string_view style, DictationTargetKind kind, const Dictionary& dictionary);

// One space appended to prose inserted at the end of a field, so the next dictation
// does not run into it.
std::string separate_prose_gesture(std::string_view text, std::string_view style, DictationTargetKind kind,
                                   bool caret_at_end);

// The one word that differs, plausibly a respelling, between the text as inserted and
// as it reads now.
std::optional<CorrectionCandidate> correction_candidate(std::string_view inserted, std::string_view now);

// The candidate of an insertion read back from its whole field: computed only when
// `inserted_verified` and `context_allowed` hold and `secure_field` does not; nothing
// while the insertion is still there unchanged, or when two places of the field could
// be the correction.
std::optional<CorrectionCandidate> field_correction_candidate(std::string_view inserted, std::string_view field_text,
                                                              bool inserted_verified, bool context_allowed,
                                                              bool secure_field);

}  // namespace orvane::dictation::dictation_experience
