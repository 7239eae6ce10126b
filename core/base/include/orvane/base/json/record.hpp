// Table-driven reading and writing of the JSON records that travel through files,
// helper output and service answers: the sibling of config/schema.hpp for JSON.
//
// Each record type describes its keys once, in declaration order, in a `Record<R>`
// table returned by `R::json_record()` (or by a specialisation of `RecordOf<R>` for a
// type declared elsewhere). The same table drives the reader (object or array shape,
// exact keys, duplicates refused, unknown keys skipped, refused or carried, first absent
// required key reported, defaults from the record's own member values) and the writer
// (keys in declaration order, each written always, never, or unless empty).
//
//   const json::Record<PausedSpan>& PausedSpan::json_record() {
//     static const json::Record<PausedSpan> r{"PausedSpan", {
//         json::required("start_ms", &PausedSpan::start_ms),
//         json::required("len_ms", &PausedSpan::len_ms)}};
//     return r;
//   }
//   json::read<PausedSpan>(text)       -> Read<PausedSpan>
//   json::read<std::vector<X>>(text)   -> a whole array of records
//   json::write(span)                  -> nlohmann::ordered_json, keys in table order
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/base/json/reader.hpp"
#include "orvane/base/timefmt.hpp"

namespace orvane::json {

using Json = nlohmann::ordered_json;

// ---- Tables ------------------------------------------------------------------------------

// When a key is absent: required fails ("missing field"); defaulted keeps the record's
// member value; optional and optional_defaulted give none. In the array shape only the
// two defaulted kinds may be left off the end; an optional element must stand there,
// if only as `null`.
enum class Presence : std::uint8_t { required, defaulted, optional, optional_defaulted };

// How the writer treats a field: always written (an empty optional as `null`), never
// written, or left out when empty (none, an empty text or list, false).
enum class Write : std::uint8_t { always, unless_empty, never };

template <class R>
struct Field {
  std::string_view key;
  Presence presence = Presence::required;
  std::function<Read<void>(Reader&, R&)> read;
  std::function<void(const R&, Json&)> write;  // empty for keys never written
};

// What becomes of a key the record does not know: skipped with its value, refused
// ("unknown field `k`, expected ..."), or carried along in the record's `carried`
// member (a JSON object) and written back after the known keys.
enum class Unknown : std::uint8_t { skip, refuse, carry };

template <class R>
struct Record {
  std::string_view name;  // "CalendarEvent": failures say "struct CalendarEvent"
  std::vector<Field<R>> fields;
  Unknown unknown = Unknown::skip;
  Json R::*carried = nullptr;  // with Unknown::carry
};

template <class R>
struct RecordOf {
  static const Record<R>& get()
    requires requires {
      { R::json_record() } -> std::same_as<const Record<R>&>;
    }
  {
    return R::json_record();
  }
};

template <class R>
concept Described = requires {
  { RecordOf<R>::get() } -> std::same_as<const Record<R>&>;
};

// Spellings of an enumeration without data, in declaration order: specialise with
//   static constexpr std::array<std::string_view, N> forms = {...};
// where the enumerators are 0..N-1 in the same order.
template <class E>
struct EnumForms;

template <class E>
concept Enumerated = std::is_enum_v<E> && requires { EnumForms<E>::forms; };

template <Enumerated E>
constexpr std::string_view enum_form(E value) {
  return EnumForms<E>::forms[static_cast<std::size_t>(value)];
}

// ---- Codecs: one per member type ------------------------------------------------------------
// A codec reads one value at the reader (`read`) and builds its JSON (`write`).

template <class T>
struct Codec;

// A float as the shortest decimal that reads back as the same float, so 0.1f is
// written 0.1, not 0.10000000149011612; infinities and NaN become null.
Json f32_json(float v);
Json f64_json(double v);
// Any JSON value, as written; its nesting counts towards the depth limit.
Read<Json> read_any(Reader& r);
// Text as written by every record writer: invalid UTF-8 shows as U+FFFD instead of
// failing; pretty is two-space indentation, the form of our files.
std::string dump(const Json& j, bool pretty = false);

template <>
struct Codec<bool> {
  static Read<bool> read(Reader& r) { return read_bool(r); }
  static Json write(bool v) { return v; }
};

template <>
struct Codec<std::string> {
  static Read<std::string> read(Reader& r) { return read_string(r); }
  static Json write(const std::string& v) { return v; }
};

template <>
struct Codec<std::filesystem::path> {
  static Read<std::filesystem::path> read(Reader& r);
  static Json write(const std::filesystem::path& v) { return v.native(); }
};

template <class Int>
  requires(std::is_integral_v<Int> && !std::is_same_v<Int, bool>)
struct IntCodec {
  static constexpr std::string_view word() {
    if constexpr (std::is_same_v<Int, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<Int, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<Int, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<Int, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<Int, std::int32_t>) return "i32";
    else return "i64";
  }
  static Read<Int> read(Reader& r) {
    if constexpr (std::is_unsigned_v<Int>) {
      auto v = read_unsigned(r, std::numeric_limits<Int>::max(), word());
      if (!v) return std::unexpected(std::move(v.error()));
      return static_cast<Int>(*v);
    } else {
      auto v = read_signed(r, std::numeric_limits<Int>::min(), std::numeric_limits<Int>::max(), word());
      if (!v) return std::unexpected(std::move(v.error()));
      return static_cast<Int>(*v);
    }
  }
  static Json write(Int v) { return v; }
};

template <> struct Codec<std::uint8_t> : IntCodec<std::uint8_t> {};
template <> struct Codec<std::uint16_t> : IntCodec<std::uint16_t> {};
template <> struct Codec<std::uint32_t> : IntCodec<std::uint32_t> {};
template <> struct Codec<std::uint64_t> : IntCodec<std::uint64_t> {};
template <> struct Codec<std::int32_t> : IntCodec<std::int32_t> {};
template <> struct Codec<std::int64_t> : IntCodec<std::int64_t> {};

// A machine-size count: a u64 whose failures say "usize".
struct UsizeCodec {
  static Read<std::uint64_t> read(Reader& r) {
    return read_unsigned(r, std::numeric_limits<std::uint64_t>::max(), "usize");
  }
  static Json write(std::uint64_t v) { return v; }
};

template <>
struct Codec<float> {
  static Read<float> read(Reader& r) { return read_f32(r); }
  static Json write(float v) { return f32_json(v); }
};

template <>
struct Codec<double> {
  static Read<double> read(Reader& r) { return read_f64(r); }
  static Json write(double v) { return f64_json(v); }
};

// A timestamp, held in local time: RFC 3339 text with its offset, converted on reading.
template <>
struct Codec<timefmt::DateTime> {
  static Read<timefmt::DateTime> read(Reader& r);
  static Json write(const timefmt::DateTime& v) { return timefmt::format_rfc3339(v); }
};

// A timestamp held in UTC (for records whose instants are kept that way).
// UTC is written with "Z".
struct UtcTimeCodec {
  static Read<timefmt::DateTime> read(Reader& r);
  static Json write(const timefmt::DateTime& v);
};

template <>
struct Codec<Json> {
  static Read<Json> read(Reader& r) { return read_any(r); }
  static Json write(const Json& v) { return v; }
};

template <Enumerated E>
struct Codec<E> {
  static Read<E> read(Reader& r) {
    auto index = read_unit_enum(r, EnumForms<E>::forms);
    if (!index) return std::unexpected(std::move(index.error()));
    return static_cast<E>(*index);
  }
  static Json write(E v) { return std::string(enum_form(v)); }
};

template <Described R>
Read<R> read_record(Reader& r);
template <Described R>
Json write_record(const R& record);

template <Described R>
struct Codec<R> {
  static Read<R> read(Reader& r) { return read_record<R>(r); }
  static Json write(const R& v) { return write_record(v); }
};

// `null`, or a value read by C.
template <class C>
struct OptionalCodec {
  using Value = std::remove_cvref_t<decltype(*C::read(std::declval<Reader&>()))>;
  static Read<std::optional<Value>> read(Reader& r) {
    if (r.peek() == 'n') {
      r.eat();
      if (auto rest = r.ident("ull"); !rest) return std::unexpected(std::move(rest.error()));
      return std::nullopt;
    }
    auto v = C::read(r);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::optional<Value>(std::move(*v));
  }
  static Json write(const std::optional<Value>& v) { return v ? C::write(*v) : Json(nullptr); }
};

// An array whose elements are read by C.
template <class C>
struct ListCodec {
  using Value = std::remove_cvref_t<decltype(*C::read(std::declval<Reader&>()))>;
  static Read<std::vector<Value>> read(Reader& r) {
    const auto c = r.peek();
    if (!c) return std::unexpected(r.peek_error("EOF while parsing a value"));
    if (*c != '[') return std::unexpected(r.invalid_type_here("a sequence"));
    if (auto d = r.descend(); !d) return std::unexpected(std::move(d.error()));
    std::vector<Value> out;
    Read<void> body;
    for (bool first = true;;) {
      auto more = r.next_element(first);
      if (!more || !*more) {
        if (!more) body = std::unexpected(std::move(more.error()));
        break;
      }
      auto v = C::read(r);
      if (!v) {
        body = std::unexpected(std::move(v.error()));
        break;
      }
      out.push_back(std::move(*v));
    }
    r.ascend();
    auto end = r.end_array();
    if (!body) return std::unexpected(r.place(std::move(body.error())));
    if (!end) return std::unexpected(std::move(end.error()));
    return out;
  }
  static Json write(const std::vector<Value>& v) {
    Json out = Json::array();
    for (const auto& item : v) out.push_back(C::write(item));
    return out;
  }
};

// An object from text to values read by C, ordered by key; a repeated key keeps the
// last value.
template <class C>
struct MapCodec {
  using Value = std::remove_cvref_t<decltype(*C::read(std::declval<Reader&>()))>;
  static Read<std::map<std::string, Value>> read(Reader& r) {
    const auto c = r.peek();
    if (!c) return std::unexpected(r.peek_error("EOF while parsing a value"));
    if (*c != '{') return std::unexpected(r.invalid_type_here("a map"));
    if (auto d = r.descend(); !d) return std::unexpected(std::move(d.error()));
    std::map<std::string, Value> out;
    Read<void> body;
    for (bool first = true;;) {
      auto key = r.next_key(first);
      if (!key || !*key) {
        if (!key) body = std::unexpected(std::move(key.error()));
        break;
      }
      if (auto sep = r.colon(); !sep) {
        body = std::move(sep);
        break;
      }
      auto v = C::read(r);
      if (!v) {
        body = std::unexpected(std::move(v.error()));
        break;
      }
      out.insert_or_assign(std::move(**key), std::move(*v));
    }
    r.ascend();
    auto end = r.end_object();
    if (!body) return std::unexpected(r.place(std::move(body.error())));
    if (!end) return std::unexpected(std::move(end.error()));
    return out;
  }
  static Json write(const std::map<std::string, Value>& v) {
    Json out = Json::object();
    for (const auto& [key, item] : v) out[key] = C::write(item);
    return out;
  }
};

template <class T>
struct Codec<std::optional<T>> : OptionalCodec<Codec<T>> {};
template <class T>
struct Codec<std::vector<T>> : ListCodec<Codec<T>> {};
template <class T>
struct Codec<std::map<std::string, T>> : MapCodec<Codec<T>> {};

// ---- Field builders ----------------------------------------------------------------------------
// The member's type picks its codec; give one explicitly for another reading of the
// same type: required<UsizeCodec>("line_count", &LiveStatus::line_count).

template <class T>
bool empty_value(const T& v) {
  if constexpr (std::is_same_v<T, bool>) return !v;
  else if constexpr (requires { v.has_value(); }) return !v.has_value();
  else if constexpr (requires { v.empty(); }) return v.empty();
  else return false;
}

template <class C, class M>
using CodecFor = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;

template <class C, class R, class M>
Field<R> make_field(std::string_view key, Presence presence, M R::*member, Write write) {
  Field<R> f{key, presence,
             [member](Reader& r, R& out) -> Read<void> {
               auto v = C::read(r);
               if (!v) return std::unexpected(std::move(v.error()));
               out.*member = std::move(*v);
               return {};
             },
             nullptr};
  if (write != Write::never) {
    f.write = [member, key, write](const R& in, Json& out) {
      if (write == Write::unless_empty && empty_value(in.*member)) return;
      out[std::string(key)] = C::write(in.*member);
    };
  }
  return f;
}

template <class C = void, class R, class M>
Field<R> required(std::string_view key, M R::*member, Write write = Write::always) {
  return make_field<CodecFor<C, M>>(key, Presence::required, member, write);
}

template <class C = void, class R, class M>
Field<R> defaulted(std::string_view key, M R::*member, Write write = Write::always) {
  return make_field<CodecFor<C, M>>(key, Presence::defaulted, member, write);
}

template <class C = void, class R, class M>
Field<R> optional(std::string_view key, M R::*member, Write write = Write::always) {
  return make_field<CodecFor<C, M>>(key, Presence::optional, member, write);
}

template <class C = void, class R, class M>
Field<R> optional_defaulted(std::string_view key, M R::*member, Write write = Write::always) {
  return make_field<CodecFor<C, M>>(key, Presence::optional_defaulted, member, write);
}

// ---- Records ---------------------------------------------------------------------------------------

// "struct Name" and "struct Name with N elements" ("element" for one).
std::string struct_text(std::string_view name);
std::string length_text(std::string_view name, std::size_t fields);

namespace detail {

template <class R>
const Field<R>* find_field(const Record<R>& record, std::string_view key) {
  for (const auto& f : record.fields)
    if (f.key == key) return &f;
  return nullptr;
}

template <class R>
std::vector<std::string_view> keys_of(const Record<R>& record) {
  std::vector<std::string_view> keys;
  for (const auto& f : record.fields) keys.push_back(f.key);
  return keys;
}

template <class R>
Read<void> read_object(Reader& r, const Record<R>& record, R& out) {
  std::vector<bool> seen(record.fields.size());
  for (bool first = true;;) {
    auto key = r.next_key(first);
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    const Field<R>* f = find_field(record, **key);
    if (f == nullptr) {
      if (record.unknown == Unknown::refuse) return std::unexpected(unknown_field(**key, keys_of(record)));
      if (auto sep = r.colon(); !sep) return sep;
      if (record.unknown == Unknown::carry) {
        auto value = read_any(r);
        if (!value) return std::unexpected(std::move(value.error()));
        Json& carried = out.*record.carried;
        if (!carried.is_object()) carried = Json::object();
        carried[std::move(**key)] = std::move(*value);
      } else if (auto skipped = r.skip(); !skipped) {
        return skipped;
      }
      continue;
    }
    const auto index = static_cast<std::size_t>(f - record.fields.data());
    if (seen[index]) return std::unexpected(duplicate_field(f->key));
    if (auto sep = r.colon(); !sep) return sep;
    if (auto v = f->read(r, out); !v) return v;
    seen[index] = true;
  }
  // Only at the closing brace is a key known to be absent; the first in declaration
  // order is the one reported.
  for (std::size_t i = 0; i < record.fields.size(); ++i)
    if (!seen[i] && record.fields[i].presence == Presence::required)
      return std::unexpected(missing_field(record.fields[i].key));
  return {};
}

template <class R>
Read<void> read_array(Reader& r, const Record<R>& record, R& out) {
  bool first = true;
  for (std::size_t i = 0; i < record.fields.size(); ++i) {
    const Field<R>& f = record.fields[i];
    auto more = r.next_element(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) {
      if (f.presence == Presence::defaulted || f.presence == Presence::optional_defaulted) continue;
      return std::unexpected(invalid_length(i, length_text(record.name, record.fields.size())));
    }
    if (auto v = f.read(r, out); !v) return v;
  }
  return {};
}

}  // namespace detail

// A record in the object or the array shape. Members whose keys are absent keep the
// values of a default-constructed R (optional members: none).
template <Described R>
Read<R> read_record(Reader& r) {
  const Record<R>& record = RecordOf<R>::get();
  R out{};
  const auto c = r.peek();
  if (!c) return std::unexpected(r.peek_error("EOF while parsing a value"));
  if (*c != '{' && *c != '[') return std::unexpected(r.invalid_type_here(struct_text(record.name)));
  const bool object = *c == '{';
  if (auto d = r.descend(); !d) return std::unexpected(std::move(d.error()));
  Read<void> body = object ? detail::read_object(r, record, out) : detail::read_array(r, record, out);
  r.ascend();
  // The closing bracket is looked for even after a failure, and the failure is placed
  // after it, as serde_json places its record failures.
  auto end = object ? r.end_object() : r.end_array();
  if (!body) return std::unexpected(r.place(std::move(body.error())));
  if (!end) return std::unexpected(std::move(end.error()));
  return out;
}

template <Described R>
Json write_record(const R& record) {
  const Record<R>& table = RecordOf<R>::get();
  Json out = Json::object();
  for (const auto& f : table.fields)
    if (f.write) f.write(record, out);
  if (table.unknown == Unknown::carry && (record.*table.carried).is_object())
    for (const auto& [key, value] : (record.*table.carried).items())
      if (!out.contains(key)) out[key] = value;
  return out;
}

// ---- Documents ---------------------------------------------------------------------------------------

// Reads one whole document (a file's text or bytes, one line of a JSON-lines file, a
// helper's output) as T: exactly one value, then nothing but white space.
template <class T, class C = Codec<T>>
Read<T> read(std::string_view document) {
  Reader r(document);
  auto v = C::read(r);
  if (!v) return v;
  if (auto end = r.end(); !end) return std::unexpected(std::move(end.error()));
  return v;
}

// Reads T from a value an earlier step parsed; its failures carry no place.
std::string parsed_text(const nlohmann::json& value);
std::string parsed_text(const Json& value);
template <class T, class C = Codec<T>, class J>
  requires std::same_as<J, nlohmann::json> || std::same_as<J, Json>
Read<T> read_parsed(const J& value) {
  auto v = read<T, C>(parsed_text(value));
  if (!v) v.error().line = v.error().column = 0;
  return v;
}

template <class T, class C = Codec<T>>
Json write(const T& value) {
  return C::write(value);
}

}  // namespace orvane::json
