#include "orvane/cloud/random_hex.hpp"

#include <algorithm>

#include "orvane/base/text/encoding.hpp"
#include "orvane/platform/user.hpp"

namespace orvane::cloud {
namespace {

constexpr std::size_t max_random_call = 256;
constexpr std::size_t hex_id_bytes = 16;

}  // namespace

RandomSource system_random() { return &platform::fill_random; }

bool fill_random(std::span<std::byte> out, RandomSource source) {
  for (std::size_t at = 0; at < out.size(); at += max_random_call) {
    if (!source(out.subspan(at, std::min(max_random_call, out.size() - at)))) return false;
  }
  return true;
}

std::expected<std::string, cloud_sync::CloudError> cloud_sync::random_hex(RandomSource source) {
  std::string bytes(hex_id_bytes, '\0');
  if (!fill_random(std::as_writable_bytes(std::span(bytes.data(), bytes.size())), source))
    return std::unexpected(CloudError::Local{"no randomness available"});
  return base::text::lower_hex(bytes);
}

}  // namespace orvane::cloud
