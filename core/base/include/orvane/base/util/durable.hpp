// Durable replacement of small files (a file that fails to read is set aside first:
// set_aside.hpp).
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

#include "orvane/base/io_error.hpp"

namespace orvane::base::util {

// Writes `text` to a unique 0600 sibling (".tmpXXXXXX"), syncs it, renames it
// over `path` and syncs the directory: readers see the old file or the new one, never
// a part. The directory must exist. On failure the old file stays as it was.
// `before_rename`, when given, runs after the sibling is synced; its failure ends the
// write with the old file untouched (an optimistic check of what the file holds now).
// `mode` is the new file's, given it before the rename (a file replaced keeps its own).
std::expected<void, IoError> write_atomic(
    const std::filesystem::path& path, std::string_view text,
    const std::function<std::expected<void, IoError>()>& before_rename = {}, mode_t mode = 0600);

}  // namespace orvane::base::util
