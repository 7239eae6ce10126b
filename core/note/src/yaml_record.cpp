// The non-template parts of the YAML record kit: the loops that read and write every
// record through its table, scalar readers, the text and ratio forms the writer
// chooses, and mappings of texts.
#include "orvane/note/yaml_record.hpp"

#include <fmt/core.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>

#include "orvane/base/util/never_destroyed.hpp"

namespace orvane::note::markdown::yaml {

Node text_node(std::string_view text) {
  if (text.find('\n') != std::string_view::npos) return Node::scalar(std::string(text), Style::Literal);
  if (reads_as_other(text)) return Node::scalar(std::string(text), Style::SingleQuoted);
  return Node::scalar(std::string(text));
}

std::string ratio_text(float v) {
  if (std::isnan(v)) return ".nan";
  if (std::isinf(v)) return v > 0 ? ".inf" : "-.inf";
  const std::string sign = std::signbit(v) ? "-" : "";
  v = std::fabs(v);
  if (v == 0) return sign + "0.0";
  // Shortest round-trip digits and their decimal exponent: d.ddd x 10^exp.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  const auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  const int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  if (v >= 1e-6f && v < 1e13f) {
    if (exp < 0) return sign + "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
    const auto whole = static_cast<std::size_t>(exp) + 1;
    if (digits.size() <= whole) return sign + digits + std::string(whole - digits.size(), '0') + ".0";
    return sign + digits.substr(0, whole) + "." + digits.substr(whole);
  }
  const std::string mantissa = digits.size() == 1 ? digits : digits.substr(0, 1) + "." + digits.substr(1);
  return fmt::format("{}{}e{}", sign, mantissa, exp);
}

namespace {

// The value of a plain integer scalar; false when it is out of range.
bool int_value(std::string_view s, bool& negative, std::uint64_t& magnitude) {
  negative = false;
  int base = 10;
  if (s.starts_with("0x")) base = 16, s.remove_prefix(2);
  else if (s.starts_with("0o")) base = 8, s.remove_prefix(2);
  else if (s.starts_with("0b")) base = 2, s.remove_prefix(2);
  else if (!s.empty() && (s[0] == '-' || s[0] == '+')) negative = s[0] == '-', s.remove_prefix(1);
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  return ec == std::errc{} && ptr == s.data() + s.size();
}

}  // namespace

Read<std::string> read_text(const Node& n) {
  if (!n.is_scalar()) return std::unexpected(invalid_type(n, "a string"));
  return n.text;
}

Read<std::uint64_t> read_u64(const Node& n) {
  if (!n.is_plain() || !plain_int(n.text)) return std::unexpected(invalid_type(n, "u64"));
  bool negative = false;
  std::uint64_t value = 0;
  if (!int_value(n.text, negative, value) || (negative && value != 0))
    return std::unexpected(at(n, json::invalid_value(fmt::format("integer `{}`", n.text), "u64")));
  return value;
}

Read<float> read_f32(const Node& n) {
  if (!n.is_plain()) return std::unexpected(invalid_type(n, "f32"));
  const std::string_view s = n.text;
  if (plain_int(s)) {
    bool negative = false;
    std::uint64_t value = 0;
    if (int_value(s, negative, value)) return negative ? -static_cast<float>(value) : static_cast<float>(value);
  }
  if (!plain_float(s)) return std::unexpected(invalid_type(n, "f32"));
  if (s.ends_with("nan") || s.ends_with("NaN") || s.ends_with("NAN")) return std::numeric_limits<float>::quiet_NaN();
  const bool negative = s.starts_with('-');
  std::string_view u = (negative || s.starts_with('+')) ? s.substr(1) : s;
  if (u.starts_with('.') && (u[1] == 'i' || u[1] == 'I'))
    return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  // from_chars wants a digit before the point.
  std::string digits = u.starts_with('.') ? "0" + std::string(u) : std::string(u);
  float value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) value = std::strtof(digits.c_str(), nullptr);
  return negative ? -value : value;
}

Read<std::size_t> read_enum_index(const Node& n, std::span<const std::string_view> forms) {
  auto find = [&](std::string_view s) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < forms.size(); ++i)
      if (forms[i] == s) return i;
    return std::nullopt;
  };
  if (!n.tag.empty() && n.tag.starts_with('!')) {
    const std::string_view spelling = std::string_view(n.tag).substr(1);
    auto i = find(spelling);
    if (!i) return std::unexpected(at(n, json::unknown_variant(spelling, forms)));
    if (!(n.is_plain() && plain_null(n.text))) return std::unexpected(invalid_type(n, "unit variant"));
    return *i;
  }
  if (!n.is_scalar()) return std::unexpected(invalid_type(n, "a string"));
  auto i = find(n.text);
  if (!i) return std::unexpected(at(n, json::unknown_variant(n.text, forms)));
  return *i;
}

bool CarriedKey::operator==(const CarriedKey& o) const {
  if (after != o.after || key.text != o.key.text) return false;
  const auto mine = emit(value);
  const auto theirs = emit(o.value);
  if (mine && theirs) return *mine == *theirs;
  return !mine && !theirs && mine.error().text() == theirs.error().text();
}

std::optional<std::string_view> key_text(const Node& key) {
  if (!key.is_scalar()) return std::nullopt;
  return std::string_view(key.text);
}

namespace detail {

Read<void> read_fields(const Node& n, const Table& table, void* out) {
  // Nothing after the key or the list dash is a mapping without keys. Never destroyed,
  // as the tables are not: a thread still at work while the program exits may read one.
  static const base::util::NeverDestroyed<Node> no_keys(Node::mapping());
  const bool empty = n.is_plain() && n.tag.empty() && n.text.empty();
  if (!empty && n.kind != Node::Kind::Mapping) return std::unexpected(invalid_type(n, json::struct_text(table.name)));
  const Node& map = empty ? *no_keys : n;
  std::vector<bool> seen(table.fields.size());
  std::size_t last_known = 0;
  std::set<std::string_view> unknown_seen;
  for (std::size_t i = 0; i < map.entries(); ++i) {
    const Node& key = map.key_at(i);
    const auto name = key_text(key);
    const FieldSpec* f = nullptr;
    if (name)
      for (const auto& candidate : table.fields)
        if (candidate.key == *name) f = &candidate;
    if (f == nullptr) {
      if (table.unknown == Unknown::refuse) return std::unexpected(at(key, json::unknown_field(name.value_or("?"), table.keys())));
      if (table.unknown == Unknown::carry) {
        // A carried key is written back, so a repeat of it is refused like a known one.
        if (name && !unknown_seen.insert(*name).second) return std::unexpected(at(key, json::duplicate_field(*name)));
        auto& carried = *static_cast<std::vector<CarriedKey>*>(static_cast<void*>(static_cast<char*>(out) + table.carried));
        carried.push_back(CarriedKey{last_known, key, map.value_at(i)});
      }
      continue;
    }
    const auto index = table.index_of(f);
    if (seen[index]) return std::unexpected(at(key, json::duplicate_field(f->key)));
    if (auto v = f->ops->read(map.value_at(i), f->member(out)); !v)
      return std::unexpected(at(map.value_at(i), std::move(v.error())));
    seen[index] = true;
    last_known = index + 1;
  }
  for (std::size_t i = 0; i < table.fields.size(); ++i)
    if (!seen[i] && table.fields[i].presence == Presence::required)
      return std::unexpected(at(n, json::missing_field(table.fields[i].key)));
  return {};
}

Node write_fields(const Table& table, const void* in) {
  Node out = Node::mapping();
  const std::vector<CarriedKey>* carried =
      table.unknown == Unknown::carry
          ? static_cast<const std::vector<CarriedKey>*>(static_cast<const void*>(static_cast<const char*>(in) + table.carried))
          : nullptr;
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
  for (std::size_t i = 0; i < table.fields.size(); ++i) {
    const FieldSpec& f = table.fields[i];
    const void* member = f.member(in);
    if (!(f.write == Write::unless_empty && f.ops->empty(member))) out.add(f.key, f.ops->write(member));
    put_carried(i + 1);
  }
  return out;
}

}  // namespace detail

Read<std::map<std::string, std::string>> Codec<std::map<std::string, std::string>>::read(const Node& n) {
  std::map<std::string, std::string> out;
  if (n.is_plain() && n.tag.empty() && n.text.empty()) return out;
  if (n.kind != Node::Kind::Mapping) return std::unexpected(invalid_type(n, "a map"));
  for (std::size_t i = 0; i < n.entries(); ++i) {
    auto key = read_text(n.key_at(i));
    if (!key) return std::unexpected(std::move(key.error()));
    auto value = read_text(n.value_at(i));
    if (!value) return std::unexpected(at(n.value_at(i), std::move(value.error())));
    out.insert_or_assign(std::move(*key), std::move(*value));
  }
  return out;
}

Node Codec<std::map<std::string, std::string>>::write(const std::map<std::string, std::string>& v) {
  Node out = Node::mapping();
  for (const auto& [key, value] : v) {
    out.children.push_back(text_node(key));
    out.children.push_back(text_node(value));
    out.height = 2;
  }
  return out;
}

}  // namespace orvane::note::markdown::yaml
