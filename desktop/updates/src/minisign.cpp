#include "minisign.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "orvane/base/text/encoding.hpp"
#include "orvane/base/text/lines.hpp"

namespace orvane::desktop_updates::minisign {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// A file's lines; blank lines at its end (an extra line feed) are no part of it.
std::vector<std::string_view> lines_of(std::string_view text) {
  auto out = base::text::split_lines(text);
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes.data()), N, out.begin());
}

// minisign shows a key id as its little-endian number in upper-case hexadecimal.
std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  std::string out;
  for (auto it = id.rbegin(); it != id.rend(); ++it) out += fmt::format("{:02X}", *it);
  return out;
}

bool ed25519_holds(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 64>& signature,
                   std::string_view message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!pkey || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::expected<std::string, std::string> blake2b512(std::string_view bytes) {
  std::string digest(64, '\0');
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(digest.data()), &size, EVP_blake2b512(),
                 nullptr) != 1 ||
      size != digest.size())
    return std::unexpected(std::string("the file's BLAKE2b-512 digest could not be computed"));
  return digest;
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.empty() || lines.size() > 2) return std::unexpected(std::string("a public key has one or two lines"));
  if (lines.size() == 2 && !lines[0].starts_with(untrusted_prefix))
    return std::unexpected(std::string("the public key's first line is not an untrusted comment"));
  const auto bytes = base::text::base64_decode(lines.back());
  if (!bytes) return std::unexpected(fmt::format("the public key line is not base64: {}", bytes.error().text()));
  if (bytes->size() != 42) return std::unexpected(fmt::format("the public key is {} bytes, not 42", bytes->size()));
  if (!bytes->starts_with("Ed")) return std::unexpected(std::string("the public key is not an Ed25519 key"));
  PublicKey key;
  copy_into(key.key_id, std::string_view(*bytes).substr(2, 8));
  copy_into(key.key, std::string_view(*bytes).substr(10, 32));
  return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 4) return std::unexpected(fmt::format("a signature has 4 lines, not {}", lines.size()));
  if (!lines[0].starts_with(untrusted_prefix))
    return std::unexpected(std::string("the signature's first line is not an untrusted comment"));
  if (!lines[2].starts_with(trusted_prefix))
    return std::unexpected(std::string("the signature's third line is not a trusted comment"));
  const auto bytes = base::text::base64_decode(lines[1]);
  if (!bytes) return std::unexpected(fmt::format("the signature line is not base64: {}", bytes.error().text()));
  if (bytes->size() != 74) return std::unexpected(fmt::format("the signature is {} bytes, not 74", bytes->size()));
  const auto global = base::text::base64_decode(lines[3]);
  if (!global) return std::unexpected(fmt::format("the global signature line is not base64: {}", global.error().text()));
  if (global->size() != 64)
    return std::unexpected(fmt::format("the global signature is {} bytes, not 64", global->size()));
  Signature out;
  const std::string_view algorithm = std::string_view(*bytes).substr(0, 2);
  if (algorithm == "ED")
    out.prehashed = true;
  else if (algorithm != "Ed")
    return std::unexpected(std::string("the signature is neither a prehashed nor a legacy Ed25519 signature"));
  copy_into(out.key_id, std::string_view(*bytes).substr(2, 8));
  copy_into(out.signature, std::string_view(*bytes).substr(10, 64));
  out.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  // A carriage return before the line feed belongs to the line break, so a comment that
  // ends in one more could not be written back and read as itself: the signature it
  // binds would then be checked against another comment.
  if (out.trusted_comment.ends_with('\r'))
    return std::unexpected(std::string("the trusted comment ends in a carriage return"));
  copy_into(out.global_signature, *global);
  return out;
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature, std::string_view bytes) {
  if (key.key_id != signature.key_id)
    return std::unexpected(fmt::format("the signature was made with key {}, not the updater key {}",
                                       key_id_text(signature.key_id), key_id_text(key.key_id)));
  std::string digest;
  if (signature.prehashed) {
    auto hashed = blake2b512(bytes);
    if (!hashed) return std::unexpected(hashed.error());
    digest = std::move(*hashed);
  }
  if (!ed25519_holds(key.key, signature.signature, signature.prehashed ? std::string_view(digest) : bytes))
    return std::unexpected(std::string("the signature does not match the file"));
  std::string bound(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  bound += signature.trusted_comment;
  if (!ed25519_holds(key.key, signature.global_signature, bound))
    return std::unexpected(std::string("the trusted comment's signature does not match"));
  return {};
}

}  // namespace orvane::desktop_updates::minisign
