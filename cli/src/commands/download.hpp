// Fetching one model file for `setup`: streamed into a `.partial` side file (owner-only),
// never longer than declared, checked against its known digest, and only then moved
// under its final name, so the final name never holds a partial or wrong download.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "app/error.hpp"

namespace orvane::cli {

struct DownloadLimits {
  std::chrono::seconds connect{30};
  std::chrono::seconds response_head{60};
  // A transfer slower than this many bytes per second for `stall` seconds ends.
  long low_speed_bytes = 1024;
  std::chrono::seconds stall{60};
};

// Without a usable content-length the limit is 8 GiB.
inline constexpr std::uint64_t download_cap = 8ull << 30;

// `content-length` as a byte count: visible ASCII or tabs, decimal, one leading "+"
// allowed; anything else (a lone sign, other characters, overflow) is no declaration.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// `ggml-small.bin` becomes `ggml-small.partial`.
std::filesystem::path partial_path(const std::filesystem::path& destination);

// `sha1` (lower-case hex), when given, must match the whole body before the rename; a
// mismatch removes the side file and fails.
CliResult<> download_model_file(const std::string& url, const std::filesystem::path& destination,
                                const std::optional<std::string>& sha1 = std::nullopt,
                                const DownloadLimits& limits = {});

// Lower-case hex SHA-1 of a file's bytes.
CliResult<std::string> file_sha1(const std::filesystem::path& path);

}  // namespace orvane::cli
