#include "orvane/base/diag.hpp"

#include <spdlog/spdlog.h>

#include "orvane/base/fmt_extern.hpp"

namespace orvane::base::diag {

std::shared_ptr<spdlog::logger> logger(const std::string& target) {
  if (auto existing = spdlog::get(target)) return existing;
  const auto fallback = spdlog::default_logger();
  auto made = std::make_shared<spdlog::logger>(target, fallback->sinks().begin(), fallback->sinks().end());
  made->set_level(fallback->level());
  // Another thread may have registered the same name meanwhile; theirs is as good.
  try {
    spdlog::register_logger(made);
  } catch (const spdlog::spdlog_ex&) {
    if (auto existing = spdlog::get(target)) return existing;
  }
  return made;
}

}  // namespace orvane::base::diag
