// The non-template parts of the record kit: texts of record failures, timestamps,
// paths, any-value reading and the writers' number and text forms.
#include "orvane/base/json/record.hpp"

#include <fmt/core.h>

#include <charconv>
#include <cmath>

namespace orvane::json {

namespace {

constexpr std::string_view timestamp_word = "an RFC 3339 formatted date and time string";

Read<timefmt::DateTime> read_timestamp(Reader& r) {
  auto text = read_string(r, timestamp_word);
  if (!text) return std::unexpected(std::move(text.error()));
  auto dt = timefmt::parse_rfc3339(*text);
  if (!dt) return std::unexpected(r.place(custom(std::move(dt.error()))));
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
  for (bool first = true;;) {
    auto key = r.next_key(first);
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) return out;
    if (auto sep = r.colon(); !sep) return std::unexpected(std::move(sep.error()));
    auto v = read_any(r);
    if (!v) return v;
    out[std::move(**key)] = std::move(*v);  // a repeated key keeps its last value
  }
}

}  // namespace

std::string struct_text(std::string_view name) { return fmt::format("struct {}", name); }

std::string length_text(std::string_view name, std::size_t fields) {
  return fmt::format("struct {} with {} element{}", name, fields, fields == 1 ? "" : "s");
}

Read<std::filesystem::path> Codec<std::filesystem::path>::read(Reader& r) {
  auto text = read_string(r, "path string");
  if (!text) return std::unexpected(std::move(text.error()));
  return std::filesystem::path(std::move(*text));
}

Read<timefmt::DateTime> Codec<timefmt::DateTime>::read(Reader& r) {
  auto dt = read_timestamp(r);
  if (!dt) return dt;
  return timefmt::to_local(*dt);
}

Read<timefmt::DateTime> UtcTimeCodec::read(Reader& r) {
  auto dt = read_timestamp(r);
  if (!dt) return dt;
  return timefmt::to_utc(timefmt::to_time_point(*dt));
}

Json UtcTimeCodec::write(const timefmt::DateTime& v) {
  std::string text = timefmt::format_rfc3339(v);
  if (v.offset_seconds == 0) text.replace(text.size() - 6, 6, "Z");
  return text;
}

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

}  // namespace orvane::json
