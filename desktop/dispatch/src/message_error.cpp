// The texts of a refused page message.
#include "orvane/desktop_dispatch/message_error.hpp"

#include <fmt/core.h>

#include "orvane/desktop_dispatch/page_message.hpp"

namespace orvane::desktop_dispatch {

std::string MessageError::text() const {
  if (const auto* e = std::get_if<NotJson>(&value)) return fmt::format("the message is not JSON: {}", e->error.text());
  if (std::holds_alternative<NotObject>(value)) return "the message is not a JSON object";
  if (std::holds_alternative<FieldsMissing>(value)) return "the message lacks its key, kind or name";
  if (const auto* e = std::get_if<UnknownKind>(&value)) return fmt::format("unknown message kind {}", page_supplied(e->kind));
  if (std::holds_alternative<BytesNotList>(value)) return "the bytes are not a list";
  if (std::holds_alternative<ByteOutOfRange>(value)) return "a byte is out of range";
  return "the target is not a window label";
}

}  // namespace orvane::desktop_dispatch
