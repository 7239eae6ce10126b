// Keeping the step log small: once per command-line run, a log last written on an
// earlier day moves aside under its date and dated logs older than a week go.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>

#include "orvane/base/io_error.hpp"

namespace orvane::base::logging {

// The folder of log_path(); nothing happens when it does not exist. The first I/O error
// stops the work and is returned; callers ignore it, a rotation never stops a command.
std::expected<void, IoError> rotate_logs();
std::expected<void, IoError> rotate_logs_in(const std::filesystem::path& folder,
                                            std::chrono::system_clock::time_point now);

}  // namespace orvane::base::logging
