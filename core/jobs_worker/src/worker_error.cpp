#include "orvane/jobs_worker/worker_error.hpp"

#include <fmt/format.h>

namespace orvane::jobs_worker {

std::string WorkerError::text() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Road>) return e.error.text();
        else if constexpr (std::is_same_v<E, EnrichmentNotAvailable>) return "enrichment is not available in this program";
        else if constexpr (std::is_same_v<E, EnrichmentPanicked>) return fmt::format("enrichment worker panicked: {}", e.message);
        else if constexpr (std::is_same_v<E, MirrorNotAvailable>) return "the knowledge mirror is not available";
        else return e.message;
      },
      value);
}

}  // namespace orvane::jobs_worker
