// The records of vocabulary.toml, the user's custom vocabulary: names, terms and
// acronyms with their known misspellings. Reading and writing the TOML, the order a
// normalised store keeps, and the compact view the summary prompt receives.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/transcribe/decode_hints.hpp"

namespace orvane::config::schema {
template <class R>
struct Record;
}

namespace orvane::vocabulary {

using transcribe::VocabularySource;

enum class VocabularyKind : std::uint8_t { Person, Organization, Project, Term, Acronym };
enum class VocabularyScope : std::uint8_t { Global, Project, Meeting, SourceSpecific };
enum class VocabularyPriority : std::uint8_t { Low, Normal, High };

std::string_view kind_name(VocabularyKind kind);

struct VocabularyEntry {
  std::string id;
  VocabularyKind kind = VocabularyKind::Term;
  std::string canonical;
  std::vector<std::string> aliases;
  std::vector<std::string> misspellings;
  VocabularyScope scope = VocabularyScope::Global;
  VocabularyPriority priority = VocabularyPriority::Normal;
  VocabularySource source = VocabularySource::Manual;
  std::optional<std::string> notes;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;

  static const config::schema::Record<VocabularyEntry>& toml_schema();
  bool operator==(const VocabularyEntry&) const = default;
};

struct VocabularyStore {
  std::vector<VocabularyEntry> entries;

  static const config::schema::Record<VocabularyStore>& toml_schema();
  bool operator==(const VocabularyStore&) const = default;
};

// The whole file; the error is the TOML reader's or this layer's sentence.
std::expected<VocabularyStore, std::string> read_vocabulary(std::string_view toml_text);
std::expected<std::string, std::string> write_vocabulary(const VocabularyStore& store);

// By (kind name, canonical lower-cased), as byte strings.
bool vocabulary_entry_order(const VocabularyEntry& a, const VocabularyEntry& b);

// {"canonical": first 80 characters, "known_misspellings": first 8, each cut to 80}.
nlohmann::ordered_json vocabulary_prompt_entry(const VocabularyEntry& entry);
// Views of the first `look_at` entries, suggestions skipped but counted.
std::vector<nlohmann::ordered_json> vocabulary_prompt_views(const VocabularyStore& store, std::size_t look_at);

}  // namespace orvane::vocabulary
