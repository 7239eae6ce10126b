// The pipeline's diagnostic logger, "orvane_core::pipeline", on the default sinks, and
// the step durations its step-log lines carry.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include <spdlog/logger.h>

namespace orvane::pipeline {

std::shared_ptr<spdlog::logger> log();

// Whole milliseconds since `start`, never below 0.
std::uint64_t millis_since(std::chrono::steady_clock::time_point start);

}  // namespace orvane::pipeline
