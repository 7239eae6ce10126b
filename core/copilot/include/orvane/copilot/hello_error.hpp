// Why the capture relay turns away a client's hello that parsed: its text is the error
// frame the client receives.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"

namespace orvane::copilot {

struct HelloError {
  struct UnsupportedProtocol { std::uint32_t version = 0; };
  struct AuthenticationFailed {};
  using Variant = std::variant<UnsupportedProtocol, AuthenticationFailed>;

  template <orvane::detail::AlternativeOf<Variant> A>
  HelloError(A alt) : value(std::move(alt)) {}
  // "unsupported protocol {}; expected {}", "capture relay authentication failed".
  std::string text() const;

  Variant value;
};

}  // namespace orvane::copilot
