// The dashboard server: one listener on 127.0.0.1. The calling thread accepts and
// reads every connection's request head side by side; a few workers parse and answer
// the complete ones (HTTP parsing and responses by cpp-httplib). Each connection has
// 2 seconds to send its request line and headers, at most 8 KiB of request line and
// 64 KiB of headers, and is closed after one answer; so a silent client costs one
// descriptor for 2 s, never the next client's answer. A pid file keeps a second dashboard
// from starting; the address it opened, token included, waits in the owner-only
// `dashboard.url` beside it for a second start to print.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "app/error.hpp"
#include "orvane/config/config.hpp"
#include "orvane/platform/opener.hpp"

namespace orvane::cli_app::dashboard {

inline constexpr std::chrono::seconds request_time_limit{2};
inline constexpr std::size_t request_line_limit = 8 * 1024;
inline constexpr std::size_t header_bytes_limit = 64 * 1024;

// Runs until the process is interrupted; returns only with an error, or at once when
// another dashboard holds the pid file (after printing its address).
CliResult<> serve(const config::Config& config, std::uint16_t port, bool open_browser, platform::Opener& opener);

}  // namespace orvane::cli_app::dashboard
