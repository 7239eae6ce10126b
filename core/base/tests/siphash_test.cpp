#include "orvane/base/util/siphash.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace orvane::base::util {
namespace siphash_test {

// An independent SipHash-1-3, written from the algorithm, to catch a wrong key order,
// round count or output byte order in the OpenSSL parameters.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t out = 0;
  for (std::size_t i = 0; i < n; ++i) out |= std::uint64_t{p[i]} << (8 * i);
  return out;
}

std::uint64_t reference(const SipKey& key, std::string_view bytes) {
  const std::uint64_t k0 = load_le(key.data(), 8), k1 = load_le(key.data() + 8, 8);
  std::uint64_t v0 = k0 ^ 0x736f6d6570736575ull, v1 = k1 ^ 0x646f72616e646f6dull;
  std::uint64_t v2 = k0 ^ 0x6c7967656e657261ull, v3 = k1 ^ 0x7465646279746573ull;
  const auto round = [&] {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  };
  const auto compress = [&](std::uint64_t m) { v3 ^= m; round(); v0 ^= m; };
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t whole = bytes.size() & ~std::size_t{7};
  for (std::size_t at = 0; at < whole; at += 8) compress(load_le(data + at, 8));
  compress(load_le(data + whole, bytes.size() - whole) | (std::uint64_t{bytes.size() & 0xff} << 56));
  v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

TEST(SipHash, AgreesWithTheAlgorithmForEveryTailLength) {
  std::mt19937_64 random(7);
  for (std::size_t length = 0; length <= 40; ++length) {
    SipKey key{};
    for (auto& b : key) b = static_cast<unsigned char>(random());
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i) bytes += static_cast<char>(random());
    EXPECT_EQ(siphash13(key, bytes), reference(key, bytes)) << length;
  }
}

TEST(SipHash, ProcessKeyIsDrawnOnce) {
  const SipKey& first = process_sip_key();
  EXPECT_EQ(&process_sip_key(), &first);
  EXPECT_NE(first, SipKey{});
}

}  // namespace siphash_test
}  // namespace orvane::base::util
