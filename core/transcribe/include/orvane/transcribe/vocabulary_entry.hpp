// One entry of the user's custom vocabulary (vocabulary.toml) and the rules every
// reader compares its texts by. The record sits this low so that the pipeline's pure
// rules can order hint phrases; the store, its file and its views live with
// transcription (orvane/transcribe/vocabulary_records.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::config::schema {
template <class R>
struct Record;
}

namespace orvane::transcribe::vocabulary {

enum class VocabularyKind : std::uint8_t { Person, Organization, Project, Term, Acronym };
enum class VocabularyScope : std::uint8_t { Global, Project, Meeting, SourceSpecific };
enum class VocabularyPriority : std::uint8_t { Low, Normal, High };
// Who added an entry.
enum class VocabularySource : std::uint8_t { Manual, Identity, SpeakerConfirmation, Calendar, Import, Suggestion };

// The names written in the file: "person", "global", "normal", "speaker-confirmation".
std::string_view kind_name(VocabularyKind kind);
std::string_view scope_name(VocabularyScope scope);
std::string_view vocabulary_source_name(VocabularySource source);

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

  // The canonical, then the aliases, each once by matching key; never a misspelling.
  std::vector<std::string> hint_forms() const;
  // Every written form once: the canonical, the aliases, the misspellings.
  std::vector<std::string> surface_forms() const;

  // Defined with the file reader (transcription), which alone needs it.
  static const config::schema::Record<VocabularyEntry>& toml_schema();
  bool operator==(const VocabularyEntry&) const = default;
};

// The key vocabulary texts are compared by: words joined by one space, A-Z lower-cased,
// every other character as it is.
std::string match_key(std::string_view text);

// The trimmed forms, in order, without empty ones, without one matching `canonical`
// and without repeats by matching key.
std::vector<std::string> clean_forms(std::span<const std::string> forms, std::string_view canonical);

// A phrase offered to the recogniser and the source of the entry it came from.
struct HintCandidate {
  std::string form;
  VocabularySource source = VocabularySource::Manual;
  bool operator==(const HintCandidate&) const = default;
};

}  // namespace orvane::transcribe::vocabulary
