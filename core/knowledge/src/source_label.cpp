#include "orvane/knowledge/source_label.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <span>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/platform/user.hpp"

namespace orvane::knowledge {

namespace {

std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t out = 0;
  for (std::size_t i = 0; i < n; ++i) out |= std::uint64_t{p[i]} << (8 * i);
  return out;
}

// Drawn once; should the entropy source fail, a mix that still differs between runs.
const SipKey& process_key() {
  static const SipKey key = [] {
    SipKey k{};
    if (!platform::fill_random(std::as_writable_bytes(std::span(k)))) {
      std::random_device device;
      const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
      k[0] = (std::uint64_t{device()} << 32 | device()) ^ now;
      k[1] = (std::uint64_t{device()} << 32 | device()) ^ static_cast<std::uint64_t>(::getpid());
    }
    return k;
  }();
  return key;
}

}  // namespace

std::uint64_t siphash13(const SipKey& key, std::string_view bytes) {
  SipState s{key[0] ^ 0x736f6d6570736575ull, key[1] ^ 0x646f72616e646f6dull, key[0] ^ 0x6c7967656e657261ull,
             key[1] ^ 0x7465646279746573ull};
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t whole = bytes.size() & ~std::size_t{7};
  for (std::size_t at = 0; at < whole; at += 8) s.compress(load_le(data + at, 8));
  s.compress(load_le(data + whole, bytes.size() - whole) | (std::uint64_t{bytes.size() & 0xff} << 56));
  s.v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string privacy_safe_source_scope(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  std::string message(8, '\0');
  const std::uint64_t size = bytes.size();
  for (int i = 0; i < 8; ++i) message[i] = static_cast<char>((size >> (8 * i)) & 0xff);
  message += bytes;
  return fmt::format("src-{:016x}", siphash13(process_key(), message));
}

}  // namespace orvane::knowledge
