// The demo's built-in recording, embedded whole at build time (its unit needs nothing
// but this header, so it builds before the libraries do).
#pragma once

#include <span>

namespace orvane::cli_app {

// 16 kHz mono 16-bit PCM with a LIST/INFO chunk.
std::span<const unsigned char> demo_wav();

}  // namespace orvane::cli_app
