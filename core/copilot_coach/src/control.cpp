#include "orvane/copilot_coach/control.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include <fmt/core.h>

#include "orvane/base/data_files.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/file_lock.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/copilot_coach/model.hpp"

namespace orvane::copilot_coach {

namespace {

namespace fs = std::filesystem;

// The status and a rating are a few kilobytes.
constexpr std::size_t control_budget = 1u << 20;

// A file already gone is what the caller wanted.
std::expected<void, IoError> remove_if_present(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(IoError::from_error_code(ec));
  return {};
}

// A taken rating before it is read: private to the taking process.
fs::path claim_path() { return base::data_dir() / fmt::format(".copilot.feedback.{}.claimed", ::getpid()); }

}  // namespace

const json::Record<CopilotFeedbackRequest>& CopilotFeedbackRequest::json_record() {
  using F = CopilotFeedbackRequest;
  static const json::Record<F> r{"CopilotFeedbackRequest",
                                 {
                                     json::required("nudge_id", &F::nudge_id),
                                     json::required("feedback", &F::feedback),
                                 }};
  return r;
}

namespace control {

fs::path pid_path() { return base::data_dir() / base::data_files::copilot_pid; }
fs::path pause_path() { return base::data_dir() / "copilot.pause"; }
fs::path stop_path() { return base::data_dir() / "copilot.stop"; }
fs::path feedback_path() { return base::data_dir() / "copilot.feedback.json"; }
fs::path status_path() { return base::data_dir() / "copilot-status.json"; }

std::expected<storage::PidGuard, PidError> create_session_guard() { return storage::pid::create_pid_guard(pid_path()); }

std::expected<void, IoError> request_resume() { return remove_if_present(pause_path()); }

copilot::CopilotSessionStatus default_session_status() {
  copilot::CopilotSessionStatus status;
  status.surface = "tui";
  status.capture_attachment = "not attached";
  status.updated_ts = base::timefmt::to_utc(base::timefmt::Clock::now());
  status.health.updated_ts = status.updated_ts;
  return status;
}

copilot::CopilotSessionStatus read_session_status() {
  copilot::CopilotSessionStatus status = default_session_status();
  if (auto text = base::util::read_file(status_path(), control_budget))
    if (auto parsed = copilot::parse_session_status(*text)) status = std::move(*parsed);
  if (auto owner = storage::pid::holder(pid_path())) {
    status.active = true;
    status.pid = owner->pid;
  } else {
    status.active = false;
    status.pid = std::nullopt;
    status.health.state = copilot::CopilotState::Off;
    status.health.in_flight_revision = std::nullopt;
  }
  return status;
}

std::expected<void, IoError> write_session_status(const copilot::CopilotSessionStatus& status) {
  if (auto made = base::ensure_data_dir(); !made) return made;
  return base::util::write_atomic(status_path(), json::dump(json::write(status), true));
}

std::expected<void, IoError> clear_session_controls() {
  for (const auto& path : {pause_path(), stop_path(), feedback_path(), claim_path()})
    if (auto removed = remove_if_present(path); !removed) return removed;
  return {};
}

std::expected<void, IoError> write_control_file(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  return base::util::write_atomic(path, bytes);
}

std::expected<void, IoError> request_feedback(const CopilotFeedbackRequest& request) {
  return write_control_file(feedback_path(), json::write(request).dump());
}

std::expected<std::optional<CopilotFeedbackRequest>, IoError> take_feedback_request() {
  const auto claim = claim_path();
  std::error_code ec;
  fs::rename(feedback_path(), claim, ec);
  if (ec == std::errc::no_such_file_or_directory) return std::nullopt;
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  auto text = base::util::read_file(claim, control_budget);
  const auto removed = remove_if_present(claim);
  if (!text) return std::unexpected(text.error());
  if (!removed) return std::unexpected(removed.error());
  auto request = json::read<CopilotFeedbackRequest>(*text);
  if (!request)
    return std::unexpected(IoError(IoErrorKind::InvalidData, "malformed rating request: " + request.error().text()));
  return std::optional<CopilotFeedbackRequest>(std::move(*request));
}

std::optional<std::string_view> user_model_summary(const copilot::CopilotSessionStatus& status) {
  if (!status.active) return std::nullopt;
  if (base::text::trim_white_space(status.health.provider).empty()) return std::nullopt;
  // A model server on another computer is as far away as a hosted one; a status file
  // from before the locality was kept falls back to the provider's name.
  const bool online = status.model_locality ? *status.model_locality == locality_name(ModelLocality::Cloud)
                                            : status.health.provider == "cloud";
  return online ? "Using your online AI model." : "Using your local AI model.";
}

}  // namespace control
}  // namespace orvane::copilot_coach
