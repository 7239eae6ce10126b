#include "orvane/dictation_session/model_cache.hpp"

#include <mutex>
#include <utility>

namespace orvane::dictation_session {

namespace {

struct Cache {
  std::mutex mutex;
  std::string path;
  SharedModel model;
};

Cache& cache() {
  static Cache c;
  return c;
}

}  // namespace

SharedModel take_cached_model(const std::string& path) {
  auto& c = cache();
  const std::scoped_lock lock(c.mutex);
  // Another model's entry stays: the next preload for the new model replaces it.
  if (!c.model || c.path != path) return {};
  c.path.clear();
  return std::exchange(c.model, {});
}

void return_model_to_cache(const std::string& path, SharedModel model) {
  auto& c = cache();
  const std::scoped_lock lock(c.mutex);
  c.path = model ? path : std::string{};
  c.model = std::move(model);
}

}  // namespace orvane::dictation_session
