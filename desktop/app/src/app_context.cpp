// The application context, made on a thread with a large stack as start-up makes it.
#include "app_context.hpp"

#include <pthread.h>

#include <optional>

namespace orvane::desktop_app {

using desktop_assets::AppContext;

namespace {

struct ContextJob {
  std::string_view identifier;
  std::optional<std::expected<AppContext, std::string>> result;
};

void* run_context_job(void* raw) {
  auto* job = static_cast<ContextJob*>(raw);
  job->result = create_app_context(job->identifier);
  return nullptr;
}

}  // namespace

std::expected<AppContext, std::string> create_app_context(std::string_view identifier) {
  if (identifier.empty()) return std::unexpected("the build has no application identifier");
  const auto flavour = identifier.find(".dev") != std::string_view::npos ? desktop_assets::Flavour::development
                                                                         : desktop_assets::Flavour::release;
  AppContext context = desktop_assets::build_app_context(desktop_assets::AssetTable::embedded(), flavour);
  if (context.settings.identifier != identifier)
    return std::unexpected("the build's identifier " + std::string(identifier) + " names no flavour");
  return context;
}

std::expected<AppContext, std::string> create_app_context_on_large_stack(std::string_view identifier) {
  ContextJob job{identifier, std::nullopt};
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0) return std::unexpected("unable to create thread with 8MiB stack");
  const bool made =
      pthread_attr_setstacksize(&attr, 8u << 20) == 0 && pthread_create(&thread, &attr, run_context_job, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!made) return std::unexpected("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

}  // namespace orvane::desktop_app
