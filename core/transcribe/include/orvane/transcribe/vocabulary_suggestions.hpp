// Vocabulary suggestions from one meeting note: the attendees the vocabulary does not
// know yet, then the capitalised phrases the transcript repeats. Nothing is applied;
// the person chooses what to add.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/transcribe/vocabulary_records.hpp"

namespace orvane::transcribe::vocabulary {

struct VocabularySuggestion {
  std::string canonical;
  std::string kind;  // "person" or "term"
  std::vector<std::string> aliases;
  std::string reason;
  std::uint64_t count = 0;
};
nlohmann::ordered_json to_json(const VocabularySuggestion& suggestion);

// New attendees, then recurring capitalised phrases, from a note's front matter and
// body (valid UTF-8), against what `store` already knows: at most 20, of which at most
// 10 phrases.
std::vector<VocabularySuggestion> vocabulary_suggestions(std::string_view note_text, const VocabularyStore& store);

}  // namespace orvane::transcribe::vocabulary
