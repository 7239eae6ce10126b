// The pull reader under every JSON record reader: one pass over the input, front to
// back, with serde_json's acceptance rules and failure texts. Record readers drive it
// value by value (orvane/json/record.hpp), so a record is built straight from the text,
// the values of unknown keys are scanned without being built, and the first problem
// in reading order is the one reported, with the line and byte column where reading
// stopped.
//
// The same reader also reads a value that an earlier step parsed (Mode::parsed): the
// value's text is read again, and the few rules that differ for a parsed value apply
// (its objects hold each key once, in ascending byte order; the failures of an
// enumeration and of an over-long array are worded as for a value, not a text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane::json {

// A failed read: the message and where reading stopped (1-based line, byte column on
// that line). A failure not yet placed, and every failure of a read from an already
// parsed value, has line 0.
struct ReadError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  // "message at line L column C", or the bare message when there is no place.
  std::string text() const;
  bool operator==(const ReadError&) const = default;
};

template <class T>
using Read = std::expected<T, ReadError>;

// A number as it stood in the text: an integer without sign, a negative integer that
// fits 64 bits, or anything else (fraction, exponent, or too long for 64 bits).
struct Number {
  enum Kind : std::uint8_t { Unsigned, Negative, Float };
  Kind kind = Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// ---- Failure texts, not yet placed ----------------------------------------------------

// The input ended where a value was due.
inline constexpr std::string_view eof_value = "EOF while parsing a value";

// What was found, as the failure texts name it: "integer `5`", "floating point `1.0`".
std::string found(const Number& n);
// "string \"a\\\"b\"": the text quoted, quotes, backslashes and control characters escaped.
std::string found_string(std::string_view s);
// The same quoted literal without the word: "\"a\\\"b\"" (display texts quote with it too).
std::string quoted_literal(std::string_view s);
// The shortest decimal form that reads back exactly, a whole value keeping ".0",
// exponent forms for very large and very small values ("1e300", "1.5e-7").
std::string float_text(double v);

ReadError custom(std::string message);
ReadError invalid_type(std::string_view found, std::string_view expected);
ReadError invalid_value(std::string_view found, std::string_view expected);
ReadError invalid_length(std::size_t length, std::string_view expected);
ReadError missing_field(std::string_view key);
ReadError duplicate_field(std::string_view key);
ReadError unknown_field(std::string_view key, std::span<const std::string_view> expected);
ReadError unknown_variant(std::string_view variant, std::span<const std::string_view> expected);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);

// ---- The reader --------------------------------------------------------------------------

// Where the input came from: JSON text (a file, a helper's output), or the text of a
// value that was parsed before (an IPC argument, a member of a value tree).
enum class Mode : std::uint8_t { text, parsed };

class Reader {
 public:
  // Arrays and objects nest at most this deep, the outermost counting as the first.
  static constexpr int depth_limit = 127;

  explicit Reader(std::string_view input, Mode mode = Mode::text) : in_(input), mode_(mode) {}

  bool parsed() const { return mode_ == Mode::parsed; }

  // Skips white space (space, tab, line feed, carriage return) and shows the next
  // byte without taking it; none at the end of the input.
  std::optional<char> peek();
  void eat() { ++at_; }

  // A failure placed at the last byte taken, or at the byte after it (the one peeked).
  ReadError error(std::string message) const;
  ReadError peek_error(std::string message) const;
  // Places a failure that has no place yet where reading stopped.
  ReadError place(ReadError e) const;

  // The failure for a value of the wrong kind at the next byte: a scalar is read to be
  // named; an array or object is named without being taken.
  ReadError invalid_type_here(std::string_view expected);

  // The rest of `null`, `true` or `false` after its first letter was taken.
  Read<void> ident(std::string_view rest);
  // A number starting at the next byte ('-' or a digit).
  Read<Number> number();
  // The same number as it is written, for readers of wider integers.
  Read<std::string_view> number_text();
  // A string whose opening quote was taken; its text must be valid UTF-8.
  Read<std::string> string();
  // Any value, scanned and dropped. It keeps its own stack, so nesting depth costs
  // memory, not call frames, and skipped values do not count towards the limit.
  Read<void> skip();

  // At '[' or '{': counts one level of nesting and takes the bracket.
  Read<void> descend();
  void ascend() { ++remaining_depth_; }

  // Before each element of an array: whether one follows (false at ']').
  Read<bool> next_element(bool& first);
  // Before each key of an object: the key, or none at '}'.
  Read<std::optional<std::string>> next_key(bool& first);
  Read<void> colon();
  // After the last element or key: the closing bracket.
  Read<void> end_array();
  Read<void> end_object();
  // After the document's value: nothing but white space.
  Read<void> end();

 private:
  std::size_t line_of(std::size_t index, std::size_t& column) const;
  ReadError error_at(std::size_t index, std::string message) const;
  Read<void> string_body(std::string* out);
  Read<void> escape(std::string* out);
  Read<std::uint16_t> hex_escape();
  Read<void> skip_number();

  std::string_view in_;
  Mode mode_ = Mode::text;
  std::size_t at_ = 0;
  int remaining_depth_ = depth_limit + 1;
};

// ---- Values by kind --------------------------------------------------------------------------
// Each reads one value at the reader's position with the acceptance rules of its kind;
// `word` is the expected part of the failure texts.

Read<bool> read_bool(Reader& r);
Read<std::string> read_string(Reader& r, std::string_view word = "a string");
Read<std::uint64_t> read_unsigned(Reader& r, std::uint64_t max, std::string_view word);
Read<std::int64_t> read_signed(Reader& r, std::int64_t min, std::int64_t max, std::string_view word);
Read<double> read_f64(Reader& r);
Read<float> read_f32(Reader& r);
// An unsigned integer of up to 128 bits, read from its digits: a double cannot hold it.
Read<unsigned __int128> read_u128(Reader& r);
// `null` where a unit (an enumeration value without data) stands.
Read<void> read_unit(Reader& r);

// The tag of an enumeration value: a string holding one of `forms`, or an object whose
// only key is one. In the object form the reader is left after the colon; the caller
// reads the content and then calls `end_variant`.
struct Tag {
  std::size_t index = 0;
  bool object = false;
};
Read<Tag> read_tag(Reader& r, std::span<const std::string_view> forms);
Read<void> end_variant(Reader& r);
// An enumeration value without data, in either form. A parsed value refuses an object
// of any other size than one entry, and any other kind, as a value reader does.
Read<std::size_t> read_unit_enum(Reader& r, std::span<const std::string_view> forms);

}  // namespace orvane::json
