// The desktop-control queue's start requests: the handler that starts and confirms a
// recording, and the poller's pass that claims and answers the requests.
#include "orvane/desktop_recording/recording_requests.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "orvane/base/diag.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/desktop_main/main_window.hpp"

namespace orvane::desktop_recording::commands {

namespace {

namespace control = dictation::desktop_control;
using Clock = std::chrono::steady_clock;

constexpr std::string_view require_mode_detail =
    "Require mode: confirmation shown in the Pellum window; recording starts after the user confirms.";
constexpr std::string_view accepted_detail = "Recording request accepted by the running Pellum desktop app.";
constexpr std::string_view unconfirmed_detail = "Pellum desktop app did not confirm that recording became active.";

auto control_trace() { return base::diag::logger("orvane_desktop::desktop_control"); }

control::DesktopControlResponse answer(const control::ClaimedDesktopControlRequest& claimed, bool accepted,
                                       std::string detail) {
  return {claimed.request.id, base::timefmt::to_local(base::timefmt::Clock::now()), accepted, std::move(detail)};
}

// The refusal the start left in the latest output, else the generic sentence.
std::string failure_detail(const desktop_state::AppState& state) {
  if (auto latest = state.latest_output->get()) {
    const std::string valid = base::text::to_valid_utf8(latest->detail);
    if (!base::text::trim_white_space(valid).empty()) return latest->detail;
  }
  return std::string(unconfirmed_detail);
}

std::optional<GuardedStart> guarded_start_of(const control::StartRecordingRequest& request, std::string& refusal) {
  GuardedStart start;
  if (request.mode != storage::RecordingMode::Meeting && request.mode != storage::RecordingMode::QuickThought) {
    refusal = fmt::format("Unsupported recording mode: {}. Use 'meeting' or 'quick-thought'.",
                          storage::recording_mode_name(request.mode));
    return std::nullopt;
  }
  start.mode = request.mode;
  if (request.intent) {
    auto style = parse_capture_style(*request.intent);
    if (!style) {
      refusal = fmt::format("Unsupported recording intent: {}. Use auto, memo, room, or call.", *request.intent);
      return std::nullopt;
    }
    start.style = *style;
  }
  start.allow_degraded = request.allow_degraded;
  start.title = request.title;
  start.language = request.language;
  return start;
}

}  // namespace

control::DesktopControlResponse accept_desktop_recording_request(desktop_state::AppState& state,
                                                                 const control::ClaimedDesktopControlRequest& claimed,
                                                                 const DesktopRequestServices& s) {
  std::string refusal;
  auto start = guarded_start_of(claimed.request.action, refusal);
  if (!start) return answer(claimed, false, std::move(refusal));
  // The guarded start asks the blocker first: another recording here or in another
  // process is a refusal, never an acceptance.
  auto started = guarded_recording_start_watched(state, *start, s.start);
  if (!started) return answer(claimed, false, started.error().text());
  if (!started->has_value()) return answer(claimed, true, std::string(require_mode_detail));
  const WorkerDone done = **started;
  const auto now = [&] { return s.now ? s.now() : Clock::now(); };
  const auto recording_elsewhere = [&] {
    return s.recording_elsewhere ? s.recording_elsewhere() : desktop_main::commands::live_recording_owner();
  };
  const Clock::time_point began = now();
  for (;;) {
    if (now() - began >= desktop_request_limit) return answer(claimed, false, failure_detail(state));
    if (state.recording_active->load() || recording_elsewhere())
      return answer(claimed, true, std::string(accepted_detail));
    // Until the worker has run its session, a start that has not set `starting` yet is
    // still under way.
    if (!state.recording_starting->load() && done->load()) return answer(claimed, false, failure_detail(state));
    if (s.sleep) {
      s.sleep(desktop_request_poll);
    } else {
      std::this_thread::sleep_for(desktop_request_poll);
    }
  }
}

void desktop_control_poll_once(desktop_state::AppState& state, const DesktopRequestServices& s) {
  if (auto written = control::write_desktop_app_status(control::current_desktop_app_status()); !written)
    control_trace()->warn("desktop-control heartbeat not written: {}", written.error().text());
  for (const auto& claimed : control::claim_pending_requests(std::to_string(::getpid()))) {
    const auto response = accept_desktop_recording_request(state, claimed, s);
    if (auto sent = control::write_response(response); !sent)
      control_trace()->warn("desktop-control response {} not written: {}", response.id, sent.error().text());
    if (auto finished = control::finish_claimed_request(claimed.path); !finished)
      control_trace()->warn("desktop-control request {} not removed: {}", response.id, finished.error().text());
  }
}

}  // namespace orvane::desktop_recording::commands
