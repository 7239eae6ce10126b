// A record's text for a keyring item, written strictly: the kit's dump replaces text
// that is not UTF-8, and a credential stored altered would no longer be the credential.
#pragma once

#include <optional>
#include <string>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/json/record.hpp"

namespace orvane::desktop_state {

template <class T>
std::optional<std::string> keyring_text(const T& record) {
  try {
    return json::write(record).dump(-1, ' ', false, json::Json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace orvane::desktop_state
