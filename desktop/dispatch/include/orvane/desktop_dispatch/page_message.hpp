// A page's message to the native side, as the bridge script sends it (JSON text), read
// with the strict JSON reader and its depth limit: the text comes from a page, so a
// message nested deeper than any of ours is refused before anything is built from it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/desktop_dispatch/message_error.hpp"
#include "orvane/desktop_dispatch/request.hpp"

namespace orvane::desktop_dispatch {

enum class MessageKind { invoke, operation, emit };

struct Message {
  std::string key;
  MessageKind kind = MessageKind::invoke;
  std::string name;
  Payload payload = nlohmann::json(nullptr);
  std::optional<std::string> target;
};

// The message in `text`; the error says what is wrong, never quoting the text.
std::expected<Message, MessageError> parse_message(std::string_view text);

}  // namespace orvane::desktop_dispatch
