// The records of vocabulary.toml, the user's custom vocabulary: names, terms and
// acronyms with their known misspellings. Reading and writing the TOML, the order a
// normalised store keeps, and the compact view the summary prompt receives.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/transcribe/vocabulary_entry.hpp"
#include "orvane/transcribe/vocabulary_error.hpp"

namespace orvane::config::schema {
template <class R>
struct Record;
}

namespace orvane::transcribe::vocabulary {

// A transcript with its known misspellings replaced, and each distinct (as written,
// canonical) pair once, first occurrence first.
struct SpellingCorrection {
  std::string text;
  std::vector<std::pair<std::string, std::string>> replacements;
};

struct VocabularyStore {
  std::vector<VocabularyEntry> entries;

  // Views of a loaded, normalised store; none changes the file.
  // Every hint form, entries by priority, kind and canonical, with their sources.
  std::vector<HintCandidate> hint_candidates() const;
  // The first `limit` hint forms with distinct matching keys.
  std::vector<std::string> decode_phrases(std::size_t limit) const;
  // Every form of each entry that has a form matching the query.
  std::vector<std::string> search_expansions(std::string_view query) const;
  // The preferred spellings for a summary prompt, marked as reference data; none when
  // the first 32 entries offer nothing.
  std::optional<std::string> meeting_prompt_block() const;
  // Manual, non-person entries' misspellings replaced by their canonical, outside the
  // bracketed labels that start lines and inside word boundaries only.
  SpellingCorrection correct_meeting_spellings(std::string_view text) const;

  static const config::schema::Record<VocabularyStore>& toml_schema();
  bool operator==(const VocabularyStore&) const = default;
};

// The whole file; a Parse error holds the TOML reader's or this layer's sentence.
std::expected<VocabularyStore, VocabularyError> read_vocabulary(std::string_view toml_text);
// A Serialize error when the writer refuses the store.
std::expected<std::string, VocabularyError> write_vocabulary(const VocabularyStore& store);
// One entry written as a table of its own.
std::expected<VocabularyEntry, VocabularyError> read_vocabulary_entry(std::string_view toml_text);

// The store as the listing prints it: {"entries": [...]}, each entry's fields in the
// file's order, `misspellings` left out when empty, absent texts as null.
nlohmann::ordered_json to_json(const VocabularyEntry& entry);
nlohmann::ordered_json to_json(const VocabularyStore& store);

// By (kind name, canonical lower-cased), as byte strings.
bool vocabulary_entry_order(const VocabularyEntry& a, const VocabularyEntry& b);

// {"canonical": first 80 characters, "known_misspellings": first 8, each cut to 80}.
nlohmann::ordered_json vocabulary_prompt_entry(const VocabularyEntry& entry);
// Views of the first `look_at` entries, suggestions skipped but counted.
std::vector<nlohmann::ordered_json> vocabulary_prompt_views(const VocabularyStore& store, std::size_t look_at);

}  // namespace orvane::transcribe::vocabulary
