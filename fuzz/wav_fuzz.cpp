// The streaming WAV reader over outside bytes, as sealed audio feeds it (a known size,
// large reads) and as a pipe would (no size, a few bytes at a time): the header, then
// every sample of the data chunk.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>

#include "fuzz_home.hpp"
#include "orvane/transcribe/wav_reader.hpp"

namespace {

namespace wav = orvane::transcribe::wav;

void read_all(std::span<const std::uint8_t> bytes, std::size_t chunk, std::optional<std::uint64_t> total) {
  std::size_t at = 0;
  wav::Reader reader(
      [&](std::span<std::byte> out) -> std::expected<std::size_t, orvane::IoError> {
        const std::size_t n = std::min({out.size(), chunk, bytes.size() - at});
        std::memcpy(out.data(), bytes.data() + at, n);
        at += n;
        return n;
      },
      total);
  auto format = reader.open();
  if (!format) return;
  for (;;) {
    auto sample = reader.next();
    if (!sample || !*sample) return;
    // Integer samples are scaled into [-1, 1]; float samples are passed as stored.
    if (!format->is_float && !(std::fabs(**sample) <= 1.0f)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  read_all(bytes, bytes.size() + 1, bytes.size());
  read_all(bytes, 7, std::nullopt);
  return 0;
}
