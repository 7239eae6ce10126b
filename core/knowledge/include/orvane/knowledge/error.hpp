// The knowledge layer's one error: a whole sentence. Callers above classify it by its
// text or pass it on; it never carries a note's path or content.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include "orvane/base/io_error.hpp"

namespace orvane::knowledge {

struct KnowledgeError {
  std::string message;
  const std::string& text() const { return message; }
  bool operator==(const KnowledgeError&) const = default;
};

inline std::unexpected<KnowledgeError> knowledge_error(std::string message) {
  return std::unexpected(KnowledgeError{std::move(message)});
}

inline std::unexpected<KnowledgeError> knowledge_error(const IoError& error) { return knowledge_error(error.text()); }

}  // namespace orvane::knowledge
