// The event log's files and its lock, shared by the writer and the follower.
#pragma once

#include <expected>
#include <filesystem>

#include "orvane/base/io_error.hpp"
#include "orvane/base/util/file_lock.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::events::detail {

std::filesystem::path lock_path();
std::filesystem::path seq_path();

// Takes the exclusive advisory lock of `events.lock`, held while the value lives. It
// waits without a deadline: appends are short, and every process's events must land.
std::expected<base::util::FileLock, IoError> take_log_lock();

// Opens a file of the log, creating it owner-only when new; a link planted at the name
// is refused rather than followed.
std::expected<storage::policy_fs::Handle, IoError> open_private(const std::filesystem::path& path, int flags);

}  // namespace orvane::events::detail
