// Why a selected-text rewrite stopped before the replacement: the settings' gate, the
// provider's answer or the capture refused it. The text is the sentence shown to the
// user, whole.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace orvane::dictation_polish {

struct PolishError {
  std::string message;
  const std::string& text() const { return message; }
  bool operator==(const PolishError&) const = default;
};

inline std::unexpected<PolishError> polish_error(std::string message) {
  return std::unexpected(PolishError{std::move(message)});
}

}  // namespace orvane::dictation_polish
