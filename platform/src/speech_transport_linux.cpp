// Linux: no code signature to check. A build is never a "trusted distribution", so
// nothing that needs one is ever started.
#include "orvane/platform/speech_transport.hpp"

namespace {
std::int32_t validate(std::size_t cdhash_len) { return cdhash_len == 20 ? 13 : 22; }
}  // namespace

extern "C" {

std::int32_t orvane_current_process_is_trusted_distribution() { return 0; }

std::int32_t orvane_validate_apple_speech_authority_bundle(const char*, const char*, const std::uint8_t*,
                                                           std::size_t cdhash_len) {
  return validate(cdhash_len);
}

std::int32_t orvane_validate_graph_authority_bundle(const char*, const char*, const std::uint8_t*,
                                                    std::size_t cdhash_len) {
  return validate(cdhash_len);
}
}
