// The failure texts of argument reading, the lookup of one argument in the payload,
// and the serialization of answers.
#include "orvane/desktop_dispatch/command.hpp"

#include <fmt/core.h>

#include "orvane/base/json/user_error.hpp"

namespace orvane::desktop_dispatch {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

std::string not_managed(std::string_view key, std::string_view command) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command", key,
      command);
}

std::expected<const nlohmann::json*, DispatchError> argument_value(const Invoke& in, std::string_view key,
                                                                   bool optional) {
  if (in.keys_read != nullptr) in.keys_read->push_back(key);
  if (std::holds_alternative<Bytes>(in.payload))
    return dispatch_error(invalid_args(key, in.command, bytes_payload(in.command, key)));
  const nlohmann::json& payload = std::get<nlohmann::json>(in.payload);
  if (payload.is_object()) {
    const auto it = payload.find(key);
    if (it != payload.end()) {
      if (optional && it->is_null()) return nullptr;
      return &*it;
    }
  }
  if (optional) return nullptr;
  return dispatch_error(invalid_args(key, in.command, missing_key(in.command, key)));
}

namespace {

template <class J>
Answer serialized(const J& value, bool ok) {
  try {
    return Answer{ok, value.dump(-1, ' ', false, J::error_handler_t::strict)};
  } catch (const nlohmann::json::exception& e) {
    return failure_text(e.what());
  }
}

}  // namespace

Answer answer_tree(const nlohmann::json& value) { return serialized(value, true); }

Answer answer_record(const json::Json& value) { return serialized(value, true); }

Answer answer_error(std::string_view message) { return failure_text(message); }

Answer answer_error(const UserError& error) { return serialized(json::user_error_value(error), false); }

}  // namespace orvane::desktop_dispatch
