// Replacing a file atomically: the configuration file only if nobody changed it
// meanwhile, small state files unconditionally.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/io_error.hpp"

namespace orvane::config {

// Writes `text` to a unique 0600 sibling, syncs it, checks that the file still holds
// `expected` (nothing means: still absent), renames it into place and syncs the
// directory. A file changed meanwhile gives WouldBlock and is left as it is.
// `before_check` runs between the write and the check (a seam for tests).
std::expected<void, IoError> replace_file(const std::filesystem::path& path, std::string_view text,
                                          const std::optional<std::string>& expected,
                                          const std::function<void()>& before_check = {});

// Writes `text` to a unique 0600 sibling, syncs it, renames it over `path` and syncs the
// directory: readers see the old file or the new one, never a partial write. The
// directory must exist.
std::expected<void, IoError> write_atomically(const std::filesystem::path& path, std::string_view text);

}  // namespace orvane::config
