// Why a session with a worker service failed: admission, the proof of its bundle, the
// connection or an exchange. The text is the sentence the caller reports, whole.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace orvane::xpc_transport {

struct XpcError {
  std::string message;
  const std::string& text() const { return message; }
  bool operator==(const XpcError&) const = default;
};

inline std::unexpected<XpcError> xpc_error(std::string message) {
  return std::unexpected(XpcError{std::move(message)});
}

}  // namespace orvane::xpc_transport
