// Facts about people drawn from a meeting note, for the knowledge base's person files:
// what a person committed to, the decisions of meetings they attended, and where they
// were mentioned, each with how certain it is; and the entry the knowledge log gets
// for each write.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/timefmt.hpp"

namespace orvane::knowledge {

// Later values are more certain.
enum class Confidence : std::uint8_t { Tentative, Inferred, Strong, Explicit };

// "tentative", "inferred", "strong" or "explicit": what fact lines and PARA items show.
std::string_view confidence_label(Confidence confidence);

// The four labels exactly (no trimming, no case folding). Anything else is strong, the
// safe threshold, with a warning naming the configured text.
Confidence parse_confidence(std::string_view text);

struct KnowledgeFact {
  std::string text;
  std::string category;   // "commitment", "decision" or "context"; others are carried as they are
  std::string source;     // the write path puts the note's provenance token here
  std::string timestamp;  // the meeting's date, YYYY-MM-DD
  Confidence confidence = Confidence::Inferred;
  bool operator==(const KnowledgeFact&) const = default;
};

struct PersonFacts {
  std::string slug;
  std::string name;
  std::vector<KnowledgeFact> facts;  // commitments, then decisions, then context
  bool operator==(const PersonFacts&) const = default;
};

struct KnowledgeLogEntry {
  std::string title;
  std::string source;               // the note's provenance token
  std::vector<std::string> people;  // those given at least one new fact, in processing order
  base::timefmt::DateTime date;
  std::uint64_t facts_written = 0;
  std::uint64_t facts_skipped = 0;
  bool operator==(const KnowledgeLogEntry&) const = default;
};

}  // namespace orvane::knowledge
