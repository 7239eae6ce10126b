// What can go wrong between a capture relay and its clients. The first four come from a
// client's look at the discovery record, the rest from either side.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"

namespace orvane::copilot {

struct CaptureRelayError {
  struct NotFound {};
  struct StaleHeartbeat {};
  struct OwnerGone {
    std::uint32_t pid = 0;
  };
  struct ProtocolMismatch {
    std::uint32_t found = 0;
    std::uint32_t expected = 0;
  };
  struct AuthenticationFailed {};
  struct AlreadyOwned {
    std::uint32_t pid = 0;
  };
  struct Busy {};
  struct Io {
    IoError error;
  };
  struct InvalidData {
    std::string message;
  };
  using Variant = std::variant<NotFound, StaleHeartbeat, OwnerGone, ProtocolMismatch, AuthenticationFailed,
                               AlreadyOwned, Busy, Io, InvalidData>;

  template <orvane::detail::AlternativeOf<Variant> A>
  CaptureRelayError(A alt) : value(std::move(alt)) {}
  CaptureRelayError(IoError error) : value(Io{std::move(error)}) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::copilot
