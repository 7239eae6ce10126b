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
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/note/yaml.hpp"

namespace orvane::markdown::yaml {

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

template <class R>
struct Field {
  std::string_view key;
  Presence presence = Presence::required;
  std::function<Read<void>(const Node&, R&)> read;
  std::function<void(const R&, Node&)> write;
};

// A key the record does not know, kept with its value and the place it stood: after
// `after` of the table's keys (0: before all of them).
struct CarriedKey {
  std::size_t after = 0;
  Node key;
  Node value;
  // Same place, same key, and values that write the same text.
  bool operator==(const CarriedKey& o) const;
};

template <class R>
struct Record {
  std::string_view name;  // failures say "struct Name"
  std::vector<Field<R>> fields;
  Unknown unknown = Unknown::skip;
  std::vector<CarriedKey> R::*carried = nullptr;  // with Unknown::carry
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

template <class C, class R, class M>
Field<R> make_field(std::string_view key, Presence presence, M R::*member, Write write) {
  return Field<R>{key, presence,
                  [member](const Node& n, R& out) -> Read<void> {
                    auto v = C::read(n);
                    if (!v) return std::unexpected(std::move(v.error()));
                    out.*member = std::move(*v);
                    return {};
                  },
                  [member, key, write](const R& in, Node& out) {
                    if (write == Write::unless_empty && empty_value(in.*member)) return;
                    out.add(key, C::write(in.*member));
                  }};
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

template <Described R>
Read<R> read_record(const Node& n) {
  const Record<R>& record = RecordOf<R>::get();
  // Nothing after the key or the list dash is a mapping without keys.
  static const Node no_keys = Node::mapping();
  const bool empty = n.is_plain() && n.tag.empty() && n.text.empty();
  if (!empty && n.kind != Node::Kind::Mapping) return std::unexpected(invalid_type(n, json::struct_text(record.name)));
  const Node& map = empty ? no_keys : n;
  R out{};
  std::vector<bool> seen(record.fields.size());
  std::size_t last_known = 0;
  std::set<std::string_view> unknown_seen;
  for (std::size_t i = 0; i < map.entries(); ++i) {
    const Node& key = map.key_at(i);
    const auto name = key_text(key);
    const Field<R>* f = nullptr;
    if (name)
      for (const auto& candidate : record.fields)
        if (candidate.key == *name) f = &candidate;
    if (f == nullptr) {
      if (record.unknown == Unknown::refuse) {
        std::vector<std::string_view> keys;
        for (const auto& field : record.fields) keys.push_back(field.key);
        return std::unexpected(at(key, json::unknown_field(name.value_or("?"), keys)));
      }
      if (record.unknown == Unknown::carry) {
        // A carried key is written back, so a repeat of it is refused like a known one.
        if (name && !unknown_seen.insert(*name).second)
          return std::unexpected(at(key, json::duplicate_field(*name)));
        (out.*record.carried).push_back(CarriedKey{last_known, key, map.value_at(i)});
      }
      continue;
    }
    const auto index = static_cast<std::size_t>(f - record.fields.data());
    if (seen[index]) return std::unexpected(at(key, json::duplicate_field(f->key)));
    if (auto v = f->read(map.value_at(i), out); !v) return std::unexpected(at(map.value_at(i), std::move(v.error())));
    seen[index] = true;
    last_known = index + 1;
  }
  for (std::size_t i = 0; i < record.fields.size(); ++i)
    if (!seen[i] && record.fields[i].presence == Presence::required)
      return std::unexpected(at(n, json::missing_field(record.fields[i].key)));
  return out;
}

template <Described R>
Node write_record(const R& value) {
  const Record<R>& record = RecordOf<R>::get();
  Node out = Node::mapping();
  const std::vector<CarriedKey>* carried =
      record.unknown == Unknown::carry ? &(value.*record.carried) : nullptr;
  auto put_carried = [&](std::size_t after) {
    if (carried == nullptr) return;
    for (const auto& c : *carried) {
      if (c.after != after) continue;
      out.children.push_back(c.key);
      out.children.push_back(c.value);
      out.height = std::max(out.height, c.value.height + 1);
    }
  };
  put_carried(0);
  for (std::size_t i = 0; i < record.fields.size(); ++i) {
    record.fields[i].write(value, out);
    put_carried(i + 1);
  }
  return out;
}

template <Described R>
struct Codec<R> {
  static Read<R> read(const Node& n) { return read_record<R>(n); }
  static Node write(const R& v) { return write_record(v); }
};

}  // namespace orvane::markdown::yaml
