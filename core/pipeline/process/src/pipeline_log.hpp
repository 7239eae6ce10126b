// The pipeline's diagnostic logger, "orvane_core::pipeline", on the default sinks.
#pragma once

#include <memory>

#include <spdlog/logger.h>

namespace orvane::pipeline {

std::shared_ptr<spdlog::logger> log();

}  // namespace orvane::pipeline
