// SHA-256 for the bound file layer: the incremental hasher its proofs use, the digest
// of bytes in memory and of a file's first bytes.
#include "policy_fs/digest.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <string>

namespace orvane::storage::policy_fs::detail {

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

}  // namespace orvane::storage::policy_fs::detail

namespace orvane::storage::policy_fs {

namespace {

constexpr std::size_t prefix_chunk = 8u << 10;

}  // namespace

// A scan hashes every note of the library: the algorithm is fetched once for the
// process and each thread keeps its context, where a fresh context would look the
// algorithm up again behind a lock every time.
std::expected<Sha256, IoError> sha256_of(std::string_view bytes) {
  static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  thread_local std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (algorithm == nullptr || !context) {
    auto hasher = detail::Sha256Hasher::create();
    if (!hasher) return std::unexpected(hasher.error());
    if (auto r = hasher->update(bytes); !r) return std::unexpected(r.error());
    return hasher->finish();
  }
  Sha256 out{};
  unsigned int size = 0;
  if (EVP_DigestInit_ex(context.get(), algorithm, nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(context.get(), out.data(), &size) != 1 || size != out.size())
    return std::unexpected(IoError(IoErrorKind::Other, "SHA-256 failed"));
  return out;
}

std::expected<std::pair<std::uint64_t, Sha256>, IoError> hash_file_prefix(int handle, std::uint64_t limit) {
  auto hasher = detail::Sha256Hasher::create();
  if (!hasher) return std::unexpected(hasher.error());
  std::string buf(prefix_chunk, '\0');
  std::uint64_t length = 0;
  while (length < limit) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), limit - length));
    auto n = read_at(handle, buf.data(), want, length);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    length += *n;
    if (auto r = hasher->update({buf.data(), *n}); !r) return std::unexpected(r.error());
  }
  auto digest = hasher->finish();
  if (!digest) return std::unexpected(digest.error());
  return std::pair{length, *digest};
}

}  // namespace orvane::storage::policy_fs
