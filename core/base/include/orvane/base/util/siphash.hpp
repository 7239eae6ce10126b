// SipHash-1-3 (one compression round, three finalization rounds), 64-bit output, over
// OpenSSL: short keyed digests for labels and record ids. Not a cryptographic MAC at
// these round counts; use it where a value must be stable and unlinkable, not secret.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace orvane::base::util {

using SipKey = std::array<unsigned char, 16>;

// The digest of `bytes` under `key`, as the 8 output bytes read little-endian (0 should
// OpenSSL lack the algorithm, which our builds never do).
std::uint64_t siphash13(const SipKey& key, std::string_view bytes);

// This process's key: 16 bytes from getrandom, drawn once on first use and kept for the
// life of the process, so digests agree within a run and differ between runs.
const SipKey& process_sip_key();

}  // namespace orvane::base::util
