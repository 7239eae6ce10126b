// The step log: one JSON object per line in <data dir>/logs/orvane.log, appended by
// every thread of every process without a lock. Append mode keeps lines whole;
// nothing here reads, trims or rotates the file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/io_error.hpp"

namespace orvane::base::logging {

// <data dir>/logs/orvane.log, computed without touching the file system.
std::filesystem::path log_path();

// Creates <data dir>/logs and any missing parent, owner-only (0700); a link planted at
// logs is refused (base::ensure_data_dir).
std::expected<void, IoError> ensure_log_dir();

// Appends `entry` as one compact line. The keys of an object come out in byte
// order, because nlohmann::json keeps objects in a sorted map.
std::expected<void, IoError> append_log(const nlohmann::json& entry);

// The line builders never report failure to the caller: a failed append becomes a
// warning in the diagnostic trace and the step carries on.
void log_step(const std::string& step, const std::string& file, std::uint64_t duration_ms,
              nlohmann::json extra);
void log_error(const std::string& step, const std::string& file, const std::string& error);
void log_error_detail(const std::string& step, const std::string& file, const std::string& error,
                      nlohmann::json extra);

}  // namespace orvane::base::logging
