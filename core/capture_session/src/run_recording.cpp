// The recording session's steps in the one order both programs run them.
#include <spdlog/spdlog.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/capture/recorder.hpp"
#include "orvane/capture_session/recording_session.hpp"
#include "orvane/config/config.hpp"
#include "orvane/graph/context_marks.hpp"
#include "orvane/graph/desktop_context.hpp"

namespace orvane::capture_session {

namespace fs = std::filesystem;

namespace {

template <class F, class... A>
void tell(const F& hook, A&&... args) {
  if (hook) hook(std::forward<A>(args)...);
}

// Capture until the program's stop.
SessionResult<> capture_until_stopped(const RecordingClaim& claim, const RecordingPlan& plan,
                                      const config::Config& config, const RecordingHooks& hooks) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  if (hooks.capturing)
    if (auto watched = hooks.capturing(stop); !watched) return std::unexpected(watched.error());
  const auto started = started_info(claim.mode(), plan.intent, config);
  if (auto captured = capture::record_to_wav_with_lifecycle(claim.capture_path(), stop, config, started); !captured)
    return std::unexpected(SessionError::Capture{captured.error()});
  return {};
}

// The capture handed on: queued and the session over.
SessionResult<Queued> hand_off(RecordingClaim& claim, const QueueRequest& request, const RecordingContext& context,
                               const RecordingHooks& hooks) {
  const fs::path capture = claim.capture_path();
  auto queued = queue_capture(claim, request, capture);
  if (!queued) {
    tell(hooks.kept_aside, keep_unqueued(capture));
    if (request.context_session_id) context.mark_failed(queued.error().text(), "queue");
  }
  claim.finish();
  return queued;
}

}  // namespace

struct RecordingContext::Collector {
  graph::desktop_context::DesktopContextCollector collector;
};

RecordingContext::RecordingContext() = default;
RecordingContext::RecordingContext(RecordingContext&&) noexcept = default;
RecordingContext& RecordingContext::operator=(RecordingContext&&) noexcept = default;
RecordingContext::~RecordingContext() { stop_collector(); }

RecordingContext RecordingContext::start(const config::Config& config, const RecordingClaim& claim,
                                         const std::optional<std::string>& title, std::string_view collector_warning) {
  namespace desktop = graph::desktop_context;
  const auto mode = claim.mode() == storage::RecordingMode::Meeting ? graph::context_store::CaptureMode::Meeting
                                                                    : graph::context_store::CaptureMode::QuickThought;
  RecordingContext context;
  auto opened = desktop::maybe_start_capture_session(config.desktop_context, false, mode, title, claim.started());
  if (!opened) return context;
  context.session_id_ = opened->id;
  (void)storage::pid::write_recording_metadata_with_context(claim.mode(), context.session_id_);
  auto collector = desktop::DesktopContextCollector::start(opened->id, false, config.desktop_context);
  if (collector)
    context.collector_ = std::make_unique<Collector>(Collector{std::move(*collector)});
  else
    spdlog::warn("{}: {}", collector_warning, collector.error().text());
  return context;
}

void RecordingContext::stop_collector() {
  if (!collector_) return;
  collector_->collector.stop();
  collector_.reset();
}

void RecordingContext::mark_failed(const std::string& reason, std::string_view after) const {
  if (!session_id_) return;
  const auto ended = base::timefmt::to_local(base::timefmt::Clock::now());
  if (auto marked = graph::context_store::mark_capture_session_failed(*session_id_, ended, reason, std::nullopt); !marked)
    spdlog::warn("failed to mark context session after {} error: {}", after, marked.error().text());
}

void RecordingContext::mark_discarded() const {
  if (!session_id_) return;
  const auto ended = base::timefmt::to_local(base::timefmt::Clock::now());
  if (auto marked = graph::context_store::mark_capture_session_discarded(*session_id_, ended); !marked)
    spdlog::warn("failed to mark context session discarded: {}", marked.error().text());
}

SessionResult<Queued> run_recording(const RecordingPlan& plan, const config::Config& config,
                                    const RecordingHooks& hooks) {
  if (auto free = refuse_competing_sessions(); !free) return std::unexpected(free.error());
  SessionStart start = plan.start;
  if (plan.mode == storage::RecordingMode::Meeting) {
    tell(hooks.meeting_starting);
    auto consent = consent_gate(config, plan.consent_basis, plan.consent_notice, plan.terminal, hooks.ask);
    if (!consent) return std::unexpected(consent.error());
    tell(hooks.consent_checked, *consent);
    start.consent = std::move(*consent);
  }

  auto claim = RecordingClaim::take(plan.mode);
  if (!claim) return std::unexpected(claim.error());
  const fs::path capture = claim->capture_path();
  auto earlier = keep_earlier_capture(capture);
  if (!earlier) return std::unexpected(earlier.error());
  if (*earlier) tell(hooks.earlier_capture_kept, capture, **earlier);
  RecordingContext desktop =
      RecordingContext::start(config, *claim, plan.request.title, "desktop context collector unavailable for CLI recording");
  QueueRequest request = plan.request;
  request.context_session_id = desktop.session_id();
  if (auto saved = save_session_files(*claim, start); !saved) return std::unexpected(saved.error());
  if (start.context) tell(hooks.context_saved, *start.context);

  auto captured = capture_until_stopped(*claim, plan, config, hooks);
  // The window context belongs to the capture's own time.
  desktop.stop_collector();
  if (!captured) {
    desktop.mark_failed(captured.error().text(), "capture");
    return std::unexpected(captured.error());
  }
  return hand_off(*claim, request, desktop, hooks);
}

}  // namespace orvane::capture_session
