// Incremental SHA-256 over OpenSSL for the proofs of the bound file layer. Callers
// outside the layer use sha256_of and hash_file_prefix from policy_fs.hpp.
#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include "orvane/base/io_error.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::storage::policy_fs::detail {

class Sha256Hasher {
 public:
  static std::expected<Sha256Hasher, IoError> create();
  std::expected<void, IoError> update(std::string_view bytes);
  std::expected<Sha256, IoError> finish();

  struct Free {
    void operator()(void* ctx) const;
  };

 private:
  explicit Sha256Hasher(void* ctx) : ctx_(ctx) {}
  std::unique_ptr<void, Free> ctx_;
};

}  // namespace orvane::storage::policy_fs::detail
