#include "pipeline_log.hpp"

#include "orvane/base/diag.hpp"

namespace orvane::pipeline {

std::shared_ptr<spdlog::logger> log() { return base::diag::logger("orvane_core::pipeline"); }

std::uint64_t millis_since(std::chrono::steady_clock::time_point start) {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  return static_cast<std::uint64_t>(elapsed > 0 ? elapsed : 0);
}

}  // namespace orvane::pipeline
