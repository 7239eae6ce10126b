// What the rest of the program sees of the settings records' TOML reading and writing:
// the errors, and the declarations each record and enumeration makes next to its type.
// The reader and writer themselves (toml++ and the codecs) are private to the config
// library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace orvane::config::schema {

// A place in the text: line and column from 1, the column in characters.
struct TextPosition {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

struct TextRegion {
  TextPosition begin;
  TextPosition end;
};

// One failed read: the message, the keys that led to the value (outermost first) and,
// when the parser told us, where the offending value stands in the text.
struct ReadError {
  std::string message;
  std::vector<std::string> path;
  std::optional<TextRegion> where;
};

struct WriteError {
  std::string message;
};

template <class T>
using Read = std::expected<T, ReadError>;
using Written = std::expected<void, WriteError>;

// Each record's keys, in record order, returned by `R::toml_schema()`.
template <class R>
struct Record;

// A record that is also read, by position, from an array (and written as a table) opts
// in next to its type:
//   template <> inline constexpr bool schema::table_or_row<R> = true;
template <class R>
inline constexpr bool table_or_row = false;

// Written forms of an enumeration, in order: specialise with
//   static constexpr std::array<std::string_view, N> forms = {...};
// where the enumerators are 0..N-1 in the same order.
template <class E>
struct EnumForms;

template <class E>
concept Enumerated = std::is_enum_v<E> && requires { EnumForms<E>::forms; };

template <class E>
std::string_view enum_form(E value) {
  return EnumForms<E>::forms[static_cast<std::size_t>(value)];
}

// "TOML parse error at line L, column C", the source line with carets under the
// offending span, then the message; without a position, the message and "in `a.b`".
std::string render_error(std::string_view text, const ReadError& error);

}  // namespace orvane::config::schema
