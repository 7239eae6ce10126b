// The recording session's steps in the one order both programs run them.
#include <spdlog/spdlog.h>

#include <mutex>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/capture/recorder.hpp"
#include "orvane/capture/streaming.hpp"
#include "orvane/capture_session/recording_record.hpp"
#include "orvane/capture_session/recording_session.hpp"
#include "orvane/config/config.hpp"
#include "orvane/graph/context_marks.hpp"
#include "orvane/graph/desktop_context.hpp"
#include "orvane/jobs/cleanup.hpp"
#include "orvane/live_transcriber/sidecar.hpp"

namespace orvane::capture_session {

namespace fs = std::filesystem;

namespace {

template <class F, class... A>
void tell(const F& hook, A&&... args) {
  if (hook) hook(std::forward<A>(args)...);
}

// What was captured and what its recorder found wrong with it, for the note.
struct Captured {
  fs::path capture;
  std::vector<note::markdown::CaptureWarning> warnings;
};

// Capture until the program's stop: through its own recorder, else the microphone into
// the claim's capture path.
SessionResult<Captured> capture_until_stopped(const RecordingClaim& claim, const RecordingPlan& plan,
                                              const config::Config& config, const RecordingHooks& hooks,
                                              const RecordingContext& context) {
  auto stop = hooks.stop ? hooks.stop : std::make_shared<std::atomic<bool>>(false);
  if (hooks.capturing)
    if (auto watched = hooks.capturing(stop); !watched) return std::unexpected(watched.error());
  if (hooks.record) {
    auto recorded = hooks.record(RecorderCall{claim, stop, context.session_id()});
    if (!recorded) return std::unexpected(std::move(recorded.error()));
    return Captured{std::move(*recorded), {}};
  }
  auto started = started_info(claim.mode(), plan.intent, config);
  started.session_id = context.session_id();
  auto captured = capture::record_to_wav_with_lifecycle(claim.capture_path(), stop, config, started);
  if (!captured) return std::unexpected(SessionError::Capture{captured.error()});
  return Captured{claim.capture_path(), std::move(captured->warnings)};
}

// Warnings added to the health the recording is queued with.
void add_warnings(std::optional<note::markdown::RecordingHealth>& health,
                  const std::vector<note::markdown::CaptureWarning>& warnings) {
  if (warnings.empty()) return;
  if (!health) health = note::markdown::RecordingHealth{};
  health->capture_warnings.insert(health->capture_warnings.end(), warnings.begin(), warnings.end());
}

bool empty_capture(const SessionError& error) {
  const auto* failed = std::get_if<SessionError::Capture>(&error.value);
  return failed && std::holds_alternative<CaptureError::EmptyRecording>(failed->error.value);
}

// What a failed capture left, kept by the program while the slot is held; kept, the
// session ends with its notes beside it.
void keep_failed_capture(RecordingClaim& claim, const SessionError& error, const RecordingHooks& hooks) {
  const auto* failed = std::get_if<SessionError::Capture>(&error.value);
  if (!failed || !hooks.keep_failed) return;
  const auto kept = hooks.keep_failed(claim.capture_path(), failed->error);
  if (!kept) return;
  auto aside = keep_unqueued(claim.capture_path(), [&](const fs::path&) { return kept; });
  tell(hooks.kept_aside, aside);
  claim.finish();
}

// The capture handed on: readied, queued and the session over.
SessionResult<Queued> hand_off(RecordingClaim& claim, const fs::path& capture, QueueRequest request,
                               const RecordingContext& context, const RecordingHooks& hooks) {
  auto queued = [&]() -> SessionResult<Queued> {
    if (hooks.prepare) {
      auto health = hooks.prepare(capture);
      if (!health) return std::unexpected(health.error());
      if (*health && request.health)
        add_warnings(request.health, (*health)->capture_warnings);
      else if (*health)
        request.health = std::move(*health);
    }
    return queue_capture(claim, request, capture);
  }();
  if (!queued) {
    tell(hooks.kept_aside, keep_unqueued(capture, hooks.file_unqueued));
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

SessionResult<std::optional<Queued>> run_recording(const RecordingPlan& plan, const config::Config& config,
                                                   const RecordingHooks& hooks) {
  // Capture's own sidecar body only drains the audio; every program's recording is
  // transcribed beside it, whichever recorder feeds it.
  static std::once_flag sidecar_installed;
  std::call_once(sidecar_installed, live_transcriber::install_recording_sidecar);
  if (auto free = refuse_competing_sessions(); !free) return std::unexpected(free.error());
  SessionStart start = plan.start;
  if (plan.mode == storage::RecordingMode::Meeting) {
    if (plan.consent) {
      start.consent = plan.consent;
    } else {
      tell(hooks.meeting_starting);
      auto consent = consent_gate(config, plan.consent_basis, plan.consent_notice, plan.terminal, hooks.ask);
      if (!consent) return std::unexpected(consent.error());
      tell(hooks.consent_checked, *consent);
      start.consent = std::move(*consent);
    }
  }

  if (hooks.claiming)
    if (auto watched = hooks.claiming(); !watched) return std::unexpected(watched.error());
  auto claim = RecordingClaim::take(plan.mode);
  if (!claim) return std::unexpected(claim.error());
  const fs::path capture = claim->capture_path();
  tell(hooks.claimed, capture);
  auto earlier = recover_abandoned_recording(capture, config.output_dir);
  if (!earlier) return std::unexpected(earlier.error());
  if (*earlier) tell(hooks.abandoned_recording, capture, **earlier);
  RecordingContext desktop = RecordingContext::start(config, *claim, plan.request.title, plan.collector_warning);
  QueueRequest request = plan.request;
  request.context_session_id = desktop.session_id();
  if (auto saved = save_session_files(*claim, start); !saved) {
    desktop.mark_failed(saved.error().text(), "session files");
    return std::unexpected(saved.error());
  }
  // Without it a capture a crash leaves is still recovered, only as a meeting of the
  // time it is filed.
  if (auto kept = save_recording_record({claim->mode(), claim->started(), request.title, request.calendar_event}); !kept)
    spdlog::warn("could not keep what this recording is for its recovery: {}", kept.error().text());
  if (start.context) tell(hooks.context_saved, *start.context);

  auto captured = capture_until_stopped(*claim, plan, config, hooks, desktop);
  // The window context belongs to the capture's own time.
  desktop.stop_collector();
  // A mute ends with the recording it held for, whichever recorder honoured it; one that
  // captured nothing leaves it for the next, which starts muted and says so.
  if (captured) capture::streaming::clear_mic_mute_after_recording();
  // Only a capture that ended, or one that ended with nothing in it, can be thrown away.
  const bool discardable = captured || empty_capture(captured.error());
  const bool discard = discardable && hooks.discard && hooks.discard();
  // A capture that holds no sample (stopped before the microphone gave any) has nothing
  // to keep, file or recover: it goes, and its session with it.
  if (!captured && !discard && empty_capture(captured.error())) {
    jobs::delete_capture_at(capture);
    desktop.mark_failed(captured.error().text(), "capture");
    claim->finish();
    return std::unexpected(captured.error());
  }
  if (!captured && !discard) {
    keep_failed_capture(*claim, captured.error(), hooks);
    desktop.mark_failed(captured.error().text(), "capture");
    return std::unexpected(captured.error());
  }
  if (discard) {
    // Every file the capture made goes with it: a call's stems, its live manifest.
    jobs::delete_capture_at(captured ? captured->capture : capture);
    desktop.mark_discarded();
    claim->finish();
    return std::optional<Queued>();
  }
  add_warnings(request.health, captured->warnings);
  auto queued = hand_off(*claim, captured->capture, std::move(request), desktop, hooks);
  if (!queued) return std::unexpected(queued.error());
  return std::optional<Queued>(std::move(*queued));
}

}  // namespace orvane::capture_session
