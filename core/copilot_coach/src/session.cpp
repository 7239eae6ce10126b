// The Coach session loop: one pass every 200 ms reads the controls, the own capture's
// end, the relay (reattaching after a drop), the own capture's partials and the event
// log, then hands the engine's outputs to the program and refreshes the status file.
#include "orvane/copilot_coach/session.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/data_files.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"
#include "orvane/copilot/relay_client.hpp"
#include "orvane/copilot_coach/battle_card.hpp"
#include "orvane/copilot_coach/control.hpp"
#include "orvane/copilot_coach/evidence_window.hpp"
#include "orvane/copilot_coach/ollama_provider.hpp"
#include "orvane/copilot_coach/routing.hpp"
#include "orvane/copilot_coach/runner.hpp"
#include "orvane/events/log.hpp"
#include "orvane/live/partials.hpp"
#include "orvane/live/session_report.hpp"
#include "orvane/live_transcriber/backends.hpp"
#include "orvane/live_transcriber/standalone.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::copilot_coach {

namespace cp = ::orvane::copilot;
using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds pass_pause{200};
template <class T = void>
using Result = std::expected<T, SessionError>;

SessionError SessionError::from_core(const OrvaneError& error) {
  SessionError out(error.text());
  if (const IoError* cause = error.cause()) out.io_cause = *cause;
  return out;
}

namespace {

bool owner_alive(std::string_view file) {
  return storage::pid::holder(base::data_dir() / file).has_value();
}

constexpr std::string_view relay_unavailable =
    "A recording is already using the microphone, but its secure attachment relay is unavailable. Copilot did not "
    "open a second microphone. Update or restart the process that owns the recording, then try again.";
constexpr std::string_view attached_text =
    "Coach is listening to the current recording. Your recording remains in control of the microphone.";
constexpr std::string_view no_live_text =
    "The current recording runs without live text (live_transcript.recording_sidecar = false), so Coach has nothing "
    "to listen to until it stops. Coach did not open a second microphone. Turn the option on and start a new "
    "recording, or use `pellum live` for a standalone Live session.";

constexpr std::string_view own_realtime_text =
    "Coach is listening in real time. Its live capture will be finalized when Coach stops.";
constexpr std::string_view own_final_text = "Coach is listening to completed sentences from its live capture.";

std::vector<std::shared_ptr<const CopilotModel>> model_candidates(const config::CopilotConfig& settings) {
  return {std::make_shared<OllamaCopilotModel>(OllamaCopilotModel::from_config(settings)),
          std::make_shared<AppleFoundationCopilotModel>("apple-foundation-model"),
          std::make_shared<CloudCopilotModel>(settings.fast_model)};
}

std::optional<std::string> requested_provider(const config::CopilotConfig& settings) {
  const std::string_view trimmed = base::text::trim_white_space(settings.fast_provider);
  if (trimmed.empty() || trimmed == "auto-local") return std::nullopt;
  return std::string(trimmed);
}

// The own live capture's one report back to the loop: set once by its thread, read
// without waiting.
struct CaptureReport {
  std::mutex lock;
  bool done = false;
  bool panicked = false;
  std::optional<std::expected<live::live_transcript::LiveTranscriptSummary, OrvaneError>> result;
};

// Coach's own microphone, used only when nothing else captures: a standalone live
// session on its own thread, sharing the stop flag and the partial channel.
struct OwnCapture {
  std::thread worker;
  std::shared_ptr<CaptureReport> report = std::make_shared<CaptureReport>();
  std::optional<live::live_partials::LivePartialSubscriber> subscriber;
};

Result<> start_own_capture(OwnCapture& capture, std::shared_ptr<std::atomic<bool>> stop, const config::Config& config,
                           std::optional<live::live_partials::LivePartialPublisher> publisher,
                           capture::live_session::ProcessStep process, std::function<void()> file_abandoned) {
  try {
    capture.worker = std::thread([stop = std::move(stop), config, publisher = std::move(publisher),
                                  process = std::move(process), file_abandoned = std::move(file_abandoned),
                                  report = capture.report]() mutable {
      // Linux keeps 15 characters of a thread's name: "copilot-live-ca".
      ::pthread_setname_np(::pthread_self(), std::string(std::string_view("copilot-live-capture").substr(0, 15)).c_str());
      std::optional<std::expected<live::live_transcript::LiveTranscriptSummary, OrvaneError>> result;
      bool panicked = false;
      try {
        live_transcriber::StandaloneServices services;
        services.process = std::move(process);
        services.file_abandoned = std::move(file_abandoned);
        result = live_transcriber::run_standalone_session(stop, config, std::nullopt, std::move(publisher), false, {},
                                                          std::move(services));
      } catch (const std::exception& e) {
        spdlog::error("in-process live capture failed: {}", e.what());
        panicked = true;
      } catch (...) {
        panicked = true;
      }
      const std::lock_guard lock(report->lock);
      report->result = std::move(result);
      report->panicked = panicked;
      report->done = true;
    });
  } catch (const std::system_error& e) {
    return std::unexpected(SessionError(fmt::format("Coach could not start its live capture: {}", e.what())));
  }
  return {};
}

// The one session: what the loop carries from pass to pass.
struct Session {
  Session(const SessionRequest& r, const SessionHooks& h)
      : request(r), hooks(h), clock(h.clock ? h.clock : std::make_shared<SystemCopilotClock>()) {}

  const SessionRequest& request;
  const SessionHooks& hooks;
  const std::shared_ptr<const CopilotClock> clock;
  std::shared_ptr<const CopilotModel> model;
  std::unique_ptr<CopilotRunner> runner;
  std::string provider_selection;
  std::string battle_card;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  bool paused = false;
  bool attached_at_start = false;
  bool owner_stopped = false;
  std::optional<cp::relay::CaptureRelayClient> relay;
  cp::RelayCursor relay_cursor;
  cp::EvidenceMode evidence_mode = cp::EvidenceMode::FinalOnly;
  std::string listening;
  std::uint64_t events_cursor = 0;
  std::uint64_t utterances = 0;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> last_partial;
  Clock::time_point next_reconnect{};
  MonotonicInstant last_status{};
  std::uint64_t epoch = 0;
  EvidenceWindow window;
  std::optional<OwnCapture> own;
  // The texts shown lately and when: a model that answers every new sentence the same
  // way would otherwise print one hint again and again.
  std::vector<std::pair<std::string, MonotonicInstant>> shown_texts;

  // True when `nudge` says what a nudge shown within its lifetime (or the policy's
  // spacing, when longer) already said; otherwise it is remembered as shown now.
  bool repeats(const cp::Nudge& nudge) {
    const MonotonicInstant now = clock->monotonic_now();
    const auto spacing = std::chrono::milliseconds(
        std::max<std::uint64_t>(nudge.ttl_ms, runner->health().policy.effective_minimum_interval_ms));
    std::erase_if(shown_texts, [&](const auto& entry) { return now - entry.second >= spacing; });
    const std::string text = base::text::ascii_lower(base::text::trim_white_space(nudge.text));
    for (const auto& entry : shown_texts)
      if (entry.first == text) return true;
    shown_texts.emplace_back(text, now);
    return false;
  }

  void say(std::string_view line) const {
    if (hooks.say) hooks.say(line);
  }
  std::string outside(std::string_view text) const { return hooks.outside_text ? hooks.outside_text(text) : std::string(text); }
  bool stop_asked() const { return stop->load() || (hooks.stop_asked && hooks.stop_asked()); }
  std::string listening_summary() const { return hooks.listening_text ? hooks.listening_text() : coach_listening_summary(); }
  base::timefmt::DateTime utc_now() const { return clock->utc_now(); }

  cp::CopilotSessionStatus status(bool active) const {
    cp::CopilotSessionStatus s;
    s.active = active;
    if (active) s.pid = static_cast<std::uint32_t>(::getpid());
    s.goal = request.goal;
    s.surface = request.surface;
    s.cursor = events_cursor;
    if (relay) s.relay_cursor = relay->cursor();
    s.evidence_mode = evidence_mode;
    s.capture_attachment = listening;
    s.provider_selection = provider_selection;
    s.input_mode =
        evidence_mode == cp::EvidenceMode::FinalOnly ? cp::CopilotInputMode::FinalOnly : cp::CopilotInputMode::Realtime;
    s.health = runner->health();
    s.updated_ts = utc_now();
    s.model_locality = std::string(locality_name(model->locality()));
    return s;
  }

  void bump() {
    if (utterances < std::numeric_limits<std::uint64_t>::max()) ++utterances;
  }

  void observe(const cp::CopilotUtterance& u, MonotonicInstant audio_at) {
    cp::CopilotRequest next;
    next.goal = request.goal;
    next.transcript.assign(window.entries().begin(), window.entries().end());
    next.battle_card = battle_card;
    next.strategy_state = cp::StrategyState::empty();
    next.session_epoch = epoch;
    next.evidence_revision = utterances;
    next.evidence_utterance_sequence = u.utterance_sequence;
    next.evidence_utterance_revision = u.revision;
    next.update_kind = u.update_kind;
    next.meeting_mode = request.mode;
    const MonotonicInstant now = clock->monotonic_now();
    EvidenceTiming timing{epoch, u.utterance_sequence, u.revision, audio_at, now, now, now};
    runner->submit(std::move(next), timing);
  }
};

Result<cp::relay::CaptureRelayClient> attach_within_two_seconds() {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(2);
  for (;;) {
    auto client = cp::relay::CaptureRelayClient::connect({});
    if (client) return std::move(*client);
    spdlog::debug("waiting for capture relay discovery: {}", client.error().text());
    if (Clock::now() >= deadline)
      return std::unexpected(
          SessionError(fmt::format("{} Attachment detail: {}", relay_unavailable, client.error().text())));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void handle_frame(Session& s, const cp::RelayFrame& frame) {
  if (const auto* t = std::get_if<cp::RelayFrame::Transcript>(&frame.value)) {
    if (const auto* gone = std::get_if<cp::RelaySuperseded>(&t->update.value)) {
      s.runner->retract_partials(s.epoch, gone->through_utterance_sequence);
      s.window.remove_partials_through(gone->through_utterance_sequence);
      return;
    }
    const auto& update = std::get<cp::RelayUtterance>(t->update.value);
    // Finals reach the session through the event log.
    if (update.utterance.update_kind == cp::UpdateKind::Final) return;
    cp::CopilotUtterance u = update.utterance;
    u.text = std::string(base::text::trim_white_space(u.text));
    if (u.text.empty()) return;
    u.source = "capture-relay";
    const std::pair identity{u.utterance_sequence, u.revision};
    if (s.last_partial != identity) {
      s.runner->supersede_partial_revision(s.epoch, u.utterance_sequence, u.revision);
      s.last_partial = identity;
    }
    s.window.remove_partial(u.utterance_sequence);
    s.window.push(u);
    s.bump();
    s.observe(u, Clock::now() - std::chrono::milliseconds(update.source_audio_age_ms));
  } else if (const auto* gap = std::get_if<cp::RelayFrame::Gap>(&frame.value)) {
    s.say(fmt::format("Copilot reattached after missing some {} updates (cursor {}; replay starts at {}).",
                      s.outside(gap->stream), gap->requested_after, gap->available_from));
  } else if (const auto* shutdown = std::get_if<cp::RelayFrame::Shutdown>(&frame.value)) {
    s.say(fmt::format("Capture owner stopped: {}. Copilot is stopping too.", s.outside(shutdown->reason)));
    s.stop->store(true);
    s.owner_stopped = true;
  }
}

void drain_relay(Session& s) {
  while (s.relay) {
    auto frame = s.relay->try_recv();
    if (!frame) {
      s.say(fmt::format("Capture attachment was interrupted ({}). Reconnecting without opening another microphone...",
                        frame.error().text()));
      s.relay_cursor = s.relay->cursor();
      s.relay.reset();
      s.next_reconnect = Clock::now() + std::chrono::milliseconds(250);
      return;
    }
    if (!*frame) break;
    handle_frame(s, **frame);
    if (s.owner_stopped) break;
  }
  if (s.relay) s.relay_cursor = s.relay->cursor();
}

void reconnect(Session& s) {
  if (!s.attached_at_start || s.relay || s.owner_stopped || Clock::now() < s.next_reconnect) return;
  auto client = cp::relay::CaptureRelayClient::connect(s.relay_cursor);
  if (!client) {
    spdlog::warn("capture relay reconnect failed: {}", client.error().text());
    s.next_reconnect = Clock::now() + std::chrono::seconds(1);
    return;
  }
  s.relay = std::move(*client);
  s.say(fmt::format("Reattached to capture owner PID {} at transcript cursor {} / nudge cursor {}.",
                    s.relay->discovery().owner_pid, s.relay->cursor().transcript_seq, s.relay->cursor().nudge_seq));
}

// The own capture's partials: each one still current enters the window and the engine.
void drain_own_partials(Session& s) {
  if (!s.own || !s.own->subscriber) return;
  namespace partials = live::live_partials;
  partials::LivePartialSubscriber& subscriber = *s.own->subscriber;
  if (const auto latest = subscriber.latest_identity(); latest && latest != s.last_partial) {
    s.runner->supersede_partial_revision(s.epoch, latest->first, latest->second);
    s.last_partial = latest;
  }
  for (;;) {
    partials::LivePartialEvent event = subscriber.try_recv();
    if (std::holds_alternative<partials::Empty>(event)) return;
    if (const auto* gone = std::get_if<partials::Superseded>(&event)) {
      s.runner->retract_partials(s.epoch, gone->through_utterance_sequence);
      s.window.remove_partials_through(gone->through_utterance_sequence);
      continue;
    }
    const auto& p = std::get<partials::LivePartial>(event);
    if (p.session_epoch != s.epoch || !subscriber.is_identity_current(s.epoch, p.utterance_sequence, p.revision))
      continue;
    const std::string_view text = base::text::trim_white_space(p.text);
    if (text.empty()) continue;
    cp::CopilotUtterance u;
    u.utterance_sequence = p.utterance_sequence;
    u.revision = p.revision;
    u.update_kind = cp::UpdateKind::Partial;
    u.source = "in-process-live";
    u.text = std::string(text);
    u.offset_ms = p.offset_ms;
    s.window.remove_partial(u.utterance_sequence);
    s.window.push(u);
    s.bump();
    // A snapshot from the future (another clock's rounding) counts as just taken.
    const MonotonicInstant now = s.clock->monotonic_now();
    s.observe(u, std::min(p.snapshot_at, now));
  }
}

// The own capture's result, when its thread has reported one; nothing while it runs.
std::optional<Result<>> poll_own_capture(Session& s) {
  if (!s.own) return std::nullopt;
  CaptureReport& report = *s.own->report;
  const std::lock_guard lock(report.lock);
  if (!report.done) return std::nullopt;
  if (report.panicked) return std::unexpected(SessionError("in-process live capture worker panicked"));
  if (!report.result) return std::unexpected(SessionError("in-process live capture worker exited without a result"));
  if (!*report.result) return std::unexpected(SessionError::from_core(report.result->error()));
  const live::live_transcript::LiveTranscriptSummary& summary = **report.result;
  s.say(fmt::format("In-process live capture ended: {} utterances in {:.1f}s ({})", summary.line_count,
                    summary.duration_secs, summary.path.string()));
  return Result<>{};
}

void follow_event_log(Session& s) {
  for (const events::EventEnvelope& envelope : events::read_events_since_seq(s.events_cursor)) {
    s.events_cursor = std::max(s.events_cursor, envelope.seq);
    const auto* final = std::get_if<events::LiveUtteranceFinal>(&envelope.event);
    if (!final) continue;
    const std::string_view text = base::text::trim_white_space(final->text);
    if (text.empty()) continue;
    if (s.window.has_partials()) {
      const std::uint64_t through = s.window.highest_partial_sequence(0);
      s.runner->retract_partials(s.epoch, through);
      s.window.remove_partials_through(through);
    }
    cp::CopilotUtterance u;
    // An event is never revised: its sequence names both the utterance and its revision.
    u.utterance_sequence = envelope.seq;
    u.revision = envelope.seq;
    u.update_kind = cp::UpdateKind::Final;
    u.source = final->source;
    u.text = std::string(text);
    u.speaker = final->speaker;
    u.offset_ms = final->offset_ms;
    u.duration_ms = final->duration_ms;
    s.window.push(u);
    s.utterances = std::max(s.utterances, envelope.seq);
    s.observe(u, s.clock->monotonic_now());
  }
}

void apply_controls(Session& s) {
  auto feedback = control::take_feedback_request();
  if (!feedback) {
    spdlog::warn("failed to read copilot feedback: {}", feedback.error().text());
  } else if (*feedback) {
    if (s.runner->feedback((*feedback)->nudge_id, (*feedback)->feedback) == FeedbackOutcome::QueueFull)
      spdlog::warn("copilot feedback queue full; feedback was not applied");
  }
  std::error_code ec;
  const bool pause = std::filesystem::exists(control::pause_path(), ec);
  if (pause == s.paused) return;
  if (pause) {
    s.runner->pause();
    s.say("Coach is paused. Your recording continues.");
  } else {
    s.runner->resume();
    s.say("Coach is listening again.");
  }
  s.paused = pause;
  if (s.hooks.pause_changed) s.hooks.pause_changed(pause);
}

// The engine's outputs; false when a nudge could not be shown.
bool drain_engine(Session& s) {
  while (auto event = s.runner->try_recv()) {
    if (!std::holds_alternative<runner_event::NudgeShown>(*event) && s.hooks.engine_output) s.hooks.engine_output(*event);
    if (const auto* error = std::get_if<runner_event::Error>(&*event)) {
      spdlog::debug("Coach suggestion failed: {}", error->text);
      s.say("Having trouble making suggestions. Coach will keep trying, and your recording is safe.");
    } else if (const auto* slow = std::get_if<runner_event::SlowLaneError>(&*event)) {
      s.say(fmt::format("Copilot depth lane degraded: {}. Fast coaching and capture continue unaffected.",
                        s.outside(slow->text)));
    } else if (const auto* shown = std::get_if<runner_event::NudgeShown>(&*event)) {
      // Only the own live capture can vouch that a partial is still the one being
      // spoken; a nudge on one it no longer reports, or on a relay's, is dropped.
      const auto& grounded_sequence = shown->nudge.grounded_partial_utterance_sequence;
      const auto& grounded_revision = shown->nudge.grounded_partial_utterance_revision;
      if (grounded_sequence && grounded_revision &&
          !(s.own && s.own->subscriber &&
            s.own->subscriber->is_identity_current(s.epoch, *grounded_sequence, *grounded_revision)))
        continue;
      if (s.repeats(shown->nudge)) continue;
      if (s.hooks.show_nudge && !s.hooks.show_nudge(shown->nudge)) return false;
      // The own capture runs no relay of its own, so only an attached session has one
      // to hand the nudge to; trying anyway would warn on every nudge.
      if (s.attached_at_start)
        if (auto sent = cp::relay::CaptureRelayClient::publish_nudge(shown->nudge); !sent)
          spdlog::warn("failed to publish nudge to capture relay: {}", sent.error().text());
    }
  }
  return true;
}

void write_status(Session& s, std::string_view failure) {
  if (auto written = control::write_session_status(s.status(true)); !written)
    spdlog::debug("{}: {}", failure, written.error().text());
  s.last_status = s.clock->monotonic_now();
}

Result<SessionEnd> run_loop(Session& s) {
  while (!s.stop_asked()) {
    std::error_code ec;
    if (std::filesystem::exists(control::stop_path(), ec)) break;
    apply_controls(s);
    if (auto ended = poll_own_capture(s)) {
      if (!*ended) return std::unexpected(std::move(ended->error()));
      return SessionEnd::Stopped;
    }
    reconnect(s);
    drain_relay(s);
    drain_own_partials(s);
    follow_event_log(s);
    if (!drain_engine(s)) return SessionEnd::NudgeNotShown;
    s.runner->tick(s.utc_now());
    if (s.hooks.passed) s.hooks.passed(*s.runner);
    if (s.clock->monotonic_now() - s.last_status >= std::chrono::seconds(1)) {
      if (!s.attached_at_start && !s.own) s.listening = s.listening_summary();
      write_status(s, "failed to update copilot status sidecar");
    }
    if (s.hooks.pause)
      s.hooks.pause(pass_pause);
    else
      std::this_thread::sleep_for(pass_pause);
  }
  return SessionEnd::Stopped;
}

Result<SessionOutcome> setup_needed(const SessionRequest& request, const RoutingError& routing) {
  const cp::CopilotSetupNeeded needed = cp::CopilotSetupNeeded::private_ai();
  cp::CopilotSessionStatus status = control::default_session_status();
  status.goal = request.goal;
  status.surface = request.surface;
  status.setup_needed = needed;
  status.capture_attachment = "Coach did not open a recording while setup is needed.";
  status.updated_ts = base::timefmt::to_utc(base::timefmt::Clock::now());
  if (auto written = control::write_session_status(status); !written)
    return std::unexpected(SessionError::from_io(written.error()));
  for (const RouteProbe& probe : routing.probes)
    if (!probe.usable)
      spdlog::debug("Coach model probe requires setup: {} / {}: {}", probe.provider, probe.model, probe.reason);
  return SessionOutcome{SessionEnd::SetupNeeded, needed};
}

// What the session listens to: the running capture's relay, its own capture, or the
// event log alone; true when its own capture is to publish partials.
Result<bool> choose_source(Session& s, const config::Config& config) {
  const bool capture_running =
      !s.request.event_log_only &&
      (owner_alive(base::data_files::recording_pid) || owner_alive(base::data_files::live_transcript_pid));
  if (capture_running) {
    auto client = attach_within_two_seconds();
    if (!client) return std::unexpected(std::move(client.error()));
    const live::live_transcript::LiveSessionStatus live = live::live_transcript::session_status();
    if (!live.active && live.recording_sidecar_disabled) return std::unexpected(SessionError(std::string(no_live_text)));
    s.evidence_mode = client->discovery().evidence_mode;
    s.listening = std::string(attached_text);
    s.relay_cursor = client->cursor();
    s.relay = std::move(*client);
    s.attached_at_start = true;
    return false;
  }
  if (s.request.live && !s.request.event_log_only) {
    // Its own capture is a live transcript: refused beside what that may not run beside.
    if (auto busy = live_transcriber::capture_refusal(base::captures::Capture::Coach))
      return std::unexpected(SessionError(busy->text()));
    const bool own_partials =
        config.copilot.live_partials &&
        base::text::equals_ignore_ascii_case(live_transcriber::resolved_standalone_backend(config), "whisper");
    s.evidence_mode = own_partials ? cp::EvidenceMode::InProcessPartials : cp::EvidenceMode::FinalOnly;
    s.listening = std::string(own_partials ? own_realtime_text : own_final_text);
    s.own.emplace();
    return own_partials;
  }
  s.listening = s.listening_summary();
  return false;
}

void start_runner(Session& s, const config::Config& config) {
  const config::CopilotConfig& settings = config.copilot;
  s.battle_card = s.request.brief.value_or("No historical context was loaded.");
  std::shared_ptr<const GroundingSource> grounding;
  if (settings.history_grounding && !s.request.brief) grounding = std::make_shared<RepositoryGrounding>(config);
  DepthIntervals intervals;
  intervals.depth = std::chrono::seconds(std::clamp<std::uint64_t>(settings.depth_refresh_secs, 30, 90));
  intervals.grounding = std::chrono::seconds(std::max<std::uint64_t>(settings.grounding_refresh_secs, 1));
  const NudgePolicy policy = NudgePolicy::for_mode(settings.nudge_ttl_ms, s.request.policy_mode.value_or(s.request.mode));
  s.runner = CopilotRunner::start_with_clock(s.model, policy, std::chrono::milliseconds(settings.partial_debounce_ms),
                                             s.clock, grounding, intervals);
  s.epoch = s.runner->session_epoch();
}

// Ends what runs, records the session as off and clears the controls (also when the
// status could not be written, so that none outlives the session); an error of these
// steps takes the place of the session's own outcome.
Result<SessionOutcome> finish(Session& s, Result<SessionEnd> ended) {
  s.stop->store(true);
  if (s.own && s.own->worker.joinable()) {
    s.own->worker.join();
    const std::lock_guard lock(s.own->report->lock);
    if (s.own->report->panicked && ended) ended = std::unexpected(SessionError("in-process live capture worker panicked"));
  }
  s.runner->stop();
  cp::CopilotSessionStatus last = s.status(false);
  last.relay_cursor.reset();
  last.health.state = cp::CopilotState::Off;
  const auto written = control::write_session_status(last);
  const auto cleared = control::clear_session_controls();
  if (!written) return std::unexpected(SessionError::from_io(written.error()));
  if (!cleared) return std::unexpected(SessionError::from_io(cleared.error()));
  s.say(s.own ? "Coach stopped. Its live capture was finalized safely." : "Coach stopped. Your recording was not changed.");
  if (!ended) return std::unexpected(std::move(ended.error()));
  return SessionOutcome{*ended, std::nullopt};
}

void announce(const Session& s, const config::Config& config) {
  s.say("Coach is getting ready...");
  s.say(s.listening);
  if (s.evidence_mode == cp::EvidenceMode::FinalOnly) s.say("Coaching on completed sentences (a bit slower).");
  if (s.attached_at_start && s.request.live)
    s.say("Coach attached to the active recording without opening another microphone.");
  if (!config.copilot.enabled) s.say("Coach is on for this meeting only.");
}

}  // namespace

bool coach_owns_capture(const copilot::CopilotSessionStatus& status) {
  return status.capture_attachment == own_realtime_text || status.capture_attachment == own_final_text;
}

std::string coach_listening_summary() {
  if (owner_alive(base::data_files::recording_pid)) return "Coach is listening to the current recording.";
  if (owner_alive(base::data_files::live_transcript_pid)) return "Coach is listening to the live meeting.";
  return "Coach is waiting for a recording to start.";
}

std::expected<SessionOutcome, SessionError> run_session(const SessionRequest& request, const config::Config& config,
                                                        const SessionHooks& hooks) {
  const config::CopilotConfig& settings = config.copilot;
  Session s(request, hooks);
  if (request.model) {
    s.model = request.model;
    s.provider_selection = request.provider_selection;
  } else {
    auto route =
        route_fast_model(model_candidates(settings), requested_provider(settings), RoutingPolicy::from_config(settings));
    if (!route) return setup_needed(request, route.error());
    s.model = route->model;
    s.provider_selection = route->reason;
  }

  std::shared_ptr<storage::PidGuard> guard = request.guard;
  if (!guard) {
    auto claimed = control::create_session_guard();
    if (!claimed) {
      spdlog::debug("Coach session lock failed: {}", claimed.error().text());
      return std::unexpected(SessionError("Coach is already running. Stop it before starting another session"));
    }
    guard = std::make_shared<storage::PidGuard>(std::move(*claimed));
    if (auto cleared = control::clear_session_controls(); !cleared)
      return std::unexpected(SessionError::from_io(cleared.error()));
  }
  auto own_partials = choose_source(s, config);
  if (!own_partials) return std::unexpected(std::move(own_partials.error()));

  spdlog::debug("Coach selected its fast model: {}", s.provider_selection);
  announce(s, config);
  start_runner(s, config);

  if (hooks.watch_stop)
    if (auto watched = hooks.watch_stop(s.stop); !watched)
      return finish(s, std::unexpected(SessionError::from_io(watched.error())));

  if (s.own) {
    std::optional<live::live_partials::LivePartialPublisher> publisher;
    if (*own_partials) {
      auto [sender, receiver] = live::live_partials::channel(s.epoch, 8, "in-process-live");
      publisher.emplace(std::move(sender));
      s.own->subscriber.emplace(std::move(receiver));
    }
    if (auto started = start_own_capture(*s.own, s.stop, config, std::move(publisher), s.hooks.process_live,
                                          s.hooks.file_abandoned); !started) {
      s.own.reset();
      return finish(s, std::unexpected(std::move(started.error())));
    }
  }

  s.events_cursor = events::latest_event_seq();
  if (auto written = control::write_session_status(s.status(true)); !written) {
    if (request.status_optional) {
      spdlog::warn("failed to write copilot status: {}", written.error().text());
    } else {
      s.stop->store(true);
      if (s.own && s.own->worker.joinable()) s.own->worker.join();
      s.runner->stop();
      return std::unexpected(SessionError::from_io(written.error()));
    }
  }
  s.last_status = s.clock->monotonic_now();
  if (hooks.listening) hooks.listening();
  return finish(s, run_loop(s));
}

}  // namespace orvane::copilot_coach
