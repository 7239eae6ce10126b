// Table-driven reading and writing of the records in a note's front matter: the
// sibling of json/record.hpp and config/schema.hpp for YAML.
//
// Each record type describes its keys once, in write order, in a `Record<R>` table
// returned by `R::yaml_record()` (or by a specialisation of `RecordOf<R>`). The same
// table drives the reader (mapping expected, exact keys, duplicates refused, unknown
// keys skipped, refused or carried, first absent required key reported, defaults from
// the record's own member values) and the writer (keys in table order, each written
// always or unless empty; carried keys back in the place they stood).
//
//   const yaml::Record<NameCorrection>& NameCorrection::yaml_record() {
//     static const yaml::Record<NameCorrection> r{"NameCorrection", {
//         yaml::required("raw", &NameCorrection::raw),
//         yaml::required("corrected", &NameCorrection::corrected)}};
//     return r;
//   }
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/base/record_table.hpp"
#include "orvane/note/yaml.hpp"

namespace orvane::note::markdown::yaml {

// ---- Codecs: one per member type ---------------------------------------------------
// `read` takes a value node; `write` builds one.

template <class T>
struct Codec;

// A text as the writer lays it out: a literal block when it spans lines, single quotes
// when a plain scalar would read as something else, else plain (the emitter quotes
// what a plain scalar cannot hold).
Node text_node(std::string_view text);
// A ratio's plain form: shortest decimal that reads back to the same float, with a
// decimal point from 1e-6 to below 1e13, exponent form outside, .nan/.inf/-.inf.
std::string ratio_text(float v);

Read<std::string> read_text(const Node& n);
Read<std::uint64_t> read_u64(const Node& n);
Read<float> read_f32(const Node& n);
// The index of an enumeration's spelling: a scalar equal to one, or the tag form `!x`
// on an empty value.
Read<std::size_t> read_enum_index(const Node& n, std::span<const std::string_view> forms);

template <>
struct Codec<std::string> {
  static Read<std::string> read(const Node& n) { return read_text(n); }
  static Node write(const std::string& v) { return text_node(v); }
};

template <>
struct Codec<std::uint64_t> {
  static Read<std::uint64_t> read(const Node& n) { return read_u64(n); }
  static Node write(std::uint64_t v) { return Node::scalar(std::to_string(v)); }
};

template <>
struct Codec<float> {
  static Read<float> read(const Node& n) { return read_f32(n); }
  static Node write(float v) { return Node::scalar(ratio_text(v)); }
};

template <json::Enumerated E>
struct Codec<E> {
  static Read<E> read(const Node& n) {
    auto index = read_enum_index(n, json::EnumForms<E>::forms);
    if (!index) return std::unexpected(std::move(index.error()));
    return static_cast<E>(*index);
  }
  static Node write(E v) { return Node::scalar(std::string(json::enum_form(v))); }
};

// A null (empty value, ~, null, Null, NULL) is none.
template <class T>
struct Codec<std::optional<T>> {
  static Read<std::optional<T>> read(const Node& n) {
    if (is_null(n)) return std::nullopt;
    auto v = Codec<T>::read(n);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::optional<T>(std::move(*v));
  }
  static Node write(const std::optional<T>& v) { return v ? Codec<T>::write(*v) : Node::scalar("null"); }
};

// An empty value is the empty list; any other scalar (~ and null too) is refused.
template <class T>
struct Codec<std::vector<T>> {
  static Read<std::vector<T>> read(const Node& n) {
    if (n.is_plain() && n.tag.empty() && n.text.empty()) return std::vector<T>{};
    if (n.kind != Node::Kind::Sequence) return std::unexpected(invalid_type(n, "a sequence"));
    std::vector<T> out;
    out.reserve(n.children.size());
    for (const Node& item : n.children) {
      auto v = Codec<T>::read(item);
      if (!v) return std::unexpected(at(item, std::move(v.error())));
      out.push_back(std::move(*v));
    }
    return out;
  }
  static Node write(const std::vector<T>& v) {
    Node out = Node::sequence();
    for (const auto& item : v) {
      out.children.push_back(Codec<T>::write(item));
      out.height = std::max(out.height, out.children.back().height + 1);
    }
    return out;
  }
};

// A mapping of texts; a repeated key keeps its last value. An empty value is empty.
template <>
struct Codec<std::map<std::string, std::string>> {
  static Read<std::map<std::string, std::string>> read(const Node& n);
  static Node write(const std::map<std::string, std::string>& v);
};

// ---- Tables ---------------------------------------------------------------------------

// When a key is absent: required fails ("missing field"); defaulted keeps the member's
// default; optional gives none.
enum class Presence : std::uint8_t { required, defaulted, optional };
enum class Write : std::uint8_t { always, unless_empty };
// What becomes of a key the record does not know.
enum class Unknown : std::uint8_t { skip, refuse, carry };

// A member type's codec as plain functions over the member's address, shared by every
// record with a member of that type and codec.
struct Ops {
  Read<void> (*read)(const Node& n, void* value);
  Node (*write)(const void* value);
  bool (*empty)(const void* value);
};

using FieldSpec = base::table::Field<Ops, Presence, Write>;

template <class R>
struct Field : FieldSpec {};

// A key the record does not know, kept with its value and the place it stood: after
// `after` of the table's keys (0: before all of them).
struct CarriedKey {
  std::size_t after = 0;
  Node key;
  Node value;
  // Same place, same key, and values that write the same text.
  bool operator==(const CarriedKey& o) const;
};

struct Table : base::table::Table<FieldSpec> {
  Unknown unknown = Unknown::skip;
  std::ptrdiff_t carried = 0;  // the offset of the std::vector<CarriedKey> member, with Unknown::carry
};
// Nothing for the exit to destroy under a thread still reading the table.
static_assert(std::is_trivially_destructible_v<Table>);

template <class R>
struct Record : Table {
  // Failures name the record by `name`: "struct Name".
  Record(std::string_view name, std::initializer_list<Field<R>> fields, Unknown unknown = Unknown::skip,
         std::vector<CarriedKey> R::*carried = nullptr)
      : Table{{name, base::table::untyped<FieldSpec>(fields)}, unknown, carried ? base::table::offset_of(carried) : 0} {}
};

template <class R>
struct RecordOf {
  static const Record<R>& get()
    requires requires {
      { R::yaml_record() } -> std::same_as<const Record<R>&>;
    }
  {
    return R::yaml_record();
  }
};

template <class R>
concept Described = requires {
  { RecordOf<R>::get() } -> std::same_as<const Record<R>&>;
};

template <class T>
bool empty_value(const T& v) {
  if constexpr (requires { v.has_value(); }) return !v.has_value();
  else if constexpr (requires { v.empty(); }) return v.empty();
  else return false;
}

template <class C, class M>
using CodecFor = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;

namespace detail {

template <class C, class M>
Read<void> read_member(const Node& n, void* member) {
  auto v = C::read(n);
  if (!v) return std::unexpected(std::move(v.error()));
  *static_cast<M*>(member) = std::move(*v);
  return {};
}

template <class C, class M>
Node write_member(const void* member) {
  return C::write(*static_cast<const M*>(member));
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
Field<R> required(std::string_view key, M R::*member) {
  return make_field<CodecFor<C, M>>(key, Presence::required, member, Write::always);
}
template <class C = void, class R, class M>
Field<R> defaulted(std::string_view key, M R::*member, Write write = Write::always) {
  return make_field<CodecFor<C, M>>(key, Presence::defaulted, member, write);
}
// An optional member, written only when present.
template <class C = void, class R, class M>
Field<R> optional(std::string_view key, M R::*member) {
  return make_field<CodecFor<C, M>>(key, Presence::optional, member, Write::unless_empty);
}

// ---- Records ---------------------------------------------------------------------------

// The text of a mapping key; keys that are not scalars have none.
std::optional<std::string_view> key_text(const Node& key);

namespace detail {

// A mapping (or an empty value) read into the record at `out`.
Read<void> read_fields(const Node& n, const Table& table, void* out);
// The record at `in` as a mapping, carried keys back in their places.
Node write_fields(const Table& table, const void* in);

}  // namespace detail

template <Described R>
Read<R> read_record(const Node& n) {
  R out{};
  if (auto body = detail::read_fields(n, RecordOf<R>::get(), &out); !body)
    return std::unexpected(std::move(body.error()));
  return out;
}

template <Described R>
Node write_record(const R& value) {
  return detail::write_fields(RecordOf<R>::get(), &value);
}

template <Described R>
struct Codec<R> {
  static Read<R> read(const Node& n) { return read_record<R>(n); }
  static Node write(const R& v) { return write_record(v); }
};

}  // namespace orvane::note::markdown::yaml
