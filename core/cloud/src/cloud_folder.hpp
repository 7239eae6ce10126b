// The cloud folder holds which meetings sync and what the service was told: it is
// owner-only like the rest of the data directory, whatever the umask, and a folder an
// earlier version made with the umask's modes is narrowed before the next save.
#pragma once

#include <expected>
#include <filesystem>

#include "orvane/base/io_error.hpp"

namespace orvane::cloud::cloud_sync {

// Makes the folder (and missing parents) 0700, or narrows an existing one of ours to
// 0700; a link in its place is refused.
std::expected<void, IoError> private_cloud_dir(const std::filesystem::path& cloud_dir);

}  // namespace orvane::cloud::cloud_sync
