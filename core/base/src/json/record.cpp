// The non-template parts of the record kit: the loops that read and write every record
// through its table, arrays and maps, texts of record failures, timestamps, paths,
// any-value reading and the writers' number and text forms.
#include "orvane/base/json/record.hpp"

#include "orvane/base/json/nlohmann.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>

namespace orvane::json {

namespace {

// The members of an object being read, for a key seen before: a repeated key keeps its
// first place and takes its last value, as the ordered object's own `[]` does. That one
// looks each key up linearly, so a wide object would cost the square of its width; the
// hashed index beside the members keeps the whole read linear.
class MemberIndex {
 public:
  explicit MemberIndex(Json& object) : members_(object.get_ref<Json::object_t&>()) {
    index_.reserve(members_.size());
    for (std::size_t i = 0; i < members_.size(); ++i) index_.emplace(members_[i].first, i);
  }

  void set(std::string key, Json value) {
    const auto [at, fresh] = index_.try_emplace(key, members_.size());
    if (fresh)
      members_.emplace_back(std::move(key), std::move(value));
    else
      members_[at->second].second = std::move(value);
  }

 private:
  Json::object_t::Container& members_;
  std::unordered_map<std::string, std::size_t> index_;
};

constexpr std::string_view timestamp_word = "an RFC 3339 formatted date and time string";

Read<base::timefmt::DateTime> read_timestamp(Reader& r) {
  auto text = read_string(r, timestamp_word);
  if (!text) return std::unexpected(std::move(text.error()));
  auto dt = base::timefmt::parse_rfc3339(*text);
  if (!dt) return std::unexpected(r.place(custom(dt.error().text())));
  return *dt;
}

template <class Container>
Read<Json> read_container(Reader& r, Container&& read_inside) {
  if (auto d = r.descend(); !d) return std::unexpected(std::move(d.error()));
  auto body = read_inside();
  r.ascend();
  return body;
}

Read<Json> read_array_value(Reader& r) {
  Json out = Json::array();
  for (bool first = true;;) {
    auto more = r.next_element(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return out;
    auto v = read_any(r);
    if (!v) return v;
    out.push_back(std::move(*v));
  }
}

Read<Json> read_object_value(Reader& r) {
  Json out = Json::object();
  MemberIndex members(out);
  for (bool first = true;;) {
    auto key = r.next_key(first);
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) return out;
    if (auto sep = r.colon(); !sep) return std::unexpected(std::move(sep.error()));
    auto v = read_any(r);
    if (!v) return v;
    members.set(std::move(**key), std::move(*v));
  }
}

}  // namespace

namespace detail {

namespace {

Read<void> read_object(Reader& r, const Table& table, void* out) {
  std::vector<bool> seen(table.fields.size());
  std::optional<MemberIndex> carried;
  for (bool first = true;;) {
    auto key = r.next_key(first);
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    const FieldSpec* f = table.find(**key);
    if (f == nullptr) {
      if (table.unknown == Unknown::refuse) return std::unexpected(unknown_field(**key, table.keys()));
      if (auto sep = r.colon(); !sep) return sep;
      if (table.unknown == Unknown::carry) {
        auto value = read_any(r);
        if (!value) return std::unexpected(std::move(value.error()));
        if (!carried) {
          Json& kept = *static_cast<Json*>(static_cast<void*>(static_cast<char*>(out) + table.carried));
          if (!kept.is_object()) kept = Json::object();
          carried.emplace(kept);
        }
        carried->set(std::move(**key), std::move(*value));
      } else if (auto skipped = r.skip(); !skipped) {
        return skipped;
      }
      continue;
    }
    const auto index = table.index_of(f);
    if (seen[index]) return std::unexpected(duplicate_field(f->key));
    if (auto sep = r.colon(); !sep) return sep;
    if (auto v = f->ops->read(r, f->member(out)); !v) return v;
    seen[index] = true;
  }
  // Only at the closing brace is a key known to be absent; the first in declaration
  // order is the one reported.
  for (std::size_t i = 0; i < table.fields.size(); ++i)
    if (!seen[i] && table.fields[i].presence == Presence::required)
      return std::unexpected(missing_field(table.fields[i].key));
  return {};
}

Read<void> read_array(Reader& r, const Table& table, void* out) {
  bool first = true;
  for (std::size_t i = 0; i < table.fields.size(); ++i) {
    const FieldSpec& f = table.fields[i];
    auto more = r.next_element(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) {
      if (f.presence == Presence::defaulted || f.presence == Presence::optional_defaulted) continue;
      return std::unexpected(invalid_length(i, length_text(table.name, table.fields.size())));
    }
    if (auto v = f.ops->read(r, f.member(out)); !v) return v;
  }
  // Text names the first byte too many (the closing bracket's check); a parsed value
  // names the whole array's length, as a value reader sees it.
  if (!r.parsed()) return {};
  std::size_t length = table.fields.size();
  for (;;) {
    auto more = r.next_element(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    if (auto skipped = r.skip(); !skipped) return skipped;
    ++length;
  }
  if (length == table.fields.size()) return {};
  return std::unexpected(invalid_length(length, "fewer elements in array"));
}

}  // namespace

Read<void> read_fields(Reader& r, const Table& table, void* out) {
  const auto c = r.peek();
  if (!c) return std::unexpected(r.peek_error("EOF while parsing a value"));
  if (*c != '{' && *c != '[') return std::unexpected(r.invalid_type_here(struct_text(table.name)));
  const bool object = *c == '{';
  if (auto d = r.descend(); !d) return std::unexpected(std::move(d.error()));
  Read<void> body = object ? read_object(r, table, out) : read_array(r, table, out);
  r.ascend();
  // The closing bracket is looked for even after a failure, and the failure is placed
  // after it, as serde_json places its record failures.
  auto end = object ? r.end_object() : r.end_array();
  if (!body) return std::unexpected(r.place(std::move(body.error())));
  if (!end) return std::unexpected(std::move(end.error()));
  return {};
}

void set_null(Json& out) { out = nullptr; }
void set_bool(Json& out, bool v) { out = v; }
void set_unsigned(Json& out, std::uint64_t v) { out = v; }
void set_signed(Json& out, std::int64_t v) { out = v; }
void set_string(Json& out, std::string_view v) { out = std::string(v); }
void set_array(Json& out) { out = Json::array(); }
void set_object(Json& out) { out = Json::object(); }
Json& append(Json& array) { return array.emplace_back(); }
Json& member(Json& object, const std::string& key) { return object[key]; }

Json& append_member(Json& object, const std::string& key) {
  auto& members = object.get_ref<Json::object_t&>();
  using Members = Json::object_t::Container;
  return static_cast<Members&>(members).emplace_back(key, nullptr).second;
}

namespace {

void write_fields(const Table& table, const void* in, Json& out) {
  for (const FieldSpec& f : table.fields) {
    if (f.write == Write::never) continue;
    const void* member = f.member(in);
    if (f.write == Write::unless_empty && f.ops->empty(member)) continue;
    f.ops->write(member, out[std::string(f.key)]);
  }
  if (table.unknown != Unknown::carry) return;
  const Json& carried = *static_cast<const Json*>(static_cast<const void*>(static_cast<const char*>(in) + table.carried));
  if (!carried.is_object()) return;
  // The carried keys are distinct among themselves: only the few written above can clash.
  const auto& members = out.get_ref<const Json::object_t&>();
  const std::size_t known = members.size();
  for (const auto& [key, value] : carried.items()) {
    const auto clash = std::find_if(members.begin(), members.begin() + static_cast<std::ptrdiff_t>(known),
                                    [&](const auto& m) { return m.first == key; });
    if (clash == members.begin() + static_cast<std::ptrdiff_t>(known)) detail::append_member(out, key) = value;
  }
}

}  // namespace

void write_object(const Table& table, const void* in, Json& out) {
  out = Json::object();
  write_fields(table, in, out);
}

Read<void> read_items(Reader& r, void* out, Read<void> (*item)(Reader&, void*)) {
  const auto c = r.peek();
  if (!c) return std::unexpected(r.peek_error("EOF while parsing a value"));
  if (*c != '[') return std::unexpected(r.invalid_type_here("a sequence"));
  if (auto d = r.descend(); !d) return std::unexpected(std::move(d.error()));
  Read<void> body;
  for (bool first = true;;) {
    auto more = r.next_element(first);
    if (!more || !*more) {
      if (!more) body = std::unexpected(std::move(more.error()));
      break;
    }
    if (auto v = item(r, out); !v) {
      body = std::move(v);
      break;
    }
  }
  r.ascend();
  auto end = r.end_array();
  if (!body) return std::unexpected(r.place(std::move(body.error())));
  if (!end) return std::unexpected(std::move(end.error()));
  return {};
}

Read<void> read_entries(Reader& r, void* out, Read<void> (*entry)(Reader&, std::string&, void*)) {
  const auto c = r.peek();
  if (!c) return std::unexpected(r.peek_error("EOF while parsing a value"));
  if (*c != '{') return std::unexpected(r.invalid_type_here("a map"));
  if (auto d = r.descend(); !d) return std::unexpected(std::move(d.error()));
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
    if (auto v = entry(r, **key, out); !v) {
      body = std::move(v);
      break;
    }
  }
  r.ascend();
  auto end = r.end_object();
  if (!body) return std::unexpected(r.place(std::move(body.error())));
  if (!end) return std::unexpected(std::move(end.error()));
  return {};
}

}  // namespace detail

std::string struct_text(std::string_view name) { return fmt::format("struct {}", name); }

std::string length_text(std::string_view name, std::size_t fields) {
  return fmt::format("struct {} with {} element{}", name, fields, fields == 1 ? "" : "s");
}

Read<std::filesystem::path> Codec<std::filesystem::path>::read(Reader& r) {
  auto text = read_string(r, "path string");
  if (!text) return std::unexpected(std::move(text.error()));
  return std::filesystem::path(std::move(*text));
}

Read<base::timefmt::DateTime> Codec<base::timefmt::DateTime>::read(Reader& r) {
  auto dt = read_timestamp(r);
  if (!dt) return dt;
  return base::timefmt::to_local(*dt);
}

Read<base::timefmt::DateTime> UtcTimeCodec::read(Reader& r) {
  auto dt = read_timestamp(r);
  if (!dt) return dt;
  return base::timefmt::to_utc(base::timefmt::to_time_point(*dt));
}

void UtcTimeCodec::write_into(const base::timefmt::DateTime& v, Json& out) {
  std::string text = base::timefmt::format_rfc3339(v);
  if (v.offset_seconds == 0) text.replace(text.size() - 6, 6, "Z");
  out = std::move(text);
}

Json UtcTimeCodec::write(const base::timefmt::DateTime& v) { return json::write<base::timefmt::DateTime, UtcTimeCodec>(v); }

Json Codec<bool>::write(bool v) { return v; }
Json Codec<std::string>::write(const std::string& v) { return v; }
Json Codec<std::filesystem::path>::write(const std::filesystem::path& v) { return v.native(); }
Json UsizeCodec::write(std::uint64_t v) { return v; }
void Codec<float>::write_into(float v, Json& out) { out = f32_json(v); }
Json Codec<float>::write(float v) { return f32_json(v); }
void Codec<double>::write_into(double v, Json& out) { out = f64_json(v); }
Json Codec<double>::write(double v) { return f64_json(v); }
Json Codec<base::timefmt::DateTime>::write(const base::timefmt::DateTime& v) { return base::timefmt::format_rfc3339(v); }
Read<Json> Codec<Json>::read(Reader& r) { return read_any(r); }
Json Codec<Json>::write(const Json& v) { return v; }

Read<Json> read_any(Reader& r) {
  const auto c = r.peek();
  if (!c) return std::unexpected(r.peek_error("EOF while parsing a value"));
  Read<Json> value;
  switch (*c) {
    case 'n':
    case 't':
    case 'f': {
      r.eat();
      if (auto rest = r.ident(*c == 'n' ? "ull" : *c == 't' ? "rue" : "alse"); !rest)
        return std::unexpected(std::move(rest.error()));
      return *c == 'n' ? Json(nullptr) : Json(*c == 't');
    }
    case '"': {
      r.eat();
      auto s = r.string();
      if (!s) return std::unexpected(std::move(s.error()));
      return Json(std::move(*s));
    }
    case '[': {
      value = read_container(r, [&] { return read_array_value(r); });
      auto end = r.end_array();
      if (value && !end) return std::unexpected(std::move(end.error()));
      break;
    }
    case '{': {
      value = read_container(r, [&] { return read_object_value(r); });
      auto end = r.end_object();
      if (value && !end) return std::unexpected(std::move(end.error()));
      break;
    }
    default: {
      if (*c != '-' && (*c < '0' || *c > '9')) return std::unexpected(r.peek_error("expected value"));
      auto n = r.number();
      if (!n) return std::unexpected(std::move(n.error()));
      if (n->kind == Number::Unsigned) return Json(n->u);
      if (n->kind == Number::Negative) return Json(n->i);
      return Json(n->f);
    }
  }
  if (!value) return std::unexpected(r.place(std::move(value.error())));
  return value;
}

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json f32_json(float v) {
  if (!std::isfinite(v)) return nullptr;
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  double widened = 0;
  std::from_chars(buf, end, widened);
  return widened;
}

Json f64_json(double v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}

std::string dump(const Json& j, bool pretty) {
  return j.dump(pretty ? 2 : -1, ' ', false, Json::error_handler_t::replace);
}

std::string parsed_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string parsed_text(const Json& value) { return dump(value); }

std::string sorted_text(const nlohmann::json& value) { return parsed_text(value); }

// Whatever order an ordered tree kept its keys in, a parsed value visits them sorted.
std::string sorted_text(const Json& value) { return parsed_text(nlohmann::json(value)); }

Read<nlohmann::json> parse_value(std::string_view text) {
  auto v = read<Json>(text);
  if (!v) return std::unexpected(std::move(v.error()));
  return nlohmann::json(std::move(*v));
}

void Codec<unsigned __int128>::write_into(unsigned __int128 v, Json& out) {
  if (v <= std::numeric_limits<std::uint64_t>::max()) out = static_cast<std::uint64_t>(v);
  else out = static_cast<double>(v);
}

Json Codec<unsigned __int128>::write(unsigned __int128 v) {
  Json out;
  write_into(v, out);
  return out;
}

}  // namespace orvane::json
