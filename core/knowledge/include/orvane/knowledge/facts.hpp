// Facts about people drawn from a meeting note, for the knowledge base's person files:
// what a person committed to, the decisions of meetings they attended, and where they
// were mentioned, each with how certain it is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::knowledge {

// Later values are more certain.
enum class Confidence : std::uint8_t { Tentative, Inferred, Strong, Explicit };

struct KnowledgeFact {
  std::string text;
  std::string kind;    // "commitment", "decision" or "context"
  std::string source;  // the note's file name without ".md"
  std::string date;    // YYYY-MM-DD
  Confidence confidence = Confidence::Inferred;
  bool operator==(const KnowledgeFact&) const = default;
};

struct PersonFacts {
  std::string slug;
  std::string name;
  std::vector<KnowledgeFact> facts;
  bool operator==(const PersonFacts&) const = default;
};

}  // namespace orvane::knowledge
