// The short commands beside recording, over the capture layer's sentinel, the job
// queue, the settings file and the application state.
#include "orvane/desktop_recording/recording_extras.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>

#include <spdlog/spdlog.h>

#include "orvane/capture/call_end.hpp"
#include "orvane/capture/mobile_capture.hpp"
#include "orvane/capture/safety_guard.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_recording/capture_gates.hpp"
#include "orvane/desktop_windows/events.hpp"
#include "orvane/jobs/cleanup.hpp"

namespace orvane::desktop_recording::commands {

namespace {

using Done = std::expected<void, RecordingError>;

// One setting changed in a file that loads strictly: a malformed file is refused with
// its problem rather than saved back as the defaults plus this one change.
template <class Change>
Done change_setting(const desktop_state::Settings& settings, Change&& change) {
  auto config = settings.load_strict();
  if (!config) return std::unexpected(RecordingError::SettingsUnreadable{config.error()});
  change(*config);
  if (auto saved = config->save_to(settings.path()); !saved)
    return std::unexpected(RecordingError::SettingsNotSaved{std::move(saved.error())});
  return {};
}

UserError logged(std::string_view code, std::string_view detail, const std::string& step) {
  UserError error = UserError::make(code, std::nullopt, detail);
  error.log(step);
  return error;
}

}  // namespace

Done extend_recording() {
  if (auto written = capture::write_extend_sentinel(); !written) return std::unexpected(std::move(written.error()));
  return {};
}

void cancel_call_end_countdown(desktop_state::AppState& state, desktop_state::Shell* shell,
                               const CallEndNoticeServices& services) {
  state.call_end_dismissed->store(true);
  if (services.countdown_cancelled_by_user) services.countdown_cancelled_by_user();
  state.call_end_watch->store(true);
  state.call_end_countdown_running->store(false);
  if (services.call_end_notice_fresh && services.call_end_notice_fresh()) capture::call_end::continue_last_call();
  if (services.clear_call_end_notice) services.clear_call_end_notice();
  if (shell == nullptr) return;
  if (auto sent = shell->emit("call:end-countdown:cancelled", "null"); !sent)
    spdlog::warn("call:end-countdown:cancelled could not be sent: {}", sent.error().text());
}

std::expected<void, UserError> discard_empty_recording(desktop_state::AppState& state, std::string_view job_id,
                                                       const ProcessingErrorCode& classify) {
  auto deleted = jobs::discard_empty_recording(job_id);
  if (deleted && *deleted) {
    desktop_state::commands::remember_last_capture(*state.latest_output, std::nullopt);
    return {};
  }
  const std::string reason = deleted ? "not a recording with nothing to transcribe" : deleted.error().text();
  const std::string detail = fmt::format("delete empty recording {}: {}", job_id, reason);
  const std::string code = classify ? classify(detail) : "recording.processing_failed";
  return std::unexpected(logged(code, detail, "recording"));
}

Done set_screen_share_hidden(desktop_state::AppState& state, desktop_state::Shell* shell,
                             const desktop_state::Settings& settings, bool hidden) {
  if (auto saved = change_setting(settings, [&](config::Config& c) { c.privacy.hide_from_screen_share = hidden; });
      !saved)
    return saved;
  state.hide_from_screen_share->store(hidden);
  if (shell != nullptr) desktop_windows::commands::apply_screen_share_hidden(*shell, hidden);
  return {};
}

Done set_completion_notifications(desktop_state::AppState& state, const desktop_state::Settings& settings,
                                  bool enabled) {
  state.completion_notifications_enabled->store(enabled);
  return change_setting(settings, [&](config::Config& c) { c.notifications.completion_enabled = enabled; });
}

std::string dictation_activation_mode(const desktop_state::Settings& settings) {
  return std::string(config::commands::dictation_activation_mode(settings.load().dictation));
}

json::Json dictation_overlay_ready(const desktop_state::AppState& state) {
  const desktop_state::DictationOverlayState overlay = state.dictation_overlay_state->get();
  json::Json out = json::Json::object();
  out["state"] = overlay.state;
  out["revision"] = overlay.revision;
  out["captureStyle"] = overlay.capture_style ? json::Json(*overlay.capture_style) : json::Json(nullptr);
  out["partial"] = overlay.partial ? json::Json(*overlay.partial) : json::Json(nullptr);
  if (overlay.command_failure)
    out["commandFailure"] = {{"reason", overlay.command_failure->reason},
                             {"label", overlay.command_failure->label},
                             {"detail", overlay.command_failure->detail},
                             {"calm", overlay.command_failure->calm}};
  return out;
}

std::expected<void, UserError> mobile_capture_show_folder(
    const std::optional<std::filesystem::path>& home,
    const std::function<std::expected<void, platform::PlatformError>(const std::filesystem::path&)>& open_folder) {
  if (!home) return std::unexpected(logged("capture.setup_failed", "no home", "mobile_capture.home"));
  const std::filesystem::path root = capture::mobile_capture::icloud_root(*home);
  std::error_code ec;
  // Linux has no iCloud Drive; a synced copy of its folder is opened like the real one.
  if (!std::filesystem::is_directory(root, ec))
    return std::unexpected(logged("capture.icloud_unavailable", "iCloud Drive is not available on this platform",
                                  "mobile_capture.show_folder"));
  if (!open_folder)
    return std::unexpected(
        logged("capture.open_failed", "the folder opener is not set", "mobile_capture.show_folder"));
  if (auto opened = open_folder(root / "Pellum Inbox"); !opened)
    return std::unexpected(logged("capture.open_failed", opened.error().text(), "mobile_capture.show_folder"));
  return {};
}

std::expected<void, UserError> mobile_capture_open_shortcut(
    std::string_view share_link,
    const std::function<std::expected<void, RecordingError>(std::string_view)>& open_link) {
  if (share_link.empty())
    return std::unexpected(logged("capture.open_failed", "the phone capture shortcut is not available on this platform",
                                  "mobile_capture.open_shortcut"));
  if (!open_link)
    return std::unexpected(
        logged("capture.open_failed", "the link opener is not set", "mobile_capture.open_shortcut"));
  if (auto opened = open_link(share_link); !opened)
    return std::unexpected(logged("capture.open_failed", opened.error().text(), "mobile_capture.open_shortcut"));
  return {};
}

Done enter_shortcut_capture(const desktop_state::AppState& state, shortcut_manager::SteadyTime now) {
  return shortcut_manager::change_shortcut_capture(shortcut_manager::shortcut_capture_until(), state, true, now);
}

}  // namespace orvane::desktop_recording::commands
