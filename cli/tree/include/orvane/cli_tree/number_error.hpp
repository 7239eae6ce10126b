// Why a word typed after an option is not a number of its kind. The texts are the
// reasons the refusal prints after "invalid value '<v>' for '<arg>': ".
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"

namespace orvane::cli_tree {

struct NumberError {
  struct EmptyInteger {};
  struct InvalidDigit {};
  struct TooLarge {};
  struct TooSmall {};
  struct OutOfRange { std::int64_t value = 0; std::int64_t low = 0; std::int64_t high = 0; };
  struct EmptyFloat {};
  struct InvalidFloat {};
  using Variant = std::variant<EmptyInteger, InvalidDigit, TooLarge, TooSmall, OutOfRange, EmptyFloat, InvalidFloat>;

  template <orvane::detail::AlternativeOf<Variant> A>
  NumberError(A alt) : value(std::move(alt)) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::cli_tree
