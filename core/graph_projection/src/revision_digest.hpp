// The revision digests of the projection's inputs: SHA-256 over a versioned ASCII tag,
// one zero byte, then fields, written as 64 lowercase hexadecimal digits.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace orvane::graph_projection::detail {

class RevisionDigest {
 public:
  explicit RevisionDigest(std::string_view tag) : ctx_(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr);
    bytes(tag);
    bytes(std::string_view("\0", 1));
  }
  void bytes(std::string_view data) { EVP_DigestUpdate(ctx_.get(), data.data(), data.size()); }
  void byte(std::uint8_t value) { EVP_DigestUpdate(ctx_.get(), &value, 1); }
  void length(std::uint64_t size) {
    unsigned char le[8];
    for (unsigned char& b : le) {
      b = static_cast<unsigned char>(size & 0xff);
      size >>= 8;
    }
    EVP_DigestUpdate(ctx_.get(), le, sizeof le);
  }
  // Its length, then its bytes.
  void field(std::string_view data) {
    length(data.size());
    bytes(data);
  }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &size);
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * size);
    for (unsigned int i = 0; i < size; ++i) {
      out += digits[digest[i] >> 4];
      out += digits[digest[i] & 0xf];
    }
    return out;
  }

 private:
  struct Free {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

}  // namespace orvane::graph_projection::detail
