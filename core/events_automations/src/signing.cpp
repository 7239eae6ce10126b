// Webhook signatures and delivery ids, through libcrypto and the system's random source.
#include "orvane/events_automations/signing.hpp"

#include <climits>
#include <span>

#include "orvane/events_automations/secrets.hpp"
#include "orvane/platform/user.hpp"
#include "signing_seam.hpp"

namespace orvane::events_automations {

namespace {
constexpr std::string_view cannot_sign = "the delivery could not be signed (libcrypto's HMAC failed)";
}  // namespace

std::expected<std::array<std::byte, 32>, AutomationError> hmac_sha256(std::string_view key, std::string_view message) {
  std::array<std::byte, 32> mac{};
  if (key.size() > INT_MAX) return automation_error(std::string(cannot_sign));
  unsigned int size = 0;
  // An empty key still needs a valid pointer.
  static const unsigned char no_key = 0;
  const void* key_bytes = key.empty() ? static_cast<const void*>(&no_key) : key.data();
  const unsigned char* made = signing_seam::mac_call()(
      EVP_sha256(), key_bytes, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
      message.size(), reinterpret_cast<unsigned char*>(mac.data()), &size);
  if (made == nullptr || size != mac.size()) return automation_error(std::string(cannot_sign));
  return mac;
}

std::expected<std::string, AutomationError> signature(std::string_view secret, std::int64_t timestamp,
                                                      std::string_view body) {
  std::string message = std::to_string(timestamp);
  message.push_back('.');
  message.append(body);
  auto mac = hmac_sha256(secret, message);
  if (!mac) return std::unexpected(std::move(mac.error()));
  return "sha256=" + hex_lower(*mac);
}

std::expected<std::string, AutomationError> new_delivery_id() {
  std::array<std::byte, 12> bytes{};
  if (!platform::fill_random(bytes)) return automation_error("no randomness available");
  return "dlv_" + hex_lower(bytes);
}

}  // namespace orvane::events_automations
