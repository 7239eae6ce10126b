// Replacing the configuration file atomically, only if nobody changed it meanwhile.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/io_error.hpp"

namespace orvane::config {

// Writes `text` to a unique 0600 sibling, syncs it, checks that the file still holds
// `expected` (nothing means: still absent), renames it into place and syncs the
// directory. A file changed meanwhile gives WouldBlock and is left as it is.
// `before_check` runs between the write and the check (a seam for tests).
std::expected<void, IoError> replace_file(const std::filesystem::path& path, std::string_view text,
                                          const std::optional<std::string>& expected,
                                          const std::function<void()>& before_check = {});

}  // namespace orvane::config
