// The page message reader: the strict reader builds the value (depth-limited, so
// neither the parse nor the copies after it recurse without bound), then the fields.
#include "orvane/desktop_dispatch/page_message.hpp"

#include "orvane/base/json/record.hpp"

namespace orvane::desktop_dispatch {

std::expected<Message, MessageError> parse_message(std::string_view text) {
  auto parsed = json::parse_value(text);
  if (!parsed) return std::unexpected(MessageError::NotJson{std::move(parsed.error())});
  nlohmann::json& json = *parsed;
  if (!json.is_object()) return std::unexpected(MessageError::NotObject{});
  Message m;
  const auto text_of = [&](const char* name) -> std::optional<std::string> {
    const auto at = json.find(name);
    if (at == json.end() || !at->is_string()) return std::nullopt;
    return at->get<std::string>();
  };
  auto key = text_of("key");
  auto kind = text_of("kind");
  auto name = text_of("name");
  if (!key || !kind || !name) return std::unexpected(MessageError::FieldsMissing{});
  m.key = std::move(*key);
  m.name = std::move(*name);
  if (*kind == "invoke")
    m.kind = MessageKind::invoke;
  else if (*kind == "operation")
    m.kind = MessageKind::operation;
  else if (*kind == "emit")
    m.kind = MessageKind::emit;
  else
    return std::unexpected(MessageError::UnknownKind{std::move(*kind)});
  if (const auto at = json.find("bytes"); at != json.end()) {
    if (!at->is_array()) return std::unexpected(MessageError::BytesNotList{});
    Bytes bytes;
    bytes.data.reserve(at->size());
    for (const auto& b : *at) {
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255)
        return std::unexpected(MessageError::ByteOutOfRange{});
      bytes.data.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
    m.payload = std::move(bytes);
  } else if (const auto at = json.find("payload"); at != json.end()) {
    m.payload = std::move(*at);
  }
  if (const auto at = json.find("target"); at != json.end() && !at->is_null()) {
    if (!at->is_string()) return std::unexpected(MessageError::TargetNotLabel{});
    m.target = at->get<std::string>();
  }
  return m;
}

}  // namespace orvane::desktop_dispatch
