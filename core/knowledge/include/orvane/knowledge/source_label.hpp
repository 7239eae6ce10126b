// How knowledge code names a note in messages and logs without revealing its path:
// "src-" and 16 hex digits of a keyed hash whose key is drawn once per process, so a
// label is stable within a run and cannot be linked to the path across runs.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::knowledge {

using SipKey = std::array<std::uint64_t, 2>;

// SipHash-1-3 (one compression round, three finalization rounds), 64-bit output.
std::uint64_t siphash13(const SipKey& key, std::string_view bytes);

// The label of `path`: SipHash-1-3 of its byte count (8 bytes, little-endian) and bytes.
std::string privacy_safe_source_scope(const std::filesystem::path& path);

}  // namespace orvane::knowledge
