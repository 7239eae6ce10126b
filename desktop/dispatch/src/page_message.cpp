// The page message reader: a pull pass over the top-level object reads the head and
// scans every other value without building it (within the depth limit, so what is
// accepted is what a full read accepts); the payload is built from where it stands
// only when asked, after the sender has been checked.
#include "orvane/desktop_dispatch/page_message.hpp"

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/json/record.hpp"

#include <vector>

namespace orvane::desktop_dispatch {

namespace {

using json::Read;
using json::Reader;

MessageError not_json(const Reader& r, json::ReadError e) { return MessageError::NotJson{r.place(std::move(e))}; }

// A value walked as a read walks it, through the same steps, so it is refused for its
// nesting and its text alike, and nothing is built from it but its keys for a moment.
Read<void> scan(Reader& r) {
  struct Open {
    bool array;
    bool first = true;
  };
  std::vector<Open> open;
  for (;;) {
    const auto c = r.peek();
    if (c && (*c == '[' || *c == '{')) {
      if (auto d = r.descend(); !d) return d;
      open.push_back({*c == '['});
    } else if (auto scalar = json::read_any(r); !scalar) {
      return std::unexpected(std::move(scalar.error()));  // a scalar is read whole: its range counts
    }
    // To the next value inside, closing what ends here.
    for (;;) {
      if (open.empty()) return {};
      Open& at = open.back();
      if (at.array) {
        auto more = r.next_element(at.first);
        if (!more) return std::unexpected(std::move(more.error()));
        if (*more) break;
        r.ascend();
        if (auto end = r.end_array(); !end) return end;
      } else {
        auto key = r.next_key(at.first);
        if (!key) return std::unexpected(std::move(key.error()));
        if (*key) {
          if (auto sep = r.colon(); !sep) return sep;
          break;
        }
        r.ascend();
        if (auto end = r.end_object(); !end) return end;
      }
      open.pop_back();
    }
  }
}

// A member's value as text when it is a string, none when it is anything else.
Read<std::optional<std::string>> text_member(Reader& r) {
  if (const auto c = r.peek(); c && *c == '"') {
    r.eat();
    auto s = r.string();
    if (!s) return std::unexpected(std::move(s.error()));
    return std::optional<std::string>(std::move(*s));
  }
  if (auto scanned = scan(r); !scanned) return std::unexpected(std::move(scanned.error()));
  return std::nullopt;
}

struct Members {
  std::optional<std::string> key, kind, name, target;
  bool target_not_label = false;
  std::optional<Reader> payload, bytes;
};

Read<void> read_member(Reader& r, const std::string& key, Members& m) {
  if (key == "key" || key == "kind" || key == "name") {
    auto text = text_member(r);
    if (!text) return std::unexpected(std::move(text.error()));
    (key == "key" ? m.key : key == "kind" ? m.kind : m.name) = std::move(*text);
    return {};
  }
  if (key == "target") {
    const auto c = r.peek();
    const bool null = c && *c == 'n';
    auto text = text_member(r);
    if (!text) return std::unexpected(std::move(text.error()));
    m.target = std::move(*text);
    m.target_not_label = !m.target && !null;
    return {};
  }
  // A repeated key keeps its last value, as a full read of the object does.
  if (key == "payload" || key == "bytes") {
    (void)r.peek();
    (key == "payload" ? m.payload : m.bytes) = r;
  }
  return scan(r);
}

std::expected<MessageKind, MessageError> kind_of(std::string kind) {
  if (kind == "invoke") return MessageKind::invoke;
  if (kind == "operation") return MessageKind::operation;
  if (kind == "emit") return MessageKind::emit;
  return std::unexpected(MessageError::UnknownKind{std::move(kind)});
}

std::expected<Bytes, MessageError> bytes_of(const nlohmann::json& list) {
  if (!list.is_array()) return std::unexpected(MessageError::BytesNotList{});
  Bytes bytes;
  bytes.data.reserve(list.size());
  for (const auto& b : list) {
    if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return std::unexpected(MessageError::ByteOutOfRange{});
    bytes.data.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
  }
  return bytes;
}

}  // namespace

std::expected<MessageHead, MessageError> read_head(std::string_view text) {
  Reader r(text);
  if (const auto c = r.peek(); !c || *c != '{') {
    // Not an object: whether it is JSON at all is told by the full reader.
    if (auto value = json::parse_value(text); !value) return std::unexpected(MessageError::NotJson{value.error()});
    return std::unexpected(MessageError::NotObject{});
  }
  Members m;
  if (auto d = r.descend(); !d) return std::unexpected(not_json(r, d.error()));
  for (bool first = true;;) {
    auto key = r.next_key(first);
    if (!key) return std::unexpected(not_json(r, key.error()));
    if (!*key) break;
    if (auto sep = r.colon(); !sep) return std::unexpected(not_json(r, sep.error()));
    if (auto v = read_member(r, **key, m); !v) return std::unexpected(not_json(r, v.error()));
  }
  r.ascend();
  if (auto end = r.end_object(); !end) return std::unexpected(not_json(r, end.error()));
  if (auto end = r.end(); !end) return std::unexpected(not_json(r, end.error()));

  if (!m.key || !m.kind || !m.name) return std::unexpected(MessageError::FieldsMissing{});
  auto kind = kind_of(std::move(*m.kind));
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (m.target_not_label) return std::unexpected(MessageError::TargetNotLabel{});
  MessageHead head{std::move(*m.key), *kind, std::move(*m.name), std::move(m.target), std::nullopt, m.bytes.has_value()};
  head.payload = m.bytes ? std::move(m.bytes) : std::move(m.payload);
  return head;
}

std::expected<Message, MessageError> read_body(MessageHead head) {
  Message m{std::move(head.key), head.kind, std::move(head.name), nlohmann::json(nullptr), std::move(head.target)};
  if (!head.payload) return m;
  auto value = json::read_any(*head.payload);
  if (!value) return std::unexpected(MessageError::NotJson{std::move(value.error())});
  if (!head.bytes) {
    m.payload = nlohmann::json(std::move(*value));
    return m;
  }
  auto bytes = bytes_of(nlohmann::json(std::move(*value)));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  m.payload = std::move(*bytes);
  return m;
}

std::expected<Message, MessageError> parse_message(std::string_view text) {
  auto head = read_head(text);
  if (!head) return std::unexpected(head.error());
  return read_body(std::move(*head));
}

std::string page_supplied(std::string_view text) {
  constexpr std::size_t shown = 80;
  if (text.size() <= shown) return json::quoted_literal(text);
  // Cut before a character, never inside one: the reader took only UTF-8.
  std::size_t cut = shown;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
  return json::quoted_literal(text.substr(0, cut)) + "…";
}

}  // namespace orvane::desktop_dispatch
