// The desktop's page bridge message reader over outside bytes (a page may post any
// text). Properties: it never crashes or recurses without bound; what it accepts is a
// JSON object the strict reader accepts, with its key, kind and name strings, bytes
// that are bytes, and a payload nested within the reader's limit; written back in the
// form the page script sends, an accepted message reads as the same message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/json/reader.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/desktop_dispatch/page_message.hpp"

namespace {

namespace dd = orvane::desktop_dispatch;

void check(bool ok) {
  if (!ok) std::abort();
}

// Levels of arrays and objects, the value itself counting as the first; iterative,
// since the property is about depth.
int depth(const nlohmann::json& value) {
  int deepest = 0;
  std::vector<std::pair<const nlohmann::json*, int>> stack = {{&value, 1}};
  while (!stack.empty()) {
    const auto [v, level] = stack.back();
    stack.pop_back();
    if (!v->is_structured()) continue;
    deepest = std::max(deepest, level);
    for (const auto& child : *v) stack.push_back({&child, level + 1});
  }
  return deepest;
}

const char* kind_name(dd::MessageKind kind) {
  switch (kind) {
    case dd::MessageKind::invoke: return "invoke";
    case dd::MessageKind::operation: return "operation";
    case dd::MessageKind::emit: return "emit";
  }
  std::abort();
}

std::string written(const dd::Message& m) {
  nlohmann::json j = {{"key", m.key}, {"kind", kind_name(m.kind)}, {"name", m.name}};
  if (const auto* bytes = std::get_if<dd::Bytes>(&m.payload))
    j["bytes"] = bytes->data;
  else
    j["payload"] = std::get<nlohmann::json>(m.payload);
  if (m.target) j["target"] = *m.target;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

bool same(const dd::Message& a, const dd::Message& b) {
  if (a.key != b.key || a.kind != b.kind || a.name != b.name || a.target != b.target) return false;
  if (a.payload.index() != b.payload.index()) return false;
  if (const auto* bytes = std::get_if<dd::Bytes>(&a.payload)) return bytes->data == std::get<dd::Bytes>(b.payload).data;
  return std::get<nlohmann::json>(a.payload) == std::get<nlohmann::json>(b.payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto message = dd::parse_message(text);
  const auto value = orvane::json::parse_value(text);
  if (!message) {
    check(!message.error().text().empty());
    return 0;
  }
  // Accepted: the strict reader accepts the text, an object within its depth limit.
  check(value.has_value() && value->is_object());
  check(depth(*value) <= orvane::json::Reader::depth_limit);
  check((*value)["key"] == message->key && (*value)["name"] == message->name);
  check((*value)["kind"] == kind_name(message->kind));
  if (const auto* bytes = std::get_if<dd::Bytes>(&message->payload)) {
    const auto& listed = (*value)["bytes"];
    check(listed.is_array() && listed.size() == bytes->data.size());
    for (std::size_t i = 0; i < bytes->data.size(); ++i) check(listed[i] == bytes->data[i]);
  } else {
    const auto& payload = std::get<nlohmann::json>(message->payload);
    check(value->contains("bytes") == false);
    check(payload == (value->contains("payload") ? (*value)["payload"] : nlohmann::json(nullptr)));
  }
  const auto target = value->find("target");
  check(target == value->end() || target->is_null() ? !message->target : *target == *message->target);
  // Written back as the page script writes it, the same message.
  std::string again;
  try {
    again = written(*message);
  } catch (const nlohmann::json::exception&) {
    std::abort();  // the reader accepts only UTF-8 text, so every string writes
  }
  const auto reread = dd::parse_message(again);
  check(reread.has_value() && same(*message, *reread));
  return 0;
}
