// The skeleton shared by the three record kits (JSON records, YAML front matter, TOML
// settings): a record type's keys in a table, each key naming its member by byte
// offset and its value's codec by a struct of plain function pointers (`Ops`, one kind
// per format). A table is data, so one non-template loop per format reads and writes
// every record; a record type costs its table and a codec costs one set of functions
// per member type, instead of a copy of the reading and writing code per key.
#pragma once

#include <bit>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace orvane::base::table {

// The byte offset of a data member. Under the Itanium C++ ABI, which g++ and clang
// follow on Linux, a pointer to data member is represented as exactly that offset.
template <class R, class M>
std::ptrdiff_t offset_of(M R::*member) {
  static_assert(sizeof(member) == sizeof(std::ptrdiff_t), "a pointer to data member is an offset");
  return std::bit_cast<std::ptrdiff_t>(member);
}

// One key of a record. `Presence` and `Write` are the format's own words for what an
// absent key means and when the key is written.
template <class Ops, class Presence, class Write>
struct Field {
  std::string_view key;
  Presence presence{};
  Write write{};
  std::ptrdiff_t offset = 0;
  const Ops* ops = nullptr;

  void* member(void* record) const { return static_cast<char*>(record) + offset; }
  const void* member(const void* record) const { return static_cast<const char*>(record) + offset; }
};

// A record's keys in declaration order, under the record's name for failure texts.
// Every table is a static that a thread still writing a record may read while the
// program's exit destroys statics, so a table holds nothing to destroy.
template <class F>
struct Table {
  std::string_view name;
  std::span<const F> fields;

  // The first field with `key`, or none.
  const F* find(std::string_view key) const {
    for (const F& f : fields)
      if (f.key == key) return &f;
    return nullptr;
  }
  std::size_t index_of(const F* f) const { return static_cast<std::size_t>(f - fields.data()); }
  std::vector<std::string_view> keys() const {
    std::vector<std::string_view> out;
    out.reserve(fields.size());
    for (const F& f : fields) out.push_back(f.key);
    return out;
  }
};

// The fields of a typed table (a back-end's Field<R>, which adds nothing to F), as the
// untyped fields the loops read: kept for the program's life, once for each table.
template <class F, class Typed>
std::span<const F> untyped(std::initializer_list<Typed> fields) {
  // Never freed, and held by its first byte, as a leak checker looks for a live one.
  F* kept = std::allocator<F>().allocate(fields.size());
  std::uninitialized_copy(fields.begin(), fields.end(), kept);
  return {kept, fields.size()};
}

}  // namespace orvane::base::table
