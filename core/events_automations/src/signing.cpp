// Webhook signatures and delivery ids, through libcrypto and the system's random source.
#include "orvane/events_automations/signing.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <span>

#include "orvane/events_automations/secrets.hpp"
#include "orvane/platform/user.hpp"

namespace orvane::events_automations {

std::array<std::byte, 32> hmac_sha256(std::string_view key, std::string_view message) {
  std::array<std::byte, 32> mac{};
  unsigned int size = 0;
  // An empty key still needs a valid pointer.
  static const unsigned char no_key = 0;
  const void* key_bytes = key.empty() ? static_cast<const void*>(&no_key) : key.data();
  HMAC(EVP_sha256(), key_bytes, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), reinterpret_cast<unsigned char*>(mac.data()), &size);
  return mac;
}

std::string signature(std::string_view secret, std::int64_t timestamp, std::string_view body) {
  std::string message = std::to_string(timestamp);
  message.push_back('.');
  message.append(body);
  return "sha256=" + hex_lower(hmac_sha256(secret, message));
}

std::expected<std::string, AutomationError> new_delivery_id() {
  std::array<std::byte, 12> bytes{};
  if (!platform::fill_random(bytes)) return automation_error("no randomness available");
  return "dlv_" + hex_lower(bytes);
}

}  // namespace orvane::events_automations
