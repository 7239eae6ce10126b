// The checks a path from the page goes through before a library command reads or
// writes the file it names: canonical, inside the user's home directory, a regular file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::desktop::commands {

struct HomeFile {
  std::filesystem::path path;  // canonical, absolute
  std::uint64_t size = 0;
};

// "Cannot resolve {}: {}", "Cannot determine home directory",
// "Access denied: {} is outside home directory", "Cannot stat {}: {}", "Not a file: {}".
std::expected<HomeFile, std::string> resolve_home_file(std::string_view path);

// Whether `path` lies at or below `folder`, compared component by component without
// resolving anything (a folder "al" does not hold "alice").
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& folder);

// A path for a message: its bytes as UTF-8, invalid sequences replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace orvane::desktop::commands
