// A minisign verifier over OpenSSL: public keys and signature files as minisign writes
// them, Ed25519 signatures of the file itself (legacy "Ed") or of its BLAKE2b-512
// digest (prehashed "ED"), and the global signature that binds the trusted comment.
// Verifying only; nothing here signs.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace orvane::desktop_updates::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// A public-key file ("untrusted comment: ..." then the key line) or its key line alone.
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);

// A signature file: the untrusted comment, the signature line, "trusted comment: ..."
// and the global signature line. A trusted comment that ends in a carriage return (one
// more than a CR LF line break holds) is refused: no signature file can keep it.
std::expected<Signature, std::string> parse_signature(std::string_view text);

// The key ids must match, the signature must hold for `bytes` and the global signature
// for the signature and its trusted comment.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature, std::string_view bytes);

}  // namespace orvane::desktop_updates::minisign
