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
//                                         (to use it, include orvane/json/nlohmann.hpp)
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/json/reader.hpp"
#include "orvane/base/record_table.hpp"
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

// A member type's codec as plain functions over the member's address, shared by every
// record with a member of that type and codec.
struct Ops {
  Read<void> (*read)(Reader& r, void* value);
  void (*write)(const void* value, Json& out);
  bool (*empty)(const void* value);
};

using FieldSpec = base::table::Field<Ops, Presence, Write>;

// A key of record type R; the type keeps a table of R from taking a key of another record.
template <class R>
struct Field : FieldSpec {};

// What becomes of a key the record does not know: skipped with its value, refused
// ("unknown field `k`, expected ..."), or carried along in the record's `carried`
// member (a JSON object) and written back after the known keys.
enum class Unknown : std::uint8_t { skip, refuse, carry };

struct Table : base::table::Table<FieldSpec> {
  Unknown unknown = Unknown::skip;
  std::ptrdiff_t carried = 0;  // the offset of the `Json` member, with Unknown::carry
};
// Nothing for the exit to destroy under a thread still reading the table.
static_assert(std::is_trivially_destructible_v<Table>);

template <class R>
struct Record : Table {
  // Failures name the record by `name`: "CalendarEvent" reads "struct CalendarEvent".
  Record(std::string_view name, std::initializer_list<Field<R>> fields, Unknown unknown = Unknown::skip,
         Json R::*carried = nullptr)
      : Table{{name, base::table::untyped<FieldSpec>(fields)}, unknown, carried ? base::table::offset_of(carried) : 0} {}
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
// A codec reads one value at the reader (`read`) and builds its JSON (`write`). The
// kit's own codecs also build it in place (`write_into`) through the functions below,
// so a file that declares, reads or writes records needs nlohmann/json.hpp only when
// it handles a JSON value itself (orvane/json/nlohmann.hpp).

template <class T>
struct Codec;

namespace detail {

// `Json` as templates spell it in their declarations and bodies: looked at only when
// the template is used, by a file that then has the whole type.
template <class>
struct LateJson {
  using type = Json;
};

// A JSON value set in place, out of line so that callers need only its name.
void set_null(Json& out);
void set_bool(Json& out, bool v);
void set_unsigned(Json& out, std::uint64_t v);
void set_signed(Json& out, std::int64_t v);
void set_string(Json& out, std::string_view v);
void set_array(Json& out);
void set_object(Json& out);
// A new `null` element at the end of an array, or the value under `key` in an object.
Json& append(Json& array);
Json& member(Json& object, const std::string& key);
// A new `null` member at the end of an object, for a key the object cannot hold yet
// (the keys of a map): an ordered object looks a key up linearly, so a map of many
// entries written through `member` would cost the square of its size.
Json& append_member(Json& object, const std::string& key);

// Writes v through codec C into `out`: in place when C can, else by assigning the
// value C builds (a codec of a caller's own that returns a Json).
template <class C, class V>
void write_via(const V& v, Json& out) {
  if constexpr (requires { C::write_into(v, out); })
    C::write_into(v, out);
  else
    out = C::write(v);
}

}  // namespace detail

template <class T>
using JsonOf = typename detail::LateJson<T>::type;

// A float as the shortest decimal that reads back as the same float, so 0.1f is
// written 0.1, not 0.10000000149011612; infinities and NaN become null.
Json f32_json(float v);
Json f64_json(double v);
// The text, or null when there is none.
Json text_or_null(const std::optional<std::string>& text);
// Any JSON value, as written; its nesting counts towards the depth limit.
Read<Json> read_any(Reader& r);
// Text as written by every record writer: invalid UTF-8 shows as U+FFFD instead of
// failing; pretty is two-space indentation, the form of our files.
std::string dump(const Json& j, bool pretty = false);

template <>
struct Codec<bool> {
  static Read<bool> read(Reader& r) { return read_bool(r); }
  static void write_into(bool v, Json& out) { detail::set_bool(out, v); }
  static Json write(bool v);
};

template <>
struct Codec<std::string> {
  static Read<std::string> read(Reader& r) { return read_string(r); }
  static void write_into(const std::string& v, Json& out) { detail::set_string(out, v); }
  static Json write(const std::string& v);
};

template <>
struct Codec<std::filesystem::path> {
  static Read<std::filesystem::path> read(Reader& r);
  static void write_into(const std::filesystem::path& v, Json& out) { detail::set_string(out, v.native()); }
  static Json write(const std::filesystem::path& v);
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
  static void write_into(Int v, Json& out) {
    if constexpr (std::is_unsigned_v<Int>) detail::set_unsigned(out, v);
    else detail::set_signed(out, v);
  }
  static JsonOf<Int> write(Int v) { return v; }
};

template <> struct Codec<std::uint8_t> : IntCodec<std::uint8_t> {};
template <> struct Codec<std::uint16_t> : IntCodec<std::uint16_t> {};
template <> struct Codec<std::uint32_t> : IntCodec<std::uint32_t> {};
template <> struct Codec<std::uint64_t> : IntCodec<std::uint64_t> {};
template <> struct Codec<std::int32_t> : IntCodec<std::int32_t> {};
template <> struct Codec<std::int64_t> : IntCodec<std::int64_t> {};

// Up to 128 bits, as milliseconds since 1970 are kept in some records. A JSON value
// tree holds 64 bits: a larger value is written as the nearest double, which no
// integer reader takes back, so it fails loudly instead of reading as another number.
template <>
struct Codec<unsigned __int128> {
  static Read<unsigned __int128> read(Reader& r) { return read_u128(r); }
  static void write_into(unsigned __int128 v, Json& out);
  static Json write(unsigned __int128 v);
};

// A machine-size count: a u64 whose failures say "usize".
struct UsizeCodec {
  static Read<std::uint64_t> read(Reader& r) {
    return read_unsigned(r, std::numeric_limits<std::uint64_t>::max(), "usize");
  }
  static void write_into(std::uint64_t v, Json& out) { detail::set_unsigned(out, v); }
  static Json write(std::uint64_t v);
};

template <>
struct Codec<float> {
  static Read<float> read(Reader& r) { return read_f32(r); }
  static void write_into(float v, Json& out);
  static Json write(float v);
};

template <>
struct Codec<double> {
  static Read<double> read(Reader& r) { return read_f64(r); }
  static void write_into(double v, Json& out);
  static Json write(double v);
};

// A timestamp, held in local time: RFC 3339 text with its offset, converted on reading.
template <>
struct Codec<base::timefmt::DateTime> {
  static Read<base::timefmt::DateTime> read(Reader& r);
  static void write_into(const base::timefmt::DateTime& v, Json& out) {
    detail::set_string(out, base::timefmt::format_rfc3339(v));
  }
  static Json write(const base::timefmt::DateTime& v);
};

// A timestamp held in UTC (for records whose instants are kept that way).
// UTC is written with "Z".
struct UtcTimeCodec {
  static Read<base::timefmt::DateTime> read(Reader& r);
  static void write_into(const base::timefmt::DateTime& v, Json& out);
  static Json write(const base::timefmt::DateTime& v);
};

template <>
struct Codec<Json> {
  static Read<Json> read(Reader& r);
  static Json write(const Json& v);
};

template <Enumerated E>
struct Codec<E> {
  static Read<E> read(Reader& r) {
    auto index = read_unit_enum(r, EnumForms<E>::forms);
    if (!index) return std::unexpected(std::move(index.error()));
    return static_cast<E>(*index);
  }
  static void write_into(E v, Json& out) { detail::set_string(out, enum_form(v)); }
  static JsonOf<E> write(E v) { return std::string(enum_form(v)); }
};

namespace detail {

// The record at `in` as the object `out`.
void write_object(const Table& table, const void* in, Json& out);

}  // namespace detail

template <Described R>
Read<R> read_record(Reader& r);
template <Described R>
JsonOf<R> write_record(const R& record);

template <Described R>
struct Codec<R> {
  static Read<R> read(Reader& r) { return read_record<R>(r); }
  static void write_into(const R& v, Json& out) { detail::write_object(RecordOf<R>::get(), &v, out); }
  static JsonOf<R> write(const R& v) { return write_record(v); }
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
  static void write_into(const std::optional<Value>& v, Json& out) {
    if (v) detail::write_via<C>(*v, out);
    else detail::set_null(out);
  }
  static JsonOf<C> write(const std::optional<Value>& v) {
    JsonOf<C> out;
    write_into(v, out);
    return out;
  }
};

// A field of three states: absent (none), given as null (a none inside), or a value.
// Read it with `three_state`, which leaves the key out on writing when it is absent.
template <class T>
using ThreeState = std::optional<std::optional<T>>;

template <class C>
struct ThreeStateCodec {
  using Value = std::remove_cvref_t<decltype(*C::read(std::declval<Reader&>()))>;
  static Read<ThreeState<Value>> read(Reader& r) {
    auto v = OptionalCodec<C>::read(r);
    if (!v) return std::unexpected(std::move(v.error()));
    return ThreeState<Value>(std::move(*v));
  }
  static void write_into(const ThreeState<Value>& v, Json& out) {
    if (v && *v) detail::write_via<C>(**v, out);
    else detail::set_null(out);
  }
  static JsonOf<C> write(const ThreeState<Value>& v) {
    JsonOf<C> out;
    write_into(v, out);
    return out;
  }
};

namespace detail {

// The loops of every array and map, shared by all element types: `item` reads one
// element and adds it to the container at `out`; `entry` does the same under its key.
Read<void> read_items(Reader& r, void* out, Read<void> (*item)(Reader&, void*));
Read<void> read_entries(Reader& r, void* out, Read<void> (*entry)(Reader&, std::string&, void*));

}  // namespace detail

// An array whose elements are read by C.
template <class C>
struct ListCodec {
  using Value = std::remove_cvref_t<decltype(*C::read(std::declval<Reader&>()))>;
  static Read<void> read_item(Reader& r, void* out) {
    auto v = C::read(r);
    if (!v) return std::unexpected(std::move(v.error()));
    static_cast<std::vector<Value>*>(out)->push_back(std::move(*v));
    return {};
  }
  static Read<std::vector<Value>> read(Reader& r) {
    std::vector<Value> out;
    if (auto body = detail::read_items(r, &out, &read_item); !body) return std::unexpected(std::move(body.error()));
    return out;
  }
  static void write_into(const std::vector<Value>& v, Json& out) {
    detail::set_array(out);
    for (const auto& item : v) detail::write_via<C>(item, detail::append(out));
  }
  static JsonOf<C> write(const std::vector<Value>& v) {
    JsonOf<C> out;
    write_into(v, out);
    return out;
  }
};

// An object from text to values read by C, ordered by key; a repeated key keeps the
// last value.
template <class C>
struct MapCodec {
  using Value = std::remove_cvref_t<decltype(*C::read(std::declval<Reader&>()))>;
  static Read<void> read_entry(Reader& r, std::string& key, void* out) {
    auto v = C::read(r);
    if (!v) return std::unexpected(std::move(v.error()));
    static_cast<std::map<std::string, Value>*>(out)->insert_or_assign(std::move(key), std::move(*v));
    return {};
  }
  static Read<std::map<std::string, Value>> read(Reader& r) {
    std::map<std::string, Value> out;
    if (auto body = detail::read_entries(r, &out, &read_entry); !body) return std::unexpected(std::move(body.error()));
    return out;
  }
  static void write_into(const std::map<std::string, Value>& v, Json& out) {
    detail::set_object(out);
    for (const auto& [key, item] : v) detail::write_via<C>(item, detail::append_member(out, key));
  }
  static JsonOf<C> write(const std::map<std::string, Value>& v) {
    JsonOf<C> out;
    write_into(v, out);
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

namespace detail {

template <class C, class M>
Read<void> read_member(Reader& r, void* member) {
  auto v = C::read(r);
  if (!v) return std::unexpected(std::move(v.error()));
  *static_cast<M*>(member) = std::move(*v);
  return {};
}

template <class C, class M>
void write_member(const void* member, Json& out) {
  write_via<C>(*static_cast<const M*>(member), out);
}

template <class M>
bool empty_member(const void* member) {
  return empty_value(*static_cast<const M*>(member));
}

// One set of operations per codec and member type, however many keys use it.
template <class C, class M>
const Ops* ops_for() {
  static constexpr Ops ops{&read_member<C, M>, &write_member<C, M>, &empty_member<M>};
  return &ops;
}

}  // namespace detail

template <class C, class R, class M>
Field<R> make_field(std::string_view key, Presence presence, M R::*member, Write write) {
  return Field<R>{{key, presence, write, base::table::offset_of(member), detail::ops_for<C, M>()}};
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

// Absent and null kept apart: the member is a ThreeState<T>.
template <class C = void, class R, class T>
Field<R> three_state(std::string_view key, ThreeState<T> R::*member) {
  using Inner = CodecFor<C, T>;
  return make_field<ThreeStateCodec<Inner>>(key, Presence::optional, member, Write::unless_empty);
}

// ---- Records ---------------------------------------------------------------------------------------

// "struct Name" and "struct Name with N elements" ("element" for one).
std::string struct_text(std::string_view name);
std::string length_text(std::string_view name, std::size_t fields);

namespace detail {

// A record in the object or the array shape, read into the record at `out`.
Read<void> read_fields(Reader& r, const Table& table, void* out);

}  // namespace detail

// A record in the object or the array shape. Members whose keys are absent keep the
// values of a default-constructed R (optional members: none).
template <Described R>
Read<R> read_record(Reader& r) {
  R out{};
  if (auto body = detail::read_fields(r, RecordOf<R>::get(), &out); !body)
    return std::unexpected(std::move(body.error()));
  return out;
}

template <Described R>
JsonOf<R> write_record(const R& record) {
  JsonOf<R> out;
  detail::write_object(RecordOf<R>::get(), &record, out);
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

// Reads T from a value an earlier step parsed, by the rules of text; its failures
// carry no place.
std::string parsed_text(const nlohmann::json& value);
std::string parsed_text(const Json& value);
template <class T, class C = Codec<T>, class J>
  requires std::same_as<J, nlohmann::json> || std::same_as<J, Json>
Read<T> read_parsed(const J& value) {
  auto v = read<T, C>(parsed_text(value));
  if (!v) v.error().line = v.error().column = 0;
  return v;
}

// Reads T by the rules of a parsed value (the arguments of IPC commands): objects hold
// each key once and are visited in ascending byte order, so a repeated key in the text
// they came from kept its last value and raises no "duplicate field"; an enumeration of
// another kind fails "expected string or map", one of another size "expected map with
// a single key", and a record given as an over-long array "expected fewer elements in
// array". Failures carry no place.
std::string sorted_text(const nlohmann::json& value);
std::string sorted_text(const Json& value);
template <class T, class C = Codec<T>, class J>
  requires std::same_as<J, nlohmann::json> || std::same_as<J, Json>
Read<T> read_value(const J& value) {
  const std::string text = sorted_text(value);
  Reader r(text, Mode::parsed);
  auto v = C::read(r);
  if (v) {
    if (auto end = r.end(); !end) v = std::unexpected(std::move(end.error()));
  }
  if (!v) v.error().line = v.error().column = 0;
  return v;
}

// JSON text as a parsed value: the reader's acceptance rules and depth limit, a
// repeated key keeping its last value, objects ordered by key. Failures are placed.
Read<nlohmann::json> parse_value(std::string_view text);

template <class T, class C = Codec<T>>
JsonOf<C> write(const T& value) {
  JsonOf<C> out;
  detail::write_via<C>(value, out);
  return out;
}

}  // namespace orvane::json
