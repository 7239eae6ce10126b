// The knowledge layer's one error: a whole sentence. Callers above classify it by its
// text or pass it on; it never carries a note's path or content.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace orvane::knowledge {

struct KnowledgeError {
  std::string message;
  const std::string& text() const { return message; }
  bool operator==(const KnowledgeError&) const = default;
};

inline std::unexpected<KnowledgeError> knowledge_error(std::string message) {
  return std::unexpected(KnowledgeError{std::move(message)});
}

}  // namespace orvane::knowledge
