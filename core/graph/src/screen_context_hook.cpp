#include "orvane/graph/screen_context_hook.hpp"

#include <spdlog/spdlog.h>

#include "orvane/graph/screen_context_cleanup.hpp"

namespace orvane::graph::context_store {

namespace {

class ScreenContextCleanup final : public note::AfterWriteHook {
 public:
  std::string_view name() const override { return "screen-context cleanup"; }
  std::expected<void, note::AfterWriteError> run(const note::WrittenNote& written) const override {
    if (!written.screen_session || !written.summary || written.config.screen_context.keep_after_summary) return {};
    auto cleaned = cleanup_screen_context(*written.screen_session);
    if (!cleaned) return std::unexpected(note::AfterWriteError{"failed to clean screen context", cleaned.error().text()});
    spdlog::info("screen captures and retrieval refs cleaned up session={}", *written.screen_session);
    return {};
  }
};

}  // namespace

std::shared_ptr<const note::AfterWriteHook> screen_context_cleanup_hook() {
  return std::make_shared<ScreenContextCleanup>();
}

}  // namespace orvane::graph::context_store
