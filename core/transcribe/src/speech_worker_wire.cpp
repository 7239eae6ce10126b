// MessagePack through nlohmann's to_msgpack / from_msgpack; every intermediate copy of
// a message's bytes is wiped before it is released.
#include "orvane/transcribe/speech_worker_wire.hpp"

#include <openssl/crypto.h>

#include <array>
#include <cstdint>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"

namespace orvane::transcribe::speech_worker_wire {

namespace {

constexpr std::array<std::string_view, 9> keys = {"command", "service_nonce", "sequence", "data",  "offset",
                                                  "ok",      "busy",          "terminal", "length"};

void wipe_binaries(nlohmann::json& j) {
  if (!j.is_object()) return;
  for (auto& [key, value] : j.items()) {
    if (!value.is_binary()) continue;
    auto& bytes = value.get_binary();
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
}

void wipe(std::vector<std::uint8_t>& bytes) {
  bytes.resize(bytes.capacity());
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

}  // namespace

std::string encode(const xpc_transport::Dictionary& message) {
  nlohmann::json j = nlohmann::json::object();
  for (std::string_view key : keys) {
    const xpc_transport::Value* value = message.find(key);
    if (value == nullptr) continue;
    auto& slot = j[std::string(key)];
    if (const auto* s = std::get_if<std::string>(value)) {
      slot = *s;
    } else if (const auto* n = std::get_if<std::uint64_t>(value)) {
      slot = *n;
    } else if (const auto* b = std::get_if<bool>(value)) {
      slot = *b;
    } else {
      const auto& data = std::get<xpc_transport::Data>(*value).bytes;
      slot = nlohmann::json::binary(std::vector<std::uint8_t>(data.begin(), data.end()));
    }
  }
  std::vector<std::uint8_t> packed = nlohmann::json::to_msgpack(j);
  wipe_binaries(j);
  std::string out(packed.begin(), packed.end());
  wipe(packed);
  return out;
}

std::optional<xpc_transport::Dictionary> decode(std::string_view bytes) {
  nlohmann::json j;
  try {
    j = nlohmann::json::from_msgpack(bytes.begin(), bytes.end(), true, false);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  if (!j.is_object()) return std::nullopt;
  xpc_transport::Dictionary message;
  for (auto& [key, value] : j.items()) {
    if (value.is_string()) {
      message.set(key, value.get<std::string>());
    } else if (value.is_number_unsigned()) {
      message.set(key, value.get<std::uint64_t>());
    } else if (value.is_boolean()) {
      message.set(key, value.get<bool>());
    } else if (value.is_binary()) {
      const auto& data = value.get_binary();
      message.set(key, xpc_transport::Data{std::string(data.begin(), data.end())});
    }
  }
  wipe_binaries(j);
  return message;
}

void wipe(std::string& bytes) {
  bytes.resize(bytes.capacity());
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

}  // namespace orvane::transcribe::speech_worker_wire
