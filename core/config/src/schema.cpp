#include "orvane/config/toml_schema.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "orvane/base/expand_home.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/config/toml_edit.hpp"

namespace orvane::config::schema {

namespace {

// Debug-style quoting of a found string: "a\"b\n".
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        else
          out += c;
    }
  }
  return out + "\"";
}

std::string found_float(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  return double_text(v);
}

// Whole numbers keep a ".0"; special values use TOML's words.
std::string finish_float(std::string text, bool negative_nan) {
  if (text == "nan" || text == "-nan") return negative_nan ? "-nan" : "nan";
  if (text.find_first_of(".eEni") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string describe(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string: return "string " + debug_quoted(node.as_string()->get());
    case toml::node_type::integer: return fmt::format("integer `{}`", node.as_integer()->get());
    case toml::node_type::floating_point:
      return fmt::format("floating point `{}`", found_float(node.as_floating_point()->get()));
    case toml::node_type::boolean: return fmt::format("boolean `{}`", node.as_boolean()->get());
    case toml::node_type::array: return "sequence";
    default: return "map";  // tables and date-times
  }
}

TextRegion region_of(const toml::source_region& source) {
  return {{source.begin.line, source.begin.column}, {source.end.line, source.end.column}};
}

ReadError error_at(const toml::node& node, std::string message) {
  return ReadError{std::move(message), {}, region_of(node.source())};
}

ReadError invalid_type(const toml::node& node, std::string_view expected) {
  return error_at(node, fmt::format("invalid type: {}, expected {}", describe(node), expected));
}

ReadError invalid_value(const toml::node& node, std::string_view expected) {
  return error_at(node, fmt::format("invalid value: {}, expected {}", describe(node), expected));
}

ReadError missing_field(const toml::node& table, std::string_view key) {
  return error_at(table, fmt::format("missing field `{}`", key));
}

Read<bool> read_bool(const toml::node& node) {
  if (const auto* b = node.as_boolean()) return b->get();
  return std::unexpected(invalid_type(node, "a boolean"));
}

Read<std::string> read_string(const toml::node& node) {
  if (const auto* s = node.as_string()) return s->get();
  return std::unexpected(invalid_type(node, "a string"));
}

Read<std::filesystem::path> read_path(const toml::node& node) {
  // "~/notes" means the home's notes folder wherever a program starts, not a folder named "~".
  if (const auto* s = node.as_string()) return base::expand_home(std::filesystem::path(s->get()));
  return std::unexpected(invalid_type(node, "path string"));
}

Read<std::uint64_t> read_unsigned(const toml::node& node, std::uint64_t max, std::string_view name) {
  const auto* i = node.as_integer();
  if (i == nullptr) return std::unexpected(invalid_type(node, name));
  std::int64_t v = i->get();
  if (v < 0 || static_cast<std::uint64_t>(v) > max) return std::unexpected(invalid_value(node, name));
  return static_cast<std::uint64_t>(v);
}

Read<std::int64_t> read_signed(const toml::node& node, std::int64_t min, std::int64_t max, std::string_view name) {
  const auto* i = node.as_integer();
  if (i == nullptr) return std::unexpected(invalid_type(node, name));
  std::int64_t v = i->get();
  if (v < min || v > max) return std::unexpected(invalid_value(node, name));
  return v;
}

Read<float> read_f32(const toml::node& node) {
  if (const auto* f = node.as_floating_point()) return static_cast<float>(f->get());
  if (const auto* i = node.as_integer()) return static_cast<float>(i->get());
  return std::unexpected(invalid_type(node, "f32"));
}

Read<double> read_f64(const toml::node& node) {
  if (const auto* f = node.as_floating_point()) return f->get();
  if (const auto* i = node.as_integer()) return static_cast<double>(i->get());
  return std::unexpected(invalid_type(node, "f64"));
}

std::vector<std::pair<std::string_view, const toml::node*>> in_document_order(const toml::table& table) {
  std::vector<std::pair<const toml::key*, const toml::node*>> entries;
  entries.reserve(table.size());
  for (const auto& [key, value] : table) entries.emplace_back(&key, &value);
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const auto& pa = a.first->source().begin;
    const auto& pb = b.first->source().begin;
    return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
  });
  std::vector<std::pair<std::string_view, const toml::node*>> out;
  out.reserve(entries.size());
  for (const auto& [key, value] : entries) out.emplace_back(key->str(), value);
  return out;
}

namespace {

std::string expected_forms(std::span<const std::string_view> forms) {
  if (forms.empty()) return "there are no variants";
  if (forms.size() == 1) return fmt::format("`{}`", forms[0]);
  if (forms.size() == 2) return fmt::format("`{}` or `{}`", forms[0], forms[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < forms.size(); ++i) out += fmt::format("{}`{}`", i ? ", " : "", forms[i]);
  return out;
}

Read<std::size_t> match_form(const toml::node& at, std::string_view text, std::span<const std::string_view> forms) {
  auto it = std::find(forms.begin(), forms.end(), text);
  if (it != forms.end()) return static_cast<std::size_t>(it - forms.begin());
  return std::unexpected(error_at(at, fmt::format("unknown variant `{}`, expected {}", text, expected_forms(forms))));
}

}  // namespace

Read<std::size_t> read_enum_index(const toml::node& node, std::span<const std::string_view> forms) {
  if (const auto* s = node.as_string()) return match_form(node, s->get(), forms);
  const auto* table = node.as_table();
  if (table == nullptr) return std::unexpected(error_at(node, "wanted string or table"));
  if (table->empty()) return std::unexpected(error_at(node, "wanted exactly 1 element, found 0 elements"));
  if (table->size() > 1) return std::unexpected(error_at(node, "wanted exactly 1 element, more than 1 element"));
  for (const auto& [key, value] : *table) {
    auto index = match_form(node, key.str(), forms);
    if (!index) return index;
    const auto* unit = value.as_table();
    if (unit == nullptr) return std::unexpected(invalid_type(value, "unit variant"));
    if (!unit->empty()) return std::unexpected(error_at(value, "expected empty table"));
    return index;
  }
  return std::unexpected(error_at(node, "wanted exactly 1 element, found 0 elements"));
}

std::string quote(std::string_view text) { return config::toml_edit::Value::string(text).to_string(); }

std::string key_text(std::string_view key) {
  bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
  return bare ? std::string(key) : quote(key);
}

std::string float_text(float value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return finish_float(std::string(buf, end), std::signbit(value));
}

std::string double_text(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return finish_float(std::string(buf, end), std::signbit(value));
}

OutTable& OutTable::table(std::string_view key) {
  children.push_back(Child{std::string(key), false, {}});
  children.back().tables.emplace_back();
  return children.back().tables.back();
}

std::vector<OutTable>& OutTable::array_of_tables(std::string_view key) {
  children.push_back(Child{std::string(key), true, {}});
  return children.back().tables;
}

namespace {

void render_values(std::string& out, const OutTable& table) {
  for (const auto& [key, value] : table.values) out += key_text(key) + " = " + value + "\n";
}

void render_children(std::string& out, const std::string& prefix, const OutTable& table) {
  for (const auto& child : table.children) {
    std::string path = prefix.empty() ? key_text(child.key) : prefix + "." + key_text(child.key);
    for (const auto& t : child.tables) {
      bool header = child.array || !t.values.empty() || t.children.empty();
      if (header) {
        if (!out.empty()) out += "\n";
        out += child.array ? "[[" + path + "]]\n" : "[" + path + "]\n";
      }
      render_values(out, t);
      render_children(out, path, t);
    }
  }
}

}  // namespace

std::string render(const OutTable& root) {
  std::string out;
  render_values(out, root);
  render_children(out, "", root);
  return out;
}

Written Codec<std::string>::write(const std::string& v, std::string_view key, OutTable& out) {
  if (!base::text::valid_utf8(v)) return std::unexpected(WriteError{"string contains invalid UTF-8 characters"});
  out.value(key, quote(v));
  return {};
}

Written Codec<std::filesystem::path>::write(const std::filesystem::path& v, std::string_view key, OutTable& out) {
  if (!base::text::valid_utf8(v.native())) return std::unexpected(WriteError{"path contains invalid UTF-8 characters"});
  out.value(key, quote(v.native()));
  return {};
}

Read<std::array<double, 2>> Codec<std::array<double, 2>>::read(const toml::node& n) {
  const auto* array = n.as_array();
  if (array == nullptr) return std::unexpected(invalid_type(n, "a tuple of size 2"));
  if (array->size() != 2)
    return std::unexpected(error_at(n, fmt::format("invalid length {}, expected a tuple of size 2", array->size())));
  std::array<double, 2> out{};
  for (std::size_t i = 0; i < 2; ++i) {
    auto v = read_f64(*array->get(i));
    if (!v) return std::unexpected(std::move(v.error()));
    out[i] = *v;
  }
  return out;
}

Read<std::map<std::string, std::string>> Codec<std::map<std::string, std::string>>::read(const toml::node& n) {
  const auto* table = n.as_table();
  if (table == nullptr) return std::unexpected(invalid_type(n, "a map"));
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : in_document_order(*table)) {
    auto s = read_string(*value);
    if (!s) {
      s.error().path.insert(s.error().path.begin(), std::string(key));
      return std::unexpected(std::move(s.error()));
    }
    out.insert_or_assign(std::string(key), std::move(*s));
  }
  return out;
}

Written Codec<std::map<std::string, std::string>>::write(const std::map<std::string, std::string>& v,
                                                         std::string_view key, OutTable& out) {
  OutTable& table = out.table(key);
  for (const auto& [k, value] : v) {
    if (auto w = Codec<std::string>::write(value, k, table); !w) return w;
  }
  return {};
}

namespace detail {

Read<void> read_fields(const toml::node& node, const Table& table, void* out) {
  const toml::table* t = node.as_table();
  if (t == nullptr) return std::unexpected(invalid_type(node, "struct " + std::string(table.name)));
  for (const auto& [key, value] : in_document_order(*t)) {
    const FieldSpec* f = table.find(key);
    if (f == nullptr) continue;
    if (auto r = f->ops->read(*value, f->member(out)); !r) {
      r.error().path.insert(r.error().path.begin(), std::string(key));
      return r;
    }
  }
  // Checked after the present keys, so a wrong value is reported before a missing key.
  for (std::string_view key : table.required_keys)
    if (!t->contains(key)) return std::unexpected(missing_field(node, key));
  for (const auto& f : table.fields)
    if (f.presence == Absent::set && !t->contains(f.key))
      f.absent_assign(static_cast<char*>(out) + f.absent_member, f.absent_value);
  return {};
}

Written write_fields(const Table& table, const void* in, OutTable& out) {
  for (const auto& f : table.fields) {
    if (f.write == Write::never) continue;
    if (auto w = f.ops->write(f.member(in), f.key, out); !w) return w;
  }
  return {};
}

void visit_paths(const Table& table, const void* in, std::string_view prefix, const PathVisit& visit) {
  for (const auto& f : table.fields) {
    if (f.ops->paths == nullptr) continue;
    const std::string key = prefix.empty() ? std::string(f.key) : std::string(prefix) + "." + std::string(f.key);
    f.ops->paths(in == nullptr ? nullptr : f.member(in), key, visit);
  }
}

Read<void> read_row(const toml::array& row, const Table& table, void* out) {
  for (std::size_t i = 0; i < table.fields.size(); ++i) {
    const FieldSpec& f = table.fields[i];
    if (i < row.size()) {
      if (auto r = f.ops->read(*row.get(i), f.member(out)); !r) {
        r.error().path.insert(r.error().path.begin(), std::string(f.key));
        return r;
      }
      continue;
    }
    if (std::find(table.required_keys.begin(), table.required_keys.end(), f.key) != table.required_keys.end()) {
      return std::unexpected(error_at(
          row, "invalid length " + std::to_string(row.size()) + ", expected struct " + std::string(table.name) +
                   " with " + std::to_string(table.fields.size()) + " elements"));
    }
    if (f.presence == Absent::set) f.absent_assign(static_cast<char*>(out) + f.absent_member, f.absent_value);
  }
  return {};
}

}  // namespace detail

std::string render_error(std::string_view text, const ReadError& error) {
  std::string path;
  for (const auto& key : error.path) path += (path.empty() ? "" : ".") + key;
  if (!error.where || error.where->begin.line == 0) {
    return path.empty() ? error.message : fmt::format("{}\nin `{}`", error.message, path);
  }
  const auto& begin = error.where->begin;
  const auto& end = error.where->end;
  // Find the offending line.
  std::size_t start = 0;
  for (std::uint32_t line = 1; line < begin.line && start < text.size(); ++line) {
    auto nl = text.find('\n', start);
    start = nl == std::string_view::npos ? text.size() : nl + 1;
  }
  auto stop = text.find('\n', start);
  std::string_view source = text.substr(start, stop == std::string_view::npos ? std::string_view::npos : stop - start);
  if (!source.empty() && source.back() == '\r') source.remove_suffix(1);

  std::size_t line_chars = base::text::count_chars(source);
  std::size_t carets = 1;
  if (end.line == begin.line && end.column > begin.column) {
    carets = end.column - begin.column;
  } else if (line_chars + 1 > begin.column) {
    carets = line_chars + 1 - begin.column;
  }
  std::string number = std::to_string(begin.line);
  std::string gutter(number.size() + 1, ' ');
  return fmt::format("TOML parse error at line {}, column {}\n{}|\n{} | {}\n{}|{}{}\n{}", begin.line, begin.column,
                     gutter, number, source, gutter, std::string(begin.column, ' '), std::string(carets, '^'),
                     error.message);
}

}  // namespace orvane::config::schema
