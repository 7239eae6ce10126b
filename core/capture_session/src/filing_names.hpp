// What the filings of failed-captures share: the folder, its names and the test of a
// file worth filing (failed_captures.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "orvane/base/timefmt.hpp"

namespace orvane::capture_session::filing {

// A regular file, never through a final link; its size when asked.
bool regular_no_follow(const std::filesystem::path& path, std::uintmax_t* size = nullptr);

// "2025-03-04-091527" in local time.
std::string filing_stamp(base::timefmt::Clock::time_point now);

// A non-empty capture, and the folder it is filed into, made with its parents.
std::optional<std::filesystem::path> filing_folder(const std::filesystem::path& capture,
                                                   const std::filesystem::path& meetings_folder);

std::string voice_stem(const std::string& base);
std::string system_stem(const std::string& base);

// The first "{stamp}-capture" or "{stamp}-capture-N" (2..999) whose file, stems and
// record are all absent, and no filing stages under; the plain name again when none is.
std::string free_name(const std::filesystem::path& folder, const std::string& stamp, const std::string& extension);

// The hidden name a filing copies `filed` under before it names it.
std::filesystem::path staging_path(const std::filesystem::path& filed);

}  // namespace orvane::capture_session::filing
