// How a receiver knows a delivery came from us: each attempt is signed with the
// webhook's secret over its timestamp and the exact body, and every delivery carries
// one random id its attempts share, so a receiver can drop repeats.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "orvane/events_automations/automation_error.hpp"

namespace orvane::events_automations {

// HMAC-SHA256 (RFC 2104) of `message` under `key`; both taken as raw bytes. When
// libcrypto fails, "the delivery could not be signed (libcrypto's HMAC failed)".
std::expected<std::array<std::byte, 32>, AutomationError> hmac_sha256(std::string_view key, std::string_view message);

// "sha256=" and the 64 lowercase hex digits of the MAC of "<timestamp>.<body>", the key
// being the secret's text as stored (prefix included); hmac_sha256's error otherwise.
std::expected<std::string, AutomationError> signature(std::string_view secret, std::int64_t timestamp,
                                                      std::string_view body);

// "dlv_" and 24 hex digits from 12 random bytes; "no randomness available".
std::expected<std::string, AutomationError> new_delivery_id();

}  // namespace orvane::events_automations
