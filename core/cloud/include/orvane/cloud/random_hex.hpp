// Random identifiers from the operating system's entropy source: sync device ids, sign-in
// state values.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>

#include "orvane/cloud/cloud_error.hpp"

namespace orvane::cloud {

// Fills the span from an entropy source; false when it cannot. The operating system's
// (`platform::fill_random`) unless a test hands in another.
using RandomSource = bool (*)(std::span<std::byte>);
RandomSource system_random();

// Fills `out`, asking the source for at most 256 bytes a call, as getentropy allows.
bool fill_random(std::span<std::byte> out, RandomSource source);

namespace cloud_sync {

// 16 random bytes as 32 lowercase hex digits, or `Local` "no randomness available".
std::expected<std::string, CloudError> random_hex(RandomSource source = system_random());

}  // namespace cloud_sync
}  // namespace orvane::cloud
