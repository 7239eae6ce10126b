// The event log's files and its lock, shared by the writer and the follower.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <optional>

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
// is refused rather than followed, and so is anything but a regular file.
std::expected<storage::policy_fs::Handle, IoError> open_private(const std::filesystem::path& path, int flags);

// A file of the log opened to be read, with its status at the open.
struct LogFile {
  std::filesystem::path path;
  storage::policy_fs::Handle file;
  struct stat status {};
};

// Opens a file of the log to read it: a link at the name is not followed and a FIFO is
// not waited on. None (with a warning naming it) when the entry is not a regular file
// (a folder, a FIFO, a device, a link), which no reader takes: it would hang a reader,
// feed it without end, or hide every other file's events.
std::expected<std::optional<LogFile>, IoError> open_log_file(const std::filesystem::path& path);

}  // namespace orvane::events::detail
