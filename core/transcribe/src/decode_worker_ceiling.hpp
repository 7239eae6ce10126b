// The decode worker's address-space ceiling: its own size at start plus 3 GiB, so a
// hostile file can exhaust only the worker's memory.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace orvane::transcribe::audio_decode_worker {

inline constexpr std::uint64_t ceiling_headroom = 3'221'225'472ull;

// The limit for a worker of `virtual_size` bytes (none: it could not be measured), or
// the failure text the worker exits 71 with.
inline std::expected<std::uint64_t, std::string> address_space_ceiling(std::optional<std::uint64_t> virtual_size) {
  if (!virtual_size) return std::unexpected(std::string("decode worker could not measure its address space"));
  if (*virtual_size > UINT64_MAX - ceiling_headroom)
    return std::unexpected(std::string("decode worker address-space ceiling overflowed"));
  return *virtual_size + ceiling_headroom;
}

}  // namespace orvane::transcribe::audio_decode_worker
