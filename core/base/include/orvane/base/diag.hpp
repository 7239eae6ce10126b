// Diagnostic loggers named by module path ("orvane_core::diarize"), sharing the
// default logger's sinks so they land wherever the program sends its diagnostics.
#pragma once

#include <memory>
#include <string>

#include <spdlog/logger.h>

namespace orvane::base::diag {

std::shared_ptr<spdlog::logger> logger(const std::string& target);

}  // namespace orvane::base::diag
