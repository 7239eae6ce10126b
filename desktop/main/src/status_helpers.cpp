// The shared status, notice and focus helpers.
#include "orvane/desktop_main/status_helpers.hpp"

#include <unistd.h>

#include <array>
#include <chrono>

#include <fmt/format.h>
#include "orvane/base/json/nlohmann.hpp"

#include "orvane/base/logging.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/jobs/jobs.hpp"
#include "orvane/note/recording_health.hpp"
#include "orvane/platform/window_probe.hpp"

namespace orvane::desktop_main::main {

std::string_view capture_kind_label(CapturePhase phase) {
  static constexpr std::array<std::string_view, 4> forms = {"idle", "recording", "stopping", "processing"};
  return forms[static_cast<std::size_t>(phase)];
}

std::string_view capture_mode_label(CaptureMode mode) {
  static constexpr std::array<std::string_view, 4> forms = {"meeting", "quick-thought", "dictation",
                                                            "live-transcript"};
  return forms[static_cast<std::size_t>(mode)];
}

std::string_view summary_retry_status_scheduled(SummaryRetryStatus status) {
  static constexpr std::array<std::string_view, 3> forms = {"scheduled", "resolved", "gave_up"};
  return forms[static_cast<std::size_t>(status)];
}

std::string job_ending(const jobs::ProcessingJob& job) {
  return job.id + '\n' + std::to_string(static_cast<int>(job.state)) + '\n' +
         (job.finished_at ? base::timefmt::format_rfc3339(*job.finished_at) : std::string());
}

void processing_notices_since(base::timefmt::Clock::time_point since, const ProcessingNoticeServices& services,
                              std::set<std::string>& announced) {
  if (!services.terminal_jobs_written_since || !services.capture_outcome_notice || !services.announce_finished_output)
    return;
  for (const auto& job : services.terminal_jobs_written_since(since)) {
    const std::string ending = job_ending(job);
    if (announced.contains(ending)) continue;
    const auto notice = services.capture_outcome_notice(job);
    if (!notice) continue;
    if (services.announce_finished_output(*notice)) announced.insert(ending);
    auto summary = services.processing_summary_text ? services.processing_summary_text() : std::nullopt;
    if (services.processing_summary_exists) services.processing_summary_exists->store(summary.has_value());
    if (services.set_status_text) services.set_status_text(std::move(summary));
  }
}

std::optional<std::string> take_pending_dictation(desktop_state::Guarded<std::optional<std::string>>& slot) {
  return slot.with([](std::optional<std::string>& value) { return std::exchange(value, std::nullopt); });
}

void install_live_assets(std::string_view asset, desktop_state::Instant started, bool ok, std::string_view detail) {
  const auto elapsed = std::chrono::system_clock::now() - started;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  base::logging::log_step("live_asset_install", "", ms < 0 ? 0 : static_cast<std::uint64_t>(ms),
                          {{"asset", std::string(asset)}, {"ok", ok}, {"detail", std::string(detail)}});
}

void native_call_warning_key(std::vector<note::markdown::CaptureWarning>& warnings, std::string message) {
  using namespace note::markdown;
  warnings.push_back(CaptureWarning{FailureKind::other("native-call-capture-warning"), CaptureSource::Both,
                                    std::move(message), DiagnosticConfidence::Inferred});
}

std::expected<bool, AccessibilityError> read_own_focused_element(const desktop_state::Shell& shell) {
  auto focused = shell.focused_element();
  if (!focused) return std::unexpected(AccessibilityError::FocusUnread{std::move(focused.error())});
  if (!*focused) return std::unexpected(AccessibilityError::NoFocus{});
  const auto role = (*focused)->role;
  return role != desktop_state::Shell::FocusRole::other && (*focused)->value_settable;
}

std::expected<std::string, AccessibilityError> platform_string_from_str(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::unexpected(AccessibilityError::InteriorNul{});
  if (!base::text::valid_utf8(text)) return std::unexpected(AccessibilityError::NotUtf8{});
  return std::string(text);
}

}  // namespace orvane::desktop_main::main

namespace orvane::desktop_main::commands {

std::optional<std::string> frontmost_app_name(platform::desktop_context::WindowProbe& probe) {
  const auto app = probe.frontmost_app();
  if (!app || !app->name) return std::nullopt;
  // Our own windows carry the toolkit's class name, so the process tells it is us.
  if (app->pid == static_cast<std::int32_t>(::getpid())) return std::nullopt;
  std::string name = base::text::trimmed_valid_utf8(*app->name);
  if (name.empty() || name == "Pellum") return std::nullopt;
  return name;
}

}  // namespace orvane::desktop_main::commands
