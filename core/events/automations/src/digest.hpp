// SHA-256 in lowercase hexadecimal, for the revision and the action-item ids.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "orvane/events_automations/secrets.hpp"

namespace orvane::events_automations {

inline std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &size, EVP_sha256(), nullptr) != 1) size = 0;
  return hex_lower(std::as_bytes(std::span(out.data(), size)));
}

}  // namespace orvane::events_automations
