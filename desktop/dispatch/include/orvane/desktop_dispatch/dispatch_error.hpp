// The dispatcher's one error: a whole sentence. An argument that does not read answers
// the page with exactly this text; a grants file that does not read says why.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace orvane::desktop_dispatch {

struct DispatchError {
  std::string message;
  const std::string& text() const { return message; }
  bool operator==(const DispatchError&) const = default;
};

inline std::unexpected<DispatchError> dispatch_error(std::string message) {
  return std::unexpected(DispatchError{std::move(message)});
}

}  // namespace orvane::desktop_dispatch
