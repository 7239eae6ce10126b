// The capture's view of the desktop context store: each screen-context step goes to the
// store's own operation, and the store's sentence comes back as the refusal.
#include <memory>

#include "orvane/capture/screen.hpp"
#include "orvane/graph/screen_context_store.hpp"

namespace orvane::capture::screen {

namespace {

namespace store = graph::context_store;

ContextStore::Result answer(store::ContextResult<ScreenContextStatus> status) {
  if (!status) return std::unexpected(ContextStoreError::Refused{status.error().text()});
  return std::move(*status);
}

class StoreBackedContextStore final : public ContextStore {
 public:
  Result set_screen_context_status(const std::string& session, const ScreenContextStatus& status) override {
    return answer(store::set_screen_context_status(session, status));
  }
  Result mark_screen_context_waiting(const std::string& session, const std::filesystem::path& dir) override {
    return answer(store::mark_screen_context_waiting(session, dir));
  }
  Result record_screen_capture_success(const std::string& session, const Captured& captured) override {
    return answer(store::record_screen_capture_success(session, captured.path, captured.captured_at,
                                                       captured.capture_index, captured.elapsed_secs,
                                                       captured.byte_size));
  }
  Result record_screen_capture_failure(const std::string& session, const base::timefmt::DateTime& at,
                                       const std::string& error) override {
    return answer(store::record_screen_capture_failure(session, at, error));
  }
  Result mark_screen_context_stopped(const std::string& session, const base::timefmt::DateTime& at) override {
    return answer(store::mark_screen_context_stopped(session, at));
  }
  Result mark_screen_context_unavailable(const std::string& session, const std::string& reason) override {
    return answer(store::mark_screen_context_unavailable(session, reason));
  }
};

}  // namespace

std::shared_ptr<ContextStore> store_backed_context_store() { return std::make_shared<StoreBackedContextStore>(); }

}  // namespace orvane::capture::screen
