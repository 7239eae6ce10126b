// Why a summary provider's key, catalogue or choice was refused: each text is the
// sentence the settings page shows.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"

namespace orvane::desktop_main::summary_providers {

// Why reading a stored key failed, in the catalogue's order.
enum class KeyFailure { Missing, Denied, Unavailable, Corrupt };

struct ProviderError {
  struct UnknownProvider {};
  struct KeyUnreadable { KeyFailure failure = KeyFailure::Unavailable; };
  struct UnusableKey {};
  struct KeyNotSaved {};
  struct KeyNotRemoved {};
  // The voice key's variable: one the summaries use, or not a variable name.
  struct VoiceVariableTaken { std::string name; };
  struct VoiceVariableUnusable { std::string name; };
  // A finished sentence of the catalogue or the settings rows, with no value in it.
  struct Refused { std::string sentence; };
  using Variant = std::variant<UnknownProvider, KeyUnreadable, UnusableKey, KeyNotSaved, KeyNotRemoved,
                               VoiceVariableTaken, VoiceVariableUnusable, Refused>;

  template <orvane::detail::AlternativeOf<Variant> A>
  ProviderError(A alt) : value(std::move(alt)) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_main::summary_providers
