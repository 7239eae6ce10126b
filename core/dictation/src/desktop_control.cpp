#include "orvane/dictation/desktop_control.hpp"

#include "orvane/base/data_files.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/records/tagged.hpp"
#include "orvane/base/util/shared_file.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::dictation::desktop_control {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 1> action_types = {"start-recording"};

constexpr std::size_t heartbeat_budget = 64u << 10;

struct RequestIdCodec {
  static json::Read<std::string> read(json::Reader& r) {
    auto id = json::read_string(r);
    if (!id) return id;
    if (!valid_request_id(*id))
      return std::unexpected(json::invalid_value(json::found_string(*id),
                                                 "a request id of 1 to 64 ASCII letters, digits, '_' or '-'"));
    return id;
  }
  static json::Json write(const std::string& id) { return id; }
};

}  // namespace

bool valid_request_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

const json::Record<StartRecordingRequest>& StartRecordingRequest::json_record() {
  using S = StartRecordingRequest;
  using json::Write;
  static const json::Record<S> r{"StartRecordingRequest",
                                 {
                                     json::required("mode", &S::mode),
                                     json::optional_defaulted("intent", &S::intent),
                                     json::optional_defaulted("title", &S::title),
                                     json::defaulted("allow_degraded", &S::allow_degraded),
                                     json::optional_defaulted("language", &S::language),
                                 }};
  return r;
}

// Buffered whole, as `type` may come after the request's keys; failures are placed
// after the action.
json::Read<StartRecordingRequest> DesktopControlActionCodec::read(json::Reader& r) {
  auto value = json::read_any(r);
  if (!value) return std::unexpected(std::move(value.error()));
  auto tagged = base::records::split_tagged(*value, "type", "DesktopControlAction", action_types);
  if (!tagged) return std::unexpected(r.place(std::move(tagged.error())));
  auto request = base::records::read_content<StartRecordingRequest>(tagged->rest);
  if (!request) return std::unexpected(r.place(std::move(request.error())));
  return request;
}

json::Json DesktopControlActionCodec::write(const StartRecordingRequest& action) {
  json::Json out = json::Json::object();
  out["type"] = std::string(action_types[0]);
  const json::Json body = json::write_record(action);
  for (const auto& [key, value] : body.items()) out[key] = value;
  return out;
}

const json::Record<DesktopControlRequest>& DesktopControlRequest::json_record() {
  using R = DesktopControlRequest;
  static const json::Record<R> r{"DesktopControlRequest",
                                 {
                                     json::required<RequestIdCodec>("id", &R::id),
                                     json::required("created_at", &R::created_at),
                                     json::required<DesktopControlActionCodec>("action", &R::action),
                                 }};
  return r;
}

const json::Record<DesktopAppStatus>& DesktopAppStatus::json_record() {
  static const json::Record<DesktopAppStatus> r{"DesktopAppStatus",
                                                {
                                                    json::required("pid", &DesktopAppStatus::pid),
                                                    json::required("updated_at", &DesktopAppStatus::updated_at),
                                                    json::required("platform", &DesktopAppStatus::platform),
                                                }};
  return r;
}

json::Read<DesktopControlRequest> parse_request(std::string_view text) {
  return json::read<DesktopControlRequest>(text);
}

std::string request_text(const DesktopControlRequest& request) { return json::dump(json::write(request), true); }

json::Read<DesktopAppStatus> parse_desktop_app_status(std::string_view text) {
  return json::read<DesktopAppStatus>(text);
}

std::string desktop_app_status_text(const DesktopAppStatus& status) {
  return json::dump(json::write(status), true);
}

fs::path control_dir() { return base::data_dir() / base::data_files::desktop_control; }
fs::path requests_dir() { return control_dir() / "requests"; }
fs::path responses_dir() { return control_dir() / "responses"; }
fs::path desktop_app_status_path() { return base::data_dir() / base::data_files::desktop_app_status; }

bool desktop_app_running() { return storage::pid::lock_held(base::data_dir() / base::data_files::desktop_instance_lock); }

std::optional<fs::path> response_path(std::string_view id) {
  if (!valid_request_id(id)) return std::nullopt;
  return responses_dir() / (std::string(id) + ".json");
}

std::optional<DesktopAppStatus> read_desktop_app_status() {
  auto text = base::util::shared_file::read(desktop_app_status_path(), heartbeat_budget);
  if (!text || !*text) return std::nullopt;
  auto status = parse_desktop_app_status(**text);
  if (!status) return std::nullopt;
  return std::move(*status);
}

bool desktop_app_owns_pid(std::uint32_t pid, base::timefmt::Clock::time_point now) {
  auto status = read_desktop_app_status();
  // The program runs while it holds its instance lock; the pid it wrote in its heartbeat
  // is compared with what its claims wrote, both numbered where it runs.
  if (!status || pid == 0 || status->pid != pid || !desktop_app_running()) return false;
  return now - base::timefmt::to_time_point(status->updated_at) <= std::chrono::seconds(10);
}

}  // namespace orvane::dictation::desktop_control
