// Why an export could not be read or imported, a repair could not start, or a palette
// action did not run: the sentence shown to the user, whole.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace orvane::agents_import {

struct AgentsImportError {
  std::string message;
  const std::string& text() const { return message; }
  bool operator==(const AgentsImportError&) const = default;
};

inline std::unexpected<AgentsImportError> agents_import_error(std::string message) {
  return std::unexpected(AgentsImportError{std::move(message)});
}

}  // namespace orvane::agents_import
