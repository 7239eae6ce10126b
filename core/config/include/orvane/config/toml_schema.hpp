// Table-driven reading and canonical writing of TOML records: the configuration's and
// those of the other TOML files (the vocabulary). Included only by the sources that read
// or write them, never by a widely included header: it brings toml++ in.
//
// Each record type describes its keys once, in record order, in a `Record<R>` table
// returned by `R::toml_schema()`. The same table drives the reader (exact key match,
// unknown keys skipped, first failing key reported with its key path and position)
// and the canonical writer (every key in record order, optional values only when
// present, sub-tables and arrays of tables after the table's own keys).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "orvane/base/record_table.hpp"
#include "orvane/config/schema.hpp"
#include "orvane/config/toml.hpp"

namespace orvane::config::schema {

// ---- Reading values -------------------------------------------------------------

// Where toml++ says a node or an error stands.
TextRegion region_of(const toml::source_region& source);

// What a value is, in the words of the reader's messages: string "x", integer `5`,
// floating point `1.5`, boolean `true`, sequence, map.
std::string describe(const toml::node& node);
ReadError error_at(const toml::node& node, std::string message);
ReadError invalid_type(const toml::node& node, std::string_view expected);
ReadError invalid_value(const toml::node& node, std::string_view expected);
// "missing field `key`", at the table that lacks it.
ReadError missing_field(const toml::node& table, std::string_view key);

Read<bool> read_bool(const toml::node& node);
Read<std::string> read_string(const toml::node& node);
Read<std::filesystem::path> read_path(const toml::node& node);
Read<std::uint64_t> read_unsigned(const toml::node& node, std::uint64_t max, std::string_view name);
Read<std::int64_t> read_signed(const toml::node& node, std::int64_t min, std::int64_t max, std::string_view name);
Read<float> read_f32(const toml::node& node);
Read<double> read_f64(const toml::node& node);

// The entries of a table in the order they stand in the text.
std::vector<std::pair<std::string_view, const toml::node*>> in_document_order(const toml::table& table);

// A closed set of written forms, read by exact string or as {form = {}}.
Read<std::size_t> read_enum_index(const toml::node& node, std::span<const std::string_view> forms);

// ---- Writing values ---------------------------------------------------------------

// A TOML basic string, quoted and escaped.
std::string quote(std::string_view text);
// A key as written on a key line or in a header: bare when it can be, else quoted.
std::string key_text(std::string_view key);
std::string float_text(float value);
std::string double_text(double value);

// The canonical document, built by the writers and rendered by `render`.
struct OutTable {
  struct Child {
    std::string key;
    bool array = false;            // array of tables: every entry gets its own [[header]]
    std::vector<OutTable> tables;  // exactly one entry when !array
  };
  std::vector<std::pair<std::string, std::string>> values;  // key, rendered value
  std::vector<Child> children;

  void value(std::string_view key, std::string text) { values.emplace_back(key, std::move(text)); }
  OutTable& table(std::string_view key);
  std::vector<OutTable>& array_of_tables(std::string_view key);
};

// Tables separated by one empty line; a table with only sub-tables gets no header.
std::string render(const OutTable& root);

// ---- Records ------------------------------------------------------------------------

// What a setting that names files holds: a path, or a command Pellum runs (a program's
// name or path, or a shell command), whose words name the files it runs.
enum class Names : std::uint8_t { path, command };

// Called with each setting a member holds that names files: its dotted key, its value as
// read, and what the value is.
using PathVisit = std::function<void(std::string_view key, std::string_view value, Names names)>;

// A member type's codec as plain functions over the member's address, shared by every
// record with a member of that type and codec. `paths` is set for the codecs that hold
// settings naming files (a path, a command, a record with such keys, a list or optional
// of them): it visits each, or, given no member, each key that can hold one, with an
// empty value ("key[]" for a list).
struct Ops {
  Read<void> (*read)(const toml::node& n, void* value);
  Written (*write)(const void* value, std::string_view key, OutTable& out);
  void (*paths)(const void* value, std::string_view key, const PathVisit& visit) = nullptr;
};

// Whether a present table that lacks the key changes the member (see when_absent).
enum class Absent : std::uint8_t { keep, set };
// Keys that are read but never written back are `never`.
enum class Write : std::uint8_t { always, never };

struct FieldSpec : base::table::Field<Ops, Absent, Write> {
  // With Absent::set: `absent_value` is stored into the integer member at `absent_member`.
  std::ptrdiff_t absent_member = 0;
  void (*absent_assign)(void* member, std::int64_t value) = nullptr;
  std::int64_t absent_value = 0;
};

template <class R>
struct Field : FieldSpec {};

template <class T>
concept Described = requires { T::toml_schema(); };

// An entry record whose keys must be present declares them, in the order in which the
// first absent one is reported:
//   static constexpr std::array<std::string_view, N> required_keys = {...};
template <class T>
concept WithRequiredKeys = requires { T::required_keys; };

struct Table : base::table::Table<FieldSpec> {
  std::span<const std::string_view> required_keys;
};
// Nothing for the exit to destroy under a thread still reading the table.
static_assert(std::is_trivially_destructible_v<Table>);

template <class R>
struct Record : Table {
  // Read errors name the record by `type_name`: "struct RecordingConfig".
  Record(std::string_view type_name, std::initializer_list<Field<R>> fields)
      : Table{{type_name, base::table::untyped<FieldSpec>(fields)}, {}} {
    if constexpr (WithRequiredKeys<R>) required_keys = R::required_keys;
  }
};

template <class T>
struct Codec;

template <Described R>
Read<void> read_into(const toml::node& node, R& out);
template <Described R>
Written write_into(const R& record, OutTable& out);

// Reads a record from a table node: fields whose keys are absent keep the values the
// record had (its defaults, when it was just constructed).
template <Described R>
Read<R> read_record(const toml::node& node) {
  R out{};
  if (auto r = read_into(node, out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

// ---- Codecs: one per member type ---------------------------------------------------

template <>
struct Codec<bool> {
  static Read<bool> read(const toml::node& n) { return read_bool(n); }
  static Written write(bool v, std::string_view key, OutTable& out) {
    out.value(key, v ? "true" : "false");
    return {};
  }
};

template <>
struct Codec<std::string> {
  static Read<std::string> read(const toml::node& n) { return read_string(n); }
  static Written write(const std::string& v, std::string_view key, OutTable& out);
};

template <>
struct Codec<std::filesystem::path> {
  static Read<std::filesystem::path> read(const toml::node& n) { return read_path(n); }
  static Written write(const std::filesystem::path& v, std::string_view key, OutTable& out);
  static void paths(const std::filesystem::path& v, std::string_view key, const PathVisit& visit) {
    visit(key, v.native(), Names::path);
  }
  static void keys(std::string_view key, const PathVisit& visit) { visit(key, {}, Names::path); }
};

// A path kept as text (the record's member is a string): read as every path setting is,
// "~/" expanded, and written as the text it holds.
struct PathTextCodec {
  static Read<std::string> read(const toml::node& n) {
    auto r = read_path(n);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::move(*r).native();
  }
  static Written write(const std::string& v, std::string_view key, OutTable& out) {
    return Codec<std::string>::write(v, key, out);
  }
  static void paths(const std::string& v, std::string_view key, const PathVisit& visit) {
    visit(key, v, Names::path);
  }
  static void keys(std::string_view key, const PathVisit& visit) { visit(key, {}, Names::path); }
};

// A command Pellum runs (a hook, an agent program, a helper binary), as text or as an
// optional text: read and written as its type is, and visited as a command, so what it
// runs is known to be a file Pellum runs.
template <class T>
struct CommandCodec {
  static Read<T> read(const toml::node& n) { return Codec<T>::read(n); }
  static Written write(const T& v, std::string_view key, OutTable& out) { return Codec<T>::write(v, key, out); }
  static void paths(const T& v, std::string_view key, const PathVisit& visit) {
    if constexpr (std::is_same_v<T, std::string>)
      visit(key, v, Names::command);
    else if (v)
      visit(key, *v, Names::command);
  }
  static void keys(std::string_view key, const PathVisit& visit) { visit(key, {}, Names::command); }
};

template <class C, class M>
concept HoldsPaths = requires(const M& v, std::string_view key, const PathVisit& visit) { C::paths(v, key, visit); };

template <class Int>
  requires(std::is_integral_v<Int> && !std::is_same_v<Int, bool>)
struct IntCodec {
  static constexpr std::string_view name() {
    if constexpr (std::is_same_v<Int, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<Int, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<Int, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<Int, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<Int, std::int32_t>) return "i32";
    else return "i64";
  }
  static Read<Int> read(const toml::node& n, std::string_view label = name()) {
    if constexpr (std::is_unsigned_v<Int>) {
      auto r = read_unsigned(n, std::numeric_limits<Int>::max(), label);
      if (!r) return std::unexpected(std::move(r.error()));
      return static_cast<Int>(*r);
    } else {
      auto r = read_signed(n, std::numeric_limits<Int>::min(), std::numeric_limits<Int>::max(), label);
      if (!r) return std::unexpected(std::move(r.error()));
      return static_cast<Int>(*r);
    }
  }
  static Written write(Int v, std::string_view key, OutTable& out) {
    if constexpr (std::is_unsigned_v<Int> && sizeof(Int) >= 8) {
      // TOML integers are signed 64-bit.
      if (v > static_cast<Int>(std::numeric_limits<std::int64_t>::max()))
        return std::unexpected(WriteError{"u64 value was too large"});
    }
    out.value(key, std::to_string(v));
    return {};
  }
};

template <> struct Codec<std::uint8_t> : IntCodec<std::uint8_t> {};
template <> struct Codec<std::uint16_t> : IntCodec<std::uint16_t> {};
template <> struct Codec<std::uint32_t> : IntCodec<std::uint32_t> {};
template <> struct Codec<std::uint64_t> : IntCodec<std::uint64_t> {};
template <> struct Codec<std::int32_t> : IntCodec<std::int32_t> {};
template <> struct Codec<std::int64_t> : IntCodec<std::int64_t> {};

template <>
struct Codec<float> {
  static Read<float> read(const toml::node& n) { return read_f32(n); }
  static Written write(float v, std::string_view key, OutTable& out) {
    out.value(key, float_text(v));
    return {};
  }
};

template <>
struct Codec<double> {
  static Read<double> read(const toml::node& n) { return read_f64(n); }
  static Written write(double v, std::string_view key, OutTable& out) {
    out.value(key, double_text(v));
    return {};
  }
};

template <Enumerated E>
struct Codec<E> {
  static Read<E> read(const toml::node& n) {
    auto r = read_enum_index(n, EnumForms<E>::forms);
    if (!r) return std::unexpected(std::move(r.error()));
    return static_cast<E>(*r);
  }
  static Written write(E v, std::string_view key, OutTable& out) {
    out.value(key, quote(enum_form(v)));
    return {};
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static Read<std::optional<T>> read(const toml::node& n) {
    auto r = Codec<T>::read(n);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<T>(std::move(*r));
  }
  static Written write(const std::optional<T>& v, std::string_view key, OutTable& out) {
    if (!v) return {};
    return Codec<T>::write(*v, key, out);
  }
  static void paths(const std::optional<T>& v, std::string_view key, const PathVisit& visit)
    requires HoldsPaths<Codec<T>, T>
  {
    if (v) Codec<T>::paths(*v, key, visit);
  }
  static void keys(std::string_view key, const PathVisit& visit)
    requires HoldsPaths<Codec<T>, T>
  {
    Codec<T>::keys(key, visit);
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static Read<std::vector<T>> read(const toml::node& n) {
    const auto* array = n.as_array();
    if (array == nullptr) return std::unexpected(invalid_type(n, "a sequence"));
    std::vector<T> out;
    out.reserve(array->size());
    for (const auto& element : *array) {
      auto r = Codec<T>::read(element);
      if (!r) return std::unexpected(std::move(r.error()));
      out.push_back(std::move(*r));
    }
    return out;
  }
  static Written write(const std::vector<T>& v, std::string_view key, OutTable& out) {
    if constexpr (Described<T>) {
      // Records become an array of tables; an empty list stays on the key line.
      if (v.empty()) {
        out.value(key, "[]");
        return {};
      }
      auto& entries = out.array_of_tables(key);
      for (const auto& item : v) {
        entries.emplace_back();
        if (auto w = write_into(item, entries.back()); !w) return w;
      }
      return {};
    } else {
      std::string text = "[";
      for (std::size_t i = 0; i < v.size(); ++i) {
        OutTable scratch;
        if (auto w = Codec<T>::write(v[i], "v", scratch); !w) return w;
        if (i > 0) text += ", ";
        text += scratch.values.at(0).second;
      }
      text += "]";
      out.value(key, std::move(text));
      return {};
    }
  }
  static void paths(const std::vector<T>& v, std::string_view key, const PathVisit& visit)
    requires HoldsPaths<Codec<T>, T>
  {
    for (std::size_t i = 0; i < v.size(); ++i) Codec<T>::paths(v[i], std::string(key) + "[" + std::to_string(i) + "]", visit);
  }
  static void keys(std::string_view key, const PathVisit& visit)
    requires HoldsPaths<Codec<T>, T>
  {
    Codec<T>::keys(std::string(key) + "[]", visit);
  }
};

// A pair of numbers, written as a two-element inline array.
template <>
struct Codec<std::array<double, 2>> {
  static Read<std::array<double, 2>> read(const toml::node& n);
  static Written write(const std::array<double, 2>& v, std::string_view key, OutTable& out) {
    out.value(key, "[" + double_text(v[0]) + ", " + double_text(v[1]) + "]");
    return {};
  }
};

// A map of text to text, written as a sub-table with one key per entry, in key order.
template <>
struct Codec<std::map<std::string, std::string>> {
  static Read<std::map<std::string, std::string>> read(const toml::node& n);
  static Written write(const std::map<std::string, std::string>& v, std::string_view key, OutTable& out);
};

// ---- Field builders ---------------------------------------------------------------------

namespace detail {

template <class C, class M>
Read<void> read_member(const toml::node& n, void* member) {
  auto r = C::read(n);
  if (!r) return std::unexpected(std::move(r.error()));
  *static_cast<M*>(member) = std::move(*r);
  return {};
}

template <class C, class M>
Written write_member(const void* member, std::string_view key, OutTable& out) {
  return C::write(*static_cast<const M*>(member), key, out);
}

template <class C, class M>
void member_paths(const void* member, std::string_view key, const PathVisit& visit) {
  if (member == nullptr) C::keys(key, visit);
  else C::paths(*static_cast<const M*>(member), key, visit);
}

// One set of operations per codec and member type, however many keys use it.
template <class C, class M>
const Ops* ops_for() {
  if constexpr (HoldsPaths<C, M>) {
    static constexpr Ops ops{&read_member<C, M>, &write_member<C, M>, &member_paths<C, M>};
    return &ops;
  } else {
    static constexpr Ops ops{&read_member<C, M>, &write_member<C, M>};
    return &ops;
  }
}

template <class M>
void assign_integer(void* member, std::int64_t value) {
  *static_cast<M*>(member) = static_cast<M>(value);
}

}  // namespace detail

// A key read and written by the codec of its member type, or by codec C.
template <class C = void, class R, class M>
Field<R> field(std::string_view key, M R::*member) {
  using Chosen = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
  Field<R> f;
  f.key = key;
  f.offset = base::table::offset_of(member);
  f.ops = detail::ops_for<Chosen, M>();
  return f;
}

// An unsigned machine-size count: a u64 whose messages say "usize".
struct UsizeCodec {
  static Read<std::uint64_t> read(const toml::node& n) { return IntCodec<std::uint64_t>::read(n, "usize"); }
  static Written write(std::uint64_t v, std::string_view key, OutTable& out) {
    return IntCodec<std::uint64_t>::write(v, key, out);
  }
};

template <class R>
Field<R> usize_field(std::string_view key, std::uint64_t R::*member) {
  return field<UsizeCodec>(key, member);
}

// A key holding a command Pellum runs.
template <class R, class M>
Field<R> command_field(std::string_view key, M R::*member) {
  return field<CommandCodec<M>>(key, member);
}

// A key that is read into the record but never written back.
template <class R>
Field<R> read_only(Field<R> f) {
  f.write = Write::never;
  return f;
}

// A key whose value, when a present table lacks it, is `value` instead of the default.
// The members it serves are version markers, so integers only.
template <class R, class M, class V>
  requires std::is_integral_v<M>
Field<R> when_absent(Field<R> f, M R::*member, V value) {
  f.presence = Absent::set;
  f.absent_member = base::table::offset_of(member);
  f.absent_assign = &detail::assign_integer<M>;
  f.absent_value = static_cast<std::int64_t>(static_cast<M>(value));
  return f;
}

// ---- Record reading and writing ---------------------------------------------------------

namespace detail {

// The loops every record shares, over the record at `out` or `in`.
Read<void> read_fields(const toml::node& node, const Table& table, void* out);
Written write_fields(const Table& table, const void* in, OutTable& out);
Read<void> read_row(const toml::array& row, const Table& table, void* out);
// The path settings of the record at `in`, each key beneath `prefix` ("" at the top);
// with no record, every key that can hold one.
void visit_paths(const Table& table, const void* in, std::string_view prefix, const PathVisit& visit);

}  // namespace detail

template <Described R>
Read<void> read_into(const toml::node& node, R& out) {
  return detail::read_fields(node, R::toml_schema(), &out);
}

template <Described R>
Written write_into(const R& record, OutTable& out) {
  return detail::write_fields(R::toml_schema(), &record, out);
}

// ---- Records written as arrays ------------------------------------------------------

// A section or entry written as an array instead of a table: its elements fill the keys
// in record order, and keys past the last element keep their defaults unless they are
// required. Elements past the last key are not looked at.
template <Described R>
Read<R> read_by_position(const toml::array& row) {
  R out{};
  if (auto r = detail::read_row(row, R::toml_schema(), &out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

// A record is read from a table or, where it opts in with table_or_row, by position
// from an array; it is written as a table.
template <Described R>
struct Codec<R> {
  static Read<R> read(const toml::node& n) {
    if constexpr (table_or_row<R>) {
      if (const auto* row = n.as_array()) return read_by_position<R>(*row);
    }
    return read_record<R>(n);
  }
  static Written write(const R& v, std::string_view key, OutTable& out) { return write_into(v, out.table(key)); }
  static void paths(const R& v, std::string_view key, const PathVisit& visit) {
    detail::visit_paths(R::toml_schema(), &v, key, visit);
  }
  static void keys(std::string_view key, const PathVisit& visit) {
    detail::visit_paths(R::toml_schema(), nullptr, key, visit);
  }
};

}  // namespace orvane::config::schema

namespace orvane::config {

// toml++'s tree of a text the TOML editor's parser accepts. A text it refuses (nested too
// deeply, or not TOML) fails at the position the parser gives, like any syntax error.
std::expected<toml::table, schema::ReadError> parse_toml(std::string_view text);

}  // namespace orvane::config
