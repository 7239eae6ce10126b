// FNV-1a, 64 bits: a short stable fingerprint of a text for file names and ids (not a
// security hash; it only has to stay the same across runs and versions).
#pragma once

#include <cstdint>
#include <string_view>

namespace orvane::base::text {

inline std::uint64_t fnv1a_64(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

}  // namespace orvane::base::text
