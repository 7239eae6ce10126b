#include "orvane/storage/policy_fs/digest.hpp"

#include <openssl/evp.h>

namespace orvane::policy_fs::detail {

namespace {

std::unexpected<IoError> digest_failed() { return std::unexpected(IoError(IoErrorKind::Other, "SHA-256 failed")); }

EVP_MD_CTX* ctx_of(const std::unique_ptr<void, Sha256Hasher::Free>& p) { return static_cast<EVP_MD_CTX*>(p.get()); }

}  // namespace

void Sha256Hasher::Free::operator()(void* ctx) const { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx)); }

std::expected<Sha256Hasher, IoError> Sha256Hasher::create() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return std::unexpected(IoError(IoErrorKind::OutOfMemory, "out of memory"));
  Sha256Hasher hasher(ctx);
  if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) return digest_failed();
  return hasher;
}

std::expected<void, IoError> Sha256Hasher::update(std::string_view bytes) {
  if (EVP_DigestUpdate(ctx_of(ctx_), bytes.data(), bytes.size()) != 1) return digest_failed();
  return {};
}

std::expected<Sha256, IoError> Sha256Hasher::finish() {
  Sha256 out{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx_of(ctx_), out.data(), &size) != 1 || size != out.size()) return digest_failed();
  return out;
}

std::expected<Sha256, IoError> sha256_of(std::string_view bytes) {
  auto hasher = Sha256Hasher::create();
  if (!hasher) return std::unexpected(hasher.error());
  if (auto r = hasher->update(bytes); !r) return std::unexpected(r.error());
  return hasher->finish();
}

}  // namespace orvane::policy_fs::detail
