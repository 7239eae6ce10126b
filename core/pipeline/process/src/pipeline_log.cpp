#include "pipeline_log.hpp"

#include <spdlog/spdlog.h>

#include "orvane/base/fmt_extern.hpp"

namespace orvane::pipeline {

std::shared_ptr<spdlog::logger> log() {
  static constexpr const char* target = "orvane_core::pipeline";
  if (auto existing = spdlog::get(target)) return existing;
  const auto fallback = spdlog::default_logger();
  auto made = std::make_shared<spdlog::logger>(target, fallback->sinks().begin(), fallback->sinks().end());
  made->set_level(fallback->level());
  // Another thread may have registered it meanwhile; theirs is as good.
  try {
    spdlog::register_logger(made);
  } catch (const spdlog::spdlog_ex&) {
    if (auto existing = spdlog::get(target)) return existing;
  }
  return made;
}

}  // namespace orvane::pipeline
