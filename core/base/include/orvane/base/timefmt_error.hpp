// Why a text is not an RFC 3339 date and time: the first field that failed. Records
// quote the text, so it stays the one a reader of the file expects.
#pragma once

#include <string>
#include <variant>

namespace orvane::base::timefmt {

struct TimeParseError {
  struct InvalidCharacters {};
  struct PrematureEnd {};
  struct TrailingInput {};
  struct OutOfRange {};
  using Variant = std::variant<InvalidCharacters, PrematureEnd, TrailingInput, OutOfRange>;

  constexpr TimeParseError(InvalidCharacters alt) : value(alt) {}
  constexpr TimeParseError(PrematureEnd alt) : value(alt) {}
  constexpr TimeParseError(TrailingInput alt) : value(alt) {}
  constexpr TimeParseError(OutOfRange alt) : value(alt) {}
  // "input contains invalid characters", "premature end of input", "trailing input"
  // or "input is out of range".
  std::string text() const;

  Variant value;
};

}  // namespace orvane::base::timefmt
