// Values by kind: booleans, strings, integers of each width and sign, floats, and the
// tags of enumerations. Each accepts only its own JSON form and otherwise names what
// it found and what it expected.
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/core.h>

#include "orvane/base/json/reader.hpp"

namespace orvane::json {

namespace {

// A number where one of `word`'s kind is due; anything else is an invalid type.
Read<Number> number_for(Reader& r, std::string_view word) {
  const auto c = r.peek();
  if (!c) return std::unexpected(r.peek_error(std::string(eof_value)));
  if (*c != '-' && (*c < '0' || *c > '9')) return std::unexpected(r.invalid_type_here(word));
  return r.number();
}

double as_double(const Number& n) {
  switch (n.kind) {
    case Number::Unsigned: return static_cast<double>(n.u);
    case Number::Negative: return static_cast<double>(n.i);
    case Number::Float: break;
  }
  return n.f;
}

// After the opening quote of a variant's name.
Read<std::size_t> variant_index(Reader& r, std::span<const std::string_view> forms) {
  auto name = r.string();
  if (!name) return std::unexpected(name.error());
  const auto it = std::find(forms.begin(), forms.end(), *name);
  if (it == forms.end()) return std::unexpected(r.place(unknown_variant(*name, forms)));
  return static_cast<std::size_t>(it - forms.begin());
}

// The entries of the object at the reader, counted on a copy so the reader stays put.
Read<std::size_t> count_entries(Reader probe) {
  if (auto d = probe.descend(); !d) return std::unexpected(d.error());
  std::size_t n = 0;
  for (bool first = true;; ++n) {
    auto key = probe.next_key(first);
    if (!key) return std::unexpected(key.error());
    if (!*key) return n;
    if (auto sep = probe.colon(); !sep) return std::unexpected(sep.error());
    if (auto skipped = probe.skip(); !skipped) return std::unexpected(skipped.error());
  }
}

}  // namespace

Read<bool> read_bool(Reader& r) {
  const auto c = r.peek();
  if (!c) return std::unexpected(r.peek_error(std::string(eof_value)));
  if (*c != 't' && *c != 'f') return std::unexpected(r.invalid_type_here("a boolean"));
  r.eat();
  if (auto rest = r.ident(*c == 't' ? "rue" : "alse"); !rest) return std::unexpected(rest.error());
  return *c == 't';
}

Read<std::string> read_string(Reader& r, std::string_view word) {
  const auto c = r.peek();
  if (!c) return std::unexpected(r.peek_error(std::string(eof_value)));
  if (*c != '"') return std::unexpected(r.invalid_type_here(word));
  r.eat();
  return r.string();
}

Read<std::uint64_t> read_unsigned(Reader& r, std::uint64_t max, std::string_view word) {
  auto n = number_for(r, word);
  if (!n) return std::unexpected(n.error());
  if (n->kind == Number::Float) return std::unexpected(r.place(invalid_type(found(*n), word)));
  if (n->kind == Number::Negative || n->u > max) return std::unexpected(r.place(invalid_value(found(*n), word)));
  return n->u;
}

Read<std::int64_t> read_signed(Reader& r, std::int64_t min, std::int64_t max, std::string_view word) {
  auto n = number_for(r, word);
  if (!n) return std::unexpected(n.error());
  if (n->kind == Number::Float) return std::unexpected(r.place(invalid_type(found(*n), word)));
  const bool in_range = n->kind == Number::Unsigned ? n->u <= static_cast<std::uint64_t>(max) : n->i >= min;
  if (!in_range) return std::unexpected(r.place(invalid_value(found(*n), word)));
  return n->kind == Number::Unsigned ? static_cast<std::int64_t>(n->u) : n->i;
}

Read<double> read_f64(Reader& r) {
  auto n = number_for(r, "f64");
  if (!n) return std::unexpected(n.error());
  return as_double(*n);
}

Read<float> read_f32(Reader& r) {
  auto n = number_for(r, "f32");
  if (!n) return std::unexpected(n.error());
  const double v = as_double(*n);
  // A finite number beyond the single-precision range would become infinity, which
  // no writer can put back: refuse it here instead.
  if (std::abs(v) > static_cast<double>(std::numeric_limits<float>::max()))
    return std::unexpected(r.place(invalid_value(found(*n), "f32")));
  return static_cast<float>(v);
}

Read<unsigned __int128> read_u128(Reader& r) {
  constexpr std::string_view word = "u128";
  const auto c = r.peek();
  if (!c) return std::unexpected(r.peek_error(std::string(eof_value)));
  if (*c != '-' && (*c < '0' || *c > '9')) return std::unexpected(r.invalid_type_here(word));
  auto text = r.number_text();
  if (!text) return std::unexpected(text.error());
  if (text->find_first_of(".eE") != std::string_view::npos) {
    Reader again(*text);
    auto n = again.number();
    if (!n) return std::unexpected(r.place(n.error()));
    return std::unexpected(r.place(invalid_type(found(*n), word)));
  }
  const bool negative = text->front() == '-';
  const std::string_view digits = text->substr(negative ? 1 : 0);
  constexpr auto max = ~static_cast<unsigned __int128>(0);
  unsigned __int128 v = 0;
  bool over = false;
  for (char d : digits) {
    const unsigned digit = static_cast<unsigned>(d - '0');
    if (v > (max - digit) / 10) over = true;
    v = v * 10 + digit;
  }
  // Below zero (but -0) or beyond 128 bits: out of range, never wrapped.
  if ((negative && digits != "0") || over)
    return std::unexpected(r.place(invalid_value(fmt::format("integer `{}`", *text), word)));
  return v;
}

Read<void> read_unit(Reader& r) {
  const auto c = r.peek();
  if (!c) return std::unexpected(r.peek_error(std::string(eof_value)));
  if (*c != 'n') return std::unexpected(r.invalid_type_here("unit"));
  r.eat();
  return r.ident("ull");
}

Read<Tag> read_tag(Reader& r, std::span<const std::string_view> forms) {
  const auto c = r.peek();
  if (!c) return std::unexpected(r.peek_error(std::string(eof_value)));
  if (*c == '"') {
    r.eat();
    auto index = variant_index(r, forms);
    if (!index) return std::unexpected(index.error());
    return Tag{*index, false};
  }
  if (r.parsed()) {
    // A parsed value is judged whole: its kind first, then the size of the object.
    if (*c != '{') return std::unexpected(r.invalid_type_here("string or map"));
    auto entries = count_entries(r);
    if (!entries) return std::unexpected(entries.error());
    if (*entries != 1) return std::unexpected(r.place(invalid_value("map", "map with a single key")));
  }
  // A number, null, a boolean or an array is no enumeration value in any form.
  if (*c != '{') return std::unexpected(r.peek_error("expected value"));
  if (auto d = r.descend(); !d) return std::unexpected(d.error());
  const auto key = r.peek();
  if (!key || *key != '"') return std::unexpected(r.invalid_type_here("variant identifier"));
  r.eat();
  auto index = variant_index(r, forms);
  if (!index) return std::unexpected(index.error());
  if (auto sep = r.colon(); !sep) return std::unexpected(sep.error());
  return Tag{*index, true};
}

Read<void> end_variant(Reader& r) {
  r.ascend();
  const auto c = r.peek();
  if (!c) return std::unexpected(r.error("EOF while parsing an object"));
  // A second key after the variant's content.
  if (*c != '}') return std::unexpected(r.error("expected value"));
  r.eat();
  return {};
}

Read<std::size_t> read_unit_enum(Reader& r, std::span<const std::string_view> forms) {
  auto tag = read_tag(r, forms);
  if (!tag) return std::unexpected(tag.error());
  if (tag->object) {
    if (auto unit = read_unit(r); !unit) return std::unexpected(unit.error());
    if (auto closed = end_variant(r); !closed) return std::unexpected(closed.error());
  }
  return tag->index;
}

}  // namespace orvane::json
