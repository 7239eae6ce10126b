#include "orvane/graph/screen_context.hpp"

#include "orvane/base/json/nlohmann.hpp"

namespace orvane::graph::context_store {

const json::Record<ScreenContextStatus>& ScreenContextStatus::json_record() {
  using S = ScreenContextStatus;
  static const json::Record<S> r{"ScreenContextStatus",
                                 {
                                     json::optional("context_session_id", &S::context_session_id),
                                     json::required("state", &S::state),
                                     json::optional("configured_interval_secs", &S::configured_interval_secs),
                                     json::optional("worker_started_at", &S::worker_started_at),
                                     json::optional("worker_stopped_at", &S::worker_stopped_at),
                                     json::optional("last_attempt_at", &S::last_attempt_at),
                                     json::optional("last_successful_capture_at", &S::last_successful_capture_at),
                                     json::defaulted("successful_capture_count", &S::successful_capture_count),
                                     json::optional("most_recent_error", &S::most_recent_error),
                                     json::required("retention", &S::retention),
                                 }};
  return r;
}

json::Read<ScreenContextStatus> read_screen_context_status(const json::Json& value) {
  return json::read_parsed<ScreenContextStatus>(value);
}

ScreenContextStatus default_screen_context_status(std::string_view session_id) {
  ScreenContextStatus status;
  status.context_session_id = std::string(session_id);
  return status;
}

ScreenContextStatus screen_context_status_for_session(std::string_view session_id, const json::Json& metadata) {
  if (metadata.is_object()) {
    const auto member = metadata.find(screen_context_member);
    if (member != metadata.end())
      if (auto status = read_screen_context_status(*member)) return std::move(*status);
  }
  return default_screen_context_status(session_id);
}

bool set_screen_context_status(json::Json& metadata, const ScreenContextStatus& status) {
  if (metadata.is_null()) metadata = json::Json::object();
  if (!metadata.is_object()) return false;
  metadata[std::string(screen_context_member)] = json::write(status);
  return true;
}

}  // namespace orvane::graph::context_store
