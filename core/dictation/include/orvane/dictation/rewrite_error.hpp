// Why a text could not be read from or written into another application, or was
// refused before it got there: the sentence shown to the user, whole.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace orvane::dictation::command_rewrite {

struct RewriteError {
  std::string message;
  const std::string& text() const { return message; }
  bool operator==(const RewriteError&) const = default;
};

inline std::unexpected<RewriteError> rewrite_error(std::string message) {
  return std::unexpected(RewriteError{std::move(message)});
}

}  // namespace orvane::dictation::command_rewrite
