// The code-signing checks that guard the signed worker services (the speech worker, the
// graph worker). The channel to them is the shared transport of
// orvane/xpc_transport/transport.hpp; Linux has no such service and no code signing,
// so the checks answer "not trusted" and "not sealed".
#pragma once

#include <cstddef>
#include <cstdint>

// The code-signing checks, C-callable because every worker program links them.
extern "C" {
// 1 trusted distribution, 0 signed by someone else (always, here), -1 unknown.
std::int32_t orvane_current_process_is_trusted_distribution();
// 0 sealed; 22 when cdhash_len is not 20; 13 otherwise (always, here).
std::int32_t orvane_validate_apple_speech_authority_bundle(const char* bundle_path, const char* executable_path,
                                                           const std::uint8_t* cdhash, std::size_t cdhash_len);
std::int32_t orvane_validate_graph_authority_bundle(const char* bundle_path, const char* executable_path,
                                                    const std::uint8_t* cdhash, std::size_t cdhash_len);
}
