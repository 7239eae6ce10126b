// Decimal integers and floats parsed by hand: strtoull and friends accept signs, hex,
// octal and leading blanks, and wrap on overflow, none of which a command line should.
// Also the few text values with a rule of their own (a date, a note type).
#include "orvane/cli_tree/values.hpp"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <string>

#include <fmt/format.h>
#include "orvane/base/fmt_extern.hpp"
#include <locale.h>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"

namespace orvane::cli_tree {

namespace {

template <class... F>
struct overloaded : F... {
  using F::operator()...;
};

bool digit(char c) { return c >= '0' && c <= '9'; }

// The magnitude of a run of decimal digits, or the reason it is not one.
std::expected<std::uint64_t, NumberError> magnitude(std::string_view digits, bool negative) {
  if (digits.empty()) return std::unexpected(NumberError::InvalidDigit{});
  std::uint64_t value = 0;
  bool overflow = false;
  for (char c : digits) {
    if (!digit(c)) return std::unexpected(NumberError::InvalidDigit{});
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
    if (!overflow) value = value * 10 + d;
  }
  if (overflow) return negative ? std::unexpected(NumberError(NumberError::TooSmall{}))
                                : std::unexpected(NumberError(NumberError::TooLarge{}));
  return value;
}

}  // namespace

std::string NumberError::text() const {
  return std::visit(
      overloaded{
          [](const EmptyInteger&) { return std::string("cannot parse integer from empty string"); },
          [](const InvalidDigit&) { return std::string("invalid digit found in string"); },
          [](const TooLarge&) { return std::string("number too large to fit in target type"); },
          [](const TooSmall&) { return std::string("number too small to fit in target type"); },
          [](const OutOfRange& e) { return fmt::format("{} is not in {}..={}", e.value, e.low, e.high); },
          [](const EmptyFloat&) { return std::string("cannot parse float from empty string"); },
          [](const InvalidFloat&) { return std::string("invalid float literal"); },
      },
      value);
}

std::expected<std::uint64_t, NumberError> parse_u64(std::string_view word) {
  if (word.empty()) return std::unexpected(NumberError::EmptyInteger{});
  if (word.front() == '+') word.remove_prefix(1);
  return magnitude(word, false);
}

std::expected<std::int64_t, NumberError> parse_i64(std::string_view word) {
  if (word.empty()) return std::unexpected(NumberError::EmptyInteger{});
  const bool negative = word.front() == '-';
  if (negative || word.front() == '+') word.remove_prefix(1);
  auto value = magnitude(word, negative);
  if (!value) return std::unexpected(value.error());
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (*value > max + 1) return std::unexpected(NumberError::TooSmall{});
    return *value == max + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(*value);
  }
  if (*value > max) return std::unexpected(NumberError::TooLarge{});
  return static_cast<std::int64_t>(*value);
}

std::expected<std::int64_t, NumberError> parse_ranged(std::string_view word, std::int64_t low, std::int64_t high) {
  auto value = parse_i64(word);
  if (!value) return value;
  if (*value < low || *value > high) return std::unexpected(NumberError::OutOfRange{*value, low, high});
  return value;
}

namespace {

// Decimal floating-point syntax: digits with an optional fraction (one side of the
// point may be empty, not both) and an optional exponent; no hex, no blanks.
bool decimal_float(std::string_view s) {
  std::size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < s.size() && digit(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && digit(s[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// strtof honours the caller's locale (a decimal comma); command-line numbers do not.
locale_t c_locale() {
  static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

std::expected<float, NumberError> parse_f32(std::string_view word) {
  if (word.empty()) return std::unexpected(NumberError::EmptyFloat{});
  std::string_view body = word;
  const bool negative = body.front() == '-';
  if (negative || body.front() == '+') body.remove_prefix(1);
  const std::string lower = base::text::ascii_lower(body);
  float value = 0;
  if (lower == "inf" || lower == "infinity") {
    value = std::numeric_limits<float>::infinity();
  } else if (lower == "nan") {
    value = std::numeric_limits<float>::quiet_NaN();
  } else if (decimal_float(body)) {
    const std::string digits(body);
    value = ::strtof_l(digits.c_str(), nullptr, c_locale());  // overflow gives infinity, as wanted
  } else {
    return std::unexpected(NumberError::InvalidFloat{});
  }
  return negative ? -value : value;
}

std::optional<std::string_view> date_problem(std::string_view word) {
  constexpr std::string_view expected =
      "expected a date as YYYY-MM-DD (for example 2026-03-17), or a date and time as YYYY-MM-DDTHH:MM:SS";
  // The one RFC 3339 reader judges the calendar and the clock: a bare date or a time
  // without an offset is completed before it is read.
  std::string full(word);
  if (word.size() == 10) full += "T00:00:00Z";
  else if (word.size() == 16) full += ":00Z";
  else if (word.size() == 19) full += 'Z';
  if (word.size() < 10 || (word.size() > 10 && word[10] != 'T') || !base::timefmt::parse_rfc3339(full))
    return expected;
  return std::nullopt;
}

std::optional<std::string_view> content_type_problem(std::string_view word) {
  if (std::ranges::find(content_types, word) != std::end(content_types)) return std::nullopt;
  return "expected one of meeting, memo, dictation, note";
}

std::optional<std::string_view> possible_value(const Arg& arg, std::string_view word) {
  for (std::string_view value : arg.possible)
    if (value == word || (arg.has(Rule::AnyCase) && base::text::equals_ignore_ascii_case(value, word))) return value;
  return std::nullopt;
}

std::optional<ValueProblem> check_value(const Arg& arg, std::string_view word) {
  if (arg.kind == Kind::Path) {
    if (word.empty()) return ValueProblem{Refusal::Empty, {}};
    return std::nullopt;
  }
  if (!base::text::valid_utf8(word)) return ValueProblem{Refusal::InvalidUtf8, {}};
  auto reason = [](const auto& parsed) -> std::optional<ValueProblem> {
    if (parsed) return std::nullopt;
    return ValueProblem{Refusal::Reason, parsed.error().text()};
  };
  switch (arg.kind) {
    case Kind::Text:
      if (arg.check != nullptr)
        if (auto problem = arg.check(word)) return ValueProblem{Refusal::Reason, std::string(*problem)};
      return std::nullopt;
    case Kind::Flag:
    case Kind::Path:
      return std::nullopt;
    case Kind::OneOf:
    case Kind::Bool:
      if (possible_value(arg, word)) return std::nullopt;
      return ValueProblem{Refusal::PossibleValues, {}};
    case Kind::U64:
    case Kind::Usize:
      return reason(parse_u64(word));
    case Kind::I64:
      return reason(parse_i64(word));
    case Kind::I32:
      return reason(parse_ranged(word, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    case Kind::U16:
      return reason(parse_ranged(word, 0, std::numeric_limits<std::uint16_t>::max()));
    case Kind::F32:
      return reason(parse_f32(word));
  }
  return std::nullopt;
}

}  // namespace orvane::cli_tree
