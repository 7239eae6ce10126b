#include "orvane/graph/screen_context.hpp"

#include "orvane/base/json/nlohmann.hpp"

namespace orvane::graph::context_store {

namespace {

// The status's times: any RFC 3339 offset is read and held in local time; written with
// the local offset, or "Z" where that offset is zero.
struct StatusTimeCodec {
  static json::Read<base::timefmt::DateTime> read(json::Reader& r) {
    return json::Codec<base::timefmt::DateTime>::read(r);
  }
  static json::Json write(const base::timefmt::DateTime& v) { return base::timefmt::format_rfc3339_z(v); }
};

using StatusTime = json::OptionalCodec<StatusTimeCodec>;
constexpr auto when_present = json::Write::unless_empty;

}  // namespace

const json::Record<ScreenContextStatus>& ScreenContextStatus::json_record() {
  using S = ScreenContextStatus;
  static const json::Record<S> r{"ScreenContextStatus",
                                 {
                                     json::optional("context_session_id", &S::context_session_id, when_present),
                                     json::required("state", &S::state),
                                     json::optional("configured_interval_secs", &S::configured_interval_secs,
                                                    when_present),
                                     json::optional<StatusTime>("worker_started_at", &S::worker_started_at,
                                                                     when_present),
                                     json::optional<StatusTime>("worker_stopped_at", &S::worker_stopped_at,
                                                                     when_present),
                                     json::optional<StatusTime>("last_attempt_at", &S::last_attempt_at,
                                                                     when_present),
                                     json::optional<StatusTime>("last_successful_capture_at",
                                                                     &S::last_successful_capture_at, when_present),
                                     json::defaulted("successful_capture_count", &S::successful_capture_count),
                                     json::optional("most_recent_error", &S::most_recent_error, when_present),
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
