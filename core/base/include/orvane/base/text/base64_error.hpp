// Why a text is not standard base64: the first fault the strict reader met.
#pragma once

#include <cstddef>
#include <string>
#include <variant>

namespace orvane::base::text {

struct Base64Error {
  struct InvalidLength {};  // not a multiple of four
  struct InvalidCharacter { std::size_t offset = 0; };
  struct InvalidPadding {};  // bits past the last byte
  using Variant = std::variant<InvalidLength, InvalidCharacter, InvalidPadding>;

  constexpr Base64Error(InvalidLength alt) : value(alt) {}
  constexpr Base64Error(InvalidCharacter alt) : value(alt) {}
  constexpr Base64Error(InvalidPadding alt) : value(alt) {}
  // "invalid length", "invalid character at offset 3" or "invalid padding".
  std::string text() const;

  Variant value;
};

}  // namespace orvane::base::text
