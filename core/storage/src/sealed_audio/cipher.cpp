#include "sealed_audio/cipher.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>

namespace orvane::storage::sealed_audio {

namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

void put_be64(unsigned char* out, std::uint64_t value) {
  for (int i = 7; i >= 0; --i, value >>= 8) out[i] = static_cast<unsigned char>(value);
}

std::array<unsigned char, 12> nonce_of(const ChunkBinding& b) {
  std::array<unsigned char, 12> nonce{};
  std::copy(b.nonce_prefix.begin(), b.nonce_prefix.end(), nonce.begin());
  put_be64(nonce.data() + 4, b.index);
  return nonce;
}

using Aad = std::array<unsigned char, aad_context.size() + 16 + 8 + 8>;

Aad aad_of(const ChunkBinding& b) {
  Aad aad{};
  auto at = std::copy(aad_context.begin(), aad_context.end(), aad.begin());
  at = std::copy(b.object_id.begin(), b.object_id.end(), at);
  put_be64(&*at, b.generation);
  put_be64(&*at + 8, b.index);
  return aad;
}

// A context keyed for this chunk with its associated data already absorbed.
CipherCtx start(const ChunkBinding& b, bool encrypt) {
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) return ctx;
  const auto nonce = nonce_of(b);
  const auto aad = aad_of(b);
  int len = 0;
  const bool ok = EVP_CipherInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr, encrypt) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, nonce.size(), nullptr) == 1 &&
                  EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, b.key.data(), nonce.data(), encrypt) == 1 &&
                  EVP_CipherUpdate(ctx.get(), nullptr, &len, aad.data(), aad.size()) == 1;
  if (!ok) ctx.reset();
  return ctx;
}

}  // namespace

bool encrypt_chunk(const ChunkBinding& binding, Block block) {
  CipherCtx ctx = start(binding, true);
  int len = 0;
  int tail = 0;
  return ctx && EVP_EncryptUpdate(ctx.get(), block.data(), &len, block.data(), chunk_plaintext) == 1 &&
         len == static_cast<int>(chunk_plaintext) && EVP_EncryptFinal_ex(ctx.get(), block.data() + len, &tail) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, tag_size, block.data() + chunk_plaintext) == 1;
}

Opened decrypt_chunk(const ChunkBinding& binding, Block block) {
  CipherCtx ctx = start(binding, false);
  int len = 0;
  int tail = 0;
  const bool ready = ctx && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, tag_size,
                                                block.data() + chunk_plaintext) == 1 &&
                     EVP_DecryptUpdate(ctx.get(), block.data(), &len, block.data(), chunk_plaintext) == 1 &&
                     len == static_cast<int>(chunk_plaintext);
  // OpenSSL decrypts as it authenticates; the tag verdict only comes at the end, so the
  // block is wiped whenever it is not good.
  const Opened result = !ready ? Opened::failed
                        : EVP_DecryptFinal_ex(ctx.get(), block.data() + len, &tail) == 1 ? Opened::ok
                                                                                          : Opened::forged;
  if (result != Opened::ok) OPENSSL_cleanse(block.data(), block.size());
  return result;
}

}  // namespace orvane::storage::sealed_audio
