// Why sealed private audio that was admitted no longer holds. The text is what the
// caller wraps into its own error.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"

namespace orvane::storage {

struct SealedAudioError {
  struct Io { IoError error; };     // the backing or the registry entry is gone
  struct EmptyCapability {};         // the capability now resolves to no bytes
  using Variant = std::variant<Io, EmptyCapability>;

  template <orvane::detail::AlternativeOf<Variant> A>
  SealedAudioError(A alt) : value(std::move(alt)) {}
  SealedAudioError(IoError error) : value(Io{std::move(error)}) {}
  std::string text() const;
  const IoError* cause() const;

  Variant value;
};

}  // namespace orvane::storage
