// ChaCha20-Poly1305 (RFC 8439) over one chunk, bound to its place: the nonce carries the
// chunk index and the associated data names the store, generation and index, so a
// chunk moved to another slot, generation or store fails authentication.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "sealed_audio/state.hpp"

namespace orvane::storage::sealed_audio {

inline constexpr std::string_view aad_context = "orvane-private-audio-v1";

struct ChunkBinding {
  const Key& key;
  const NoncePrefix& nonce_prefix;
  const ObjectId& object_id;
  std::uint64_t generation;
  std::uint64_t index;
};

using Block = std::span<unsigned char, chunk_block>;

// Encrypts the block's first 32,768 bytes in place and puts the tag in its last 16.
bool encrypt_chunk(const ChunkBinding& binding, Block block);

enum class Opened { ok, forged, failed };

// Checks the tag and decrypts the block's first 32,768 bytes in place. On any failure
// the block is wiped, so no unauthenticated plaintext survives.
Opened decrypt_chunk(const ChunkBinding& binding, Block block);

}  // namespace orvane::storage::sealed_audio
