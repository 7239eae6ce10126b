#include "orvane/base/util/siphash.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <memory>
#include <random>

namespace orvane::base::util {

std::uint64_t siphash13(const SipKey& key, std::string_view bytes) {
  std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "SIPHASH", nullptr), EVP_MAC_free);
  if (!mac) return 0;
  std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(EVP_MAC_CTX_new(mac.get()), EVP_MAC_CTX_free);
  if (!ctx) return 0;
  std::size_t size = 8;
  unsigned int c_rounds = 1;
  unsigned int d_rounds = 3;
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
      OSSL_PARAM_construct_end(),
  };
  unsigned char out[8] = {};
  std::size_t written = 0;
  if (EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1 ||
      EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1 ||
      EVP_MAC_final(ctx.get(), out, &written, sizeof out) != 1 || written != sizeof out)
    return 0;
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | out[i];
  return v;
}

const SipKey& process_sip_key() {
  // Static initialisation is the one-time guard; afterwards the key is only read.
  static const SipKey key = [] {
    SipKey k{};
    std::size_t filled = 0;
    while (filled < k.size()) {
      const ssize_t got = ::getrandom(k.data() + filled, k.size() - filled, 0);
      if (got > 0) filled += static_cast<std::size_t>(got);
      else if (got < 0 && errno != EINTR) break;
    }
    if (filled < k.size()) {
      // No entropy call: a mix that still differs between runs.
      std::random_device device;
      const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
      for (std::size_t i = 0; i < k.size(); ++i)
        k[i] = static_cast<unsigned char>(device() ^ (now >> (8 * (i % 8))) ^ static_cast<unsigned>(::getpid()));
    }
    return k;
  }();
  return key;
}

}  // namespace orvane::base::util
