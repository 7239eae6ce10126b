// SHA-256 in lowercase hexadecimal, for the revision and the action-item ids.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "orvane/events_automations/secrets.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::events_automations {

// Empty only when libcrypto cannot digest at all, as before.
inline std::string sha256_hex(std::string_view bytes) {
  const auto digest = storage::policy_fs::sha256_of(bytes);
  return digest ? hex_lower(std::as_bytes(std::span(*digest))) : std::string();
}

}  // namespace orvane::events_automations
