// The value kinds: how a word typed after an option becomes a number, a flag value or
// text, and the reason printed when it cannot. Numbers are read as decimal only, with
// an optional "+"; the narrow integer kinds are read as signed 64-bit first and then
// checked against their range, so "-1" for a port is out of range, not malformed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/cli_tree/model.hpp"
#include "orvane/cli_tree/number_error.hpp"

namespace orvane::cli_tree {

std::expected<std::uint64_t, NumberError> parse_u64(std::string_view word);
std::expected<std::int64_t, NumberError> parse_i64(std::string_view word);
// Read as signed 64-bit, then `OutOfRange` ("<n> is not in <low>..=<high>") outside the range.
std::expected<std::int64_t, NumberError> parse_ranged(std::string_view word, std::int64_t low, std::int64_t high);
std::expected<float, NumberError> parse_f32(std::string_view word);

enum class Refusal : std::uint8_t {
  Reason,          // "invalid value '<v>' for '<arg>': <reason>"
  PossibleValues,  // "invalid value '<v>' for '<arg>'" and the list of possible values
  Empty,           // a path given as the empty word: "a value is required ..."
  InvalidUtf8,
};

struct ValueProblem {
  Refusal refusal = Refusal::Reason;
  std::string reason;
};

// The note types a type filter accepts, as notes write them.
inline constexpr std::string_view content_types[] = {"meeting", "memo", "dictation", "note"};

// `-s` of `search`: a calendar date YYYY-MM-DD, or a date and time after a "T"
// (YYYY-MM-DDTHH:MM, YYYY-MM-DDTHH:MM:SS, or RFC 3339 with an offset), which the
// filter compares with the notes' dates as text.
std::optional<std::string_view> date_problem(std::string_view word);
// `-t`: one of `content_types`.
std::optional<std::string_view> content_type_problem(std::string_view word);

// Why `word` is not a value of `arg`'s kind, or nothing when it is.
std::optional<ValueProblem> check_value(const Arg& arg, std::string_view word);

// The possible value of `arg` that `word` names (in any case where the argument allows
// it), or nothing.
std::optional<std::string_view> possible_value(const Arg& arg, std::string_view word);

}  // namespace orvane::cli_tree
