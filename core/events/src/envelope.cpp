#include "orvane/events/envelope.hpp"

#include "orvane/base/json/record.hpp"
#include "tag.hpp"

namespace orvane::events {

namespace {

using json::Read;
using json::Reader;

// The first pass: the envelope's own keys and `event_type`; the event's other members
// are checked for syntax and left for the second pass.
Read<void> read_members(Reader& r, EventEnvelope& out, detail::TagScan& tag, bool& has_timestamp) {
  bool has_v = false, has_seq = false;
  for (bool first = true;;) {
    auto key = r.next_key(first);
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) return {};
    const std::string& k = **key;
    bool* seen = k == "v" ? &has_v : k == "seq" ? &has_seq : k == "timestamp" ? &has_timestamp : nullptr;
    if (seen && *seen) return std::unexpected(json::duplicate_field(k));
    if (auto sep = r.colon(); !sep) return sep;
    if (k == "v") {
      auto v = json::Codec<std::uint32_t>::read(r);
      if (!v) return std::unexpected(std::move(v.error()));
      out.v = *v;
    } else if (k == "seq") {
      auto v = json::Codec<std::uint64_t>::read(r);
      if (!v) return std::unexpected(std::move(v.error()));
      out.seq = *v;
    } else if (k == "timestamp") {
      auto v = json::Codec<base::timefmt::DateTime>::read(r);
      if (!v) return std::unexpected(std::move(v.error()));
      out.timestamp = *v;
    } else if (k == "event_type") {
      if (auto v = detail::scan_tag(r, tag); !v) return v;
    } else if (auto v = r.skip(); !v) {
      return v;
    }
    if (seen) *seen = true;
  }
}

Read<EventEnvelope> read_envelope(Reader& r, std::string_view line) {
  const auto c = r.peek();
  if (!c) return std::unexpected(r.peek_error("EOF while parsing a value"));
  // The array shape of other records does not exist for a log line.
  if (*c != '{') return std::unexpected(r.invalid_type_here(json::struct_text("EventEnvelope")));
  if (auto d = r.descend(); !d) return std::unexpected(std::move(d.error()));
  EventEnvelope out;
  detail::TagScan tag;
  bool has_timestamp = false;
  auto body = read_members(r, out, tag, has_timestamp);
  r.ascend();
  auto end = r.end_object();
  if (!body) return std::unexpected(r.place(std::move(body.error())));
  if (!end) return std::unexpected(std::move(end.error()));
  if (!has_timestamp) return std::unexpected(r.place(json::missing_field("timestamp")));
  auto kind = detail::kind_from(tag);
  if (!kind) return std::unexpected(r.place(std::move(kind.error())));
  auto event = detail::read_members(*kind, line);
  if (!event) return std::unexpected(r.place(std::move(event.error())));
  out.event = std::move(*event);
  if (auto rest = r.end(); !rest) return std::unexpected(std::move(rest.error()));
  return out;
}

}  // namespace

json::Read<EventEnvelope> parse_event_line(std::string_view line) {
  Reader r(line);
  return read_envelope(r, line);
}

std::string event_line(const EventEnvelope& envelope) {
  json::Json out = json::Json::object();
  out["v"] = envelope.v;
  out["seq"] = envelope.seq;
  out["timestamp"] = base::timefmt::format_rfc3339_z(envelope.timestamp);
  const json::Json event = event_json(envelope.event);
  for (const auto& [key, value] : event.items()) out[key] = value;
  return json::dump(out);
}

}  // namespace orvane::events
