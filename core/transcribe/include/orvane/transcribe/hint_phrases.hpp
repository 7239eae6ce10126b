// The user's vocabulary as one ordered list of decoder hint phrases, the same list
// whatever the order of the file: the meeting pipeline, dictation and the vocabulary's
// own decode phrases all start from it.
#pragma once

#include <span>
#include <vector>

#include "orvane/transcribe/vocabulary_entry.hpp"

namespace orvane::transcribe {

// Entries by priority (high first), kind name, then lower-cased canonical, ties in input
// order; each entry's hint forms in turn, with its source. Nothing is de-duplicated.
std::vector<vocabulary::HintCandidate> sorted_hint_phrases(std::span<const vocabulary::VocabularyEntry> entries);

}  // namespace orvane::transcribe
