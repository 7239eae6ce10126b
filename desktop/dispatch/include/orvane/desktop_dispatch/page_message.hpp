// A page's message to the native side, as the bridge script sends it (JSON text), read
// with the strict JSON reader and its depth limit: the text comes from a page, so a
// message nested deeper than any of ours is refused before anything is built from it.
// It is read in two steps: the head (key, kind, name, target) with the payload only
// scanned, so the sender is checked before a payload of any width is built.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/json/reader.hpp"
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

// A message whose text was checked and whose payload is not built yet: the reader
// stands at the payload (or the bytes) in the text, which must outlive the head.
struct MessageHead {
  std::string key;
  MessageKind kind = MessageKind::invoke;
  std::string name;
  std::optional<std::string> target;
  std::optional<json::Reader> payload;
  bool bytes = false;
};

// The head of the message in `text`, every byte of it checked as JSON; then the whole
// message, its payload built. Errors say what is wrong, never quoting the text.
std::expected<MessageHead, MessageError> read_head(std::string_view text);
std::expected<Message, MessageError> read_body(MessageHead head);
std::expected<Message, MessageError> parse_message(std::string_view text);

// A text a page supplied, fit for a log line or a failure text: quoted, its controls
// (a line break among them) escaped, and cut to a short prefix.
std::string page_supplied(std::string_view text);

}  // namespace orvane::desktop_dispatch
