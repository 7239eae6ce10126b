#include "commands/coach_start.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/output.hpp"
#include "orvane/base/data_files.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/interrupt.hpp"
#include "orvane/config/config.hpp"
#include "orvane/copilot/relay_client.hpp"
#include "orvane/copilot_coach/battle_card.hpp"
#include "orvane/copilot_coach/control.hpp"
#include "orvane/copilot_coach/meeting_mode.hpp"
#include "orvane/copilot_coach/ollama_provider.hpp"
#include "orvane/copilot_coach/routing.hpp"
#include "orvane/copilot_coach/runner.hpp"
#include "orvane/events/log.hpp"
#include "orvane/live/partials.hpp"
#include "orvane/live/session_report.hpp"
#include "orvane/live_transcriber/backends.hpp"
#include "orvane/live_transcriber/standalone.hpp"
#include "orvane/storage/pid.hpp"
#include "orvane/cli_tree/display.hpp"

namespace orvane::cli_app {

namespace cp = ::orvane::copilot;
namespace coach = ::orvane::copilot_coach;
using Clock = std::chrono::steady_clock;

void EvidenceWindow::push(cp::CopilotUtterance utterance) {
  bytes_ += utterance.text.size();
  entries_.push_back(std::move(utterance));
  trim();
}

void EvidenceWindow::trim() {
  while (!entries_.empty() && (entries_.size() > max_entries || bytes_ > max_bytes)) {
    bytes_ -= entries_.front().text.size();
    entries_.pop_front();
  }
}

std::uint64_t EvidenceWindow::highest_partial_sequence(std::uint64_t floor) const {
  std::uint64_t highest = floor;
  for (const cp::CopilotUtterance& u : entries_)
    if (u.update_kind == cp::UpdateKind::Partial) highest = std::max(highest, u.utterance_sequence);
  return highest;
}

bool EvidenceWindow::has_partials() const {
  return std::ranges::any_of(entries_, [](const auto& u) { return u.update_kind == cp::UpdateKind::Partial; });
}

void EvidenceWindow::remove_partials_through(std::uint64_t sequence) {
  std::erase_if(entries_, [&](const cp::CopilotUtterance& u) {
    const bool gone = u.update_kind == cp::UpdateKind::Partial && u.utterance_sequence <= sequence;
    if (gone) bytes_ -= u.text.size();
    return gone;
  });
}

void EvidenceWindow::remove_partial(std::uint64_t sequence) {
  std::erase_if(entries_, [&](const cp::CopilotUtterance& u) {
    const bool gone = u.update_kind == cp::UpdateKind::Partial && u.utterance_sequence == sequence;
    if (gone) bytes_ -= u.text.size();
    return gone;
  });
}

namespace {

bool owner_alive(std::string_view file) {
  return storage::pid::inspect_pid_file(base::data_dir() / file).has_value();
}

}  // namespace

std::string coach_listening_summary() {
  if (owner_alive(base::data_files::recording_pid)) return "Coach is listening to the current recording.";
  if (owner_alive(base::data_files::live_transcript_pid)) return "Coach is listening to the live meeting.";
  return "Coach is waiting for a recording to start.";
}

std::string_view nudge_label(cp::NudgeKind kind) {
  switch (kind) {
    case cp::NudgeKind::Say: return "Try saying";
    case cp::NudgeKind::Ask: return "Ask";
    case cp::NudgeKind::Clarify: return "Clarify";
    case cp::NudgeKind::Hold: return "Give it a moment";
    case cp::NudgeKind::Watch: return "Keep an eye on";
  }
  return "Try saying";
}

std::string tui_nudge_text(const cp::Nudge& nudge, bool terminal) {
  const std::string label(nudge_label(nudge.kind));
  const std::string text = cli_tree::escape_controls(nudge.text);
  const std::string chip = cli_tree::escape_controls(nudge.source_chip);
  if (!terminal) return fmt::format("{}: {} — Based on: {}\n", label, text, chip);
  return fmt::format("\n┌ \x1b[1;36m{}\x1b[0m  \x1b[2m{}\x1b[0m\n│ \x1b[1m{}\x1b[0m\n\x1b[2m└ Based on what was just said\x1b[0m\n",
                     label, chip, text);
}

namespace {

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

// Standard output is shared by the loop and nothing else, but a nudge's lines must never
// interleave with another writer's, so each goes out whole under this lock.
std::mutex stdout_lock;

CliResult<> show_nudge(const cp::Nudge& nudge, bool json_lines) {
  const std::lock_guard lock(stdout_lock);
  if (json_lines) return out(cp::nudge_json_line(nudge) + "\n");
  return out(tui_nudge_text(nudge, ::isatty(STDOUT_FILENO) == 1));
}

std::vector<std::shared_ptr<const coach::CopilotModel>> model_candidates(const config::CopilotConfig& settings) {
  return {std::make_shared<coach::OllamaCopilotModel>(coach::OllamaCopilotModel::from_config(settings)),
          std::make_shared<coach::AppleFoundationCopilotModel>("apple-foundation-model"),
          std::make_shared<coach::CloudCopilotModel>(settings.fast_model)};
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

CliResult<> start_own_capture(OwnCapture& capture, std::shared_ptr<std::atomic<bool>> stop,
                              const config::Config& config,
                              std::optional<live::live_partials::LivePartialPublisher> publisher) {
  try {
    capture.worker = std::thread([stop = std::move(stop), config, publisher = std::move(publisher),
                                  report = capture.report]() mutable {
      // Linux keeps 15 characters of a thread's name: "copilot-live-ca".
      ::pthread_setname_np(::pthread_self(), std::string(std::string_view("copilot-live-capture").substr(0, 15)).c_str());
      std::optional<std::expected<live::live_transcript::LiveTranscriptSummary, OrvaneError>> result;
      bool panicked = false;
      try {
        result = live_transcriber::run_standalone_session(stop, config, std::nullopt, std::move(publisher), false, {});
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
    return std::unexpected(CliError(fmt::format("Coach could not start its live capture: {}", e.what())));
  }
  return {};
}

// The one session: what the loop carries from pass to pass.
struct Session {
  explicit Session(const std::string& session_goal) : goal(session_goal) {}

  const std::string& goal;
  std::string surface;
  cp::MeetingMode mode = cp::MeetingMode::Generic;
  std::unique_ptr<coach::CopilotRunner> runner;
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
  Clock::time_point last_status{};
  std::uint64_t epoch = 0;
  EvidenceWindow window;
  std::optional<OwnCapture> own;

  cp::CopilotSessionStatus status(bool active) const {
    cp::CopilotSessionStatus s;
    s.active = active;
    if (active) s.pid = static_cast<std::uint32_t>(::getpid());
    s.goal = goal;
    s.surface = surface;
    s.cursor = events_cursor;
    if (relay) s.relay_cursor = relay->cursor();
    s.evidence_mode = evidence_mode;
    s.capture_attachment = listening;
    s.provider_selection = provider_selection;
    s.input_mode =
        evidence_mode == cp::EvidenceMode::FinalOnly ? cp::CopilotInputMode::FinalOnly : cp::CopilotInputMode::Realtime;
    s.health = runner->health();
    s.updated_ts = base::timefmt::to_utc(base::timefmt::Clock::now());
    return s;
  }

  void bump() {
    if (utterances < std::numeric_limits<std::uint64_t>::max()) ++utterances;
  }

  void observe(const cp::CopilotUtterance& u, Clock::time_point audio_at) {
    cp::CopilotRequest request;
    request.goal = goal;
    request.transcript.assign(window.entries().begin(), window.entries().end());
    request.battle_card = battle_card;
    request.strategy_state = cp::StrategyState::empty();
    request.session_epoch = epoch;
    request.evidence_revision = utterances;
    request.evidence_utterance_sequence = u.utterance_sequence;
    request.evidence_utterance_revision = u.revision;
    request.update_kind = u.update_kind;
    request.meeting_mode = mode;
    const Clock::time_point now = Clock::now();
    coach::EvidenceTiming timing{epoch, u.utterance_sequence, u.revision, audio_at, now, now, now};
    runner->submit(std::move(request), timing);
  }
};

CliResult<cp::relay::CaptureRelayClient> attach_within_two_seconds() {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(2);
  for (;;) {
    auto client = cp::relay::CaptureRelayClient::connect({});
    if (client) return std::move(*client);
    spdlog::debug("waiting for capture relay discovery: {}", client.error().text());
    if (Clock::now() >= deadline)
      return std::unexpected(CliError(fmt::format("{} Attachment detail: {}", relay_unavailable, client.error().text())));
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
    err(fmt::format("Copilot reattached after missing some {} updates (cursor {}; replay starts at {}).\n",
                    cli_tree::escape_controls(gap->stream), gap->requested_after, gap->available_from));
  } else if (const auto* shutdown = std::get_if<cp::RelayFrame::Shutdown>(&frame.value)) {
    err(fmt::format("Capture owner stopped: {}. Copilot is stopping too.\n", cli_tree::escape_controls(shutdown->reason)));
    s.stop->store(true);
    s.owner_stopped = true;
  }
}

void drain_relay(Session& s) {
  while (s.relay) {
    auto frame = s.relay->try_recv();
    if (!frame) {
      err(fmt::format("Capture attachment was interrupted ({}). Reconnecting without opening another microphone...\n",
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
  err(fmt::format("Reattached to capture owner PID {} at transcript cursor {} / nudge cursor {}.\n",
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
    const Clock::time_point now = Clock::now();
    s.observe(u, std::min(p.snapshot_at, now));
  }
}

// The own capture's result, when its thread has reported one; nothing while it runs.
std::optional<CliResult<>> poll_own_capture(Session& s) {
  if (!s.own) return std::nullopt;
  CaptureReport& report = *s.own->report;
  const std::lock_guard lock(report.lock);
  if (!report.done) return std::nullopt;
  if (report.panicked) return std::unexpected(CliError("in-process live capture worker panicked"));
  if (!report.result) return std::unexpected(CliError("in-process live capture worker exited without a result"));
  if (!*report.result) return std::unexpected(CliError::from_core(report.result->error()));
  const live::live_transcript::LiveTranscriptSummary& summary = **report.result;
  err(fmt::format("In-process live capture ended: {} utterances in {:.1f}s ({})\n", summary.line_count,
                  summary.duration_secs, summary.path.string()));
  return CliResult<>{};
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
    u.utterance_sequence = envelope.seq;
    u.update_kind = cp::UpdateKind::Final;
    u.source = final->source;
    u.text = std::string(text);
    u.speaker = final->speaker;
    u.offset_ms = final->offset_ms;
    u.duration_ms = final->duration_ms;
    s.window.push(u);
    s.utterances = std::max(s.utterances, envelope.seq);
    s.observe(u, Clock::now());
  }
}

void apply_controls(Session& s) {
  auto feedback = coach::control::take_feedback_request();
  if (!feedback) {
    spdlog::warn("failed to read copilot feedback: {}", feedback.error().text());
  } else if (*feedback) {
    if (s.runner->feedback((*feedback)->nudge_id, (*feedback)->feedback) == coach::FeedbackOutcome::QueueFull)
      spdlog::warn("copilot feedback queue full; feedback was not applied");
  }
  std::error_code ec;
  const bool pause = std::filesystem::exists(coach::control::pause_path(), ec);
  if (pause && !s.paused) {
    s.runner->pause();
    err("Coach is paused. Your recording continues.\n");
    s.paused = true;
  } else if (!pause && s.paused) {
    s.runner->resume();
    err("Coach is listening again.\n");
    s.paused = false;
  }
}

// The engine's outputs; a nudge that cannot be written ends the session.
CliResult<> drain_engine(Session& s) {
  const bool json_lines = s.surface == "stdout";
  while (auto event = s.runner->try_recv()) {
    if (const auto* error = std::get_if<coach::runner_event::Error>(&*event)) {
      spdlog::debug("Coach suggestion failed: {}", error->text);
      err("Having trouble making suggestions. Coach will keep trying, and your recording is safe.\n");
    } else if (const auto* slow = std::get_if<coach::runner_event::SlowLaneError>(&*event)) {
      err(fmt::format("Copilot depth lane degraded: {}. Fast coaching and capture continue unaffected.\n",
                      cli_tree::escape_controls(slow->text)));
    } else if (const auto* shown = std::get_if<coach::runner_event::NudgeShown>(&*event)) {
      // Only the own live capture can vouch that a partial is still the one being
      // spoken; a nudge on one it no longer reports, or on a relay's, is dropped.
      const auto& grounded_sequence = shown->nudge.grounded_partial_utterance_sequence;
      const auto& grounded_revision = shown->nudge.grounded_partial_utterance_revision;
      if (grounded_sequence && grounded_revision &&
          !(s.own && s.own->subscriber &&
            s.own->subscriber->is_identity_current(s.epoch, *grounded_sequence, *grounded_revision)))
        continue;
      if (auto written = show_nudge(shown->nudge, json_lines); !written) return written;
      // The own capture runs no relay of its own, so only an attached session has one
      // to hand the nudge to; trying anyway would warn on every nudge.
      if (s.attached_at_start)
        if (auto sent = cp::relay::CaptureRelayClient::publish_nudge(shown->nudge); !sent)
          spdlog::warn("failed to publish nudge to capture relay: {}", sent.error().text());
    }
  }
  return {};
}

CliResult<> run_loop(Session& s) {
  while (!s.stop->load()) {
    std::error_code ec;
    if (std::filesystem::exists(coach::control::stop_path(), ec)) break;
    apply_controls(s);
    if (auto ended = poll_own_capture(s)) return *ended;
    reconnect(s);
    drain_relay(s);
    drain_own_partials(s);
    follow_event_log(s);
    if (auto shown = drain_engine(s); !shown) return shown;
    s.runner->tick(base::timefmt::to_utc(base::timefmt::Clock::now()));
    if (Clock::now() - s.last_status >= std::chrono::seconds(1)) {
      if (!s.attached_at_start && !s.own) s.listening = coach_listening_summary();
      if (auto written = coach::control::write_session_status(s.status(true)); !written)
        spdlog::debug("failed to update copilot status sidecar: {}", written.error().text());
      s.last_status = Clock::now();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return {};
}

CliResult<> report_setup_needed(const std::string& goal, const std::string& surface,
                                const coach::RoutingError& routing) {
  const cp::CopilotSetupNeeded needed = cp::CopilotSetupNeeded::private_ai();
  cp::CopilotSessionStatus status = coach::control::default_session_status();
  status.goal = goal;
  status.surface = surface;
  status.setup_needed = needed;
  status.capture_attachment = "Coach did not open a recording while setup is needed.";
  status.updated_ts = base::timefmt::to_utc(base::timefmt::Clock::now());
  if (auto written = coach::control::write_session_status(status); !written)
    return std::unexpected(CliError::from_io(written.error()));
  for (const coach::RouteProbe& probe : routing.probes)
    if (!probe.usable)
      spdlog::debug("Coach model probe requires setup: {} / {}: {}", probe.provider, probe.model, probe.reason);
  err(fmt::format("{}\n\n{}:\n  {}\n\nThen start Coach again.\n", needed.message, needed.action.label,
                  needed.action.command));
  return {};
}

}  // namespace

CliResult<> cmd_copilot_start(const cli_tree::copilot::Start& options, config::Config& config) {
  const config::CopilotConfig& settings = config.copilot;
  if (base::text::trim_white_space(options.goal).empty())
    return std::unexpected(CliError("Tell Coach what you want help with using --goal \"...\""));
  Session s(options.goal);
  s.surface = options.surface.value_or(settings.surface);
  if (s.surface != "tui" && s.surface != "stdout")
    return std::unexpected(CliError("Coach does not recognize that display choice. Use tui or stdout in config.toml"));
  auto mode = coach::parse_meeting_mode(options.mode.value_or(settings.mode));
  if (!mode) return std::unexpected(CliError(mode.error().text()));
  s.mode = *mode;

  auto route = coach::route_fast_model(model_candidates(settings), requested_provider(settings),
                                       coach::RoutingPolicy::from_config(settings));
  if (!route) return report_setup_needed(options.goal, s.surface, route.error());
  s.provider_selection = route->reason;

  auto guard = coach::control::create_session_guard();
  if (!guard) {
    spdlog::debug("Coach session lock failed: {}", guard.error().text());
    return std::unexpected(CliError("Coach is already running. Stop it before starting another session"));
  }
  if (auto cleared = coach::control::clear_session_controls(); !cleared)
    return std::unexpected(CliError::from_io(cleared.error()));

  bool own_partials = false;
  const bool capture_running =
      owner_alive(base::data_files::recording_pid) || owner_alive(base::data_files::live_transcript_pid);
  if (capture_running) {
    auto client = attach_within_two_seconds();
    if (!client) return std::unexpected(std::move(client.error()));
    const live::live_transcript::LiveSessionStatus live = live::live_transcript::session_status();
    if (!live.active && live.recording_sidecar_disabled) return std::unexpected(CliError(std::string(no_live_text)));
    s.evidence_mode = client->discovery().evidence_mode;
    s.listening = std::string(attached_text);
    s.relay_cursor = client->cursor();
    s.relay = std::move(*client);
    s.attached_at_start = true;
  } else if (options.live) {
    own_partials = settings.live_partials &&
                   base::text::equals_ignore_ascii_case(live_transcriber::resolved_standalone_backend(config), "whisper");
    s.evidence_mode = own_partials ? cp::EvidenceMode::InProcessPartials : cp::EvidenceMode::FinalOnly;
    s.listening = std::string(own_partials ? own_realtime_text : own_final_text);
    s.own.emplace();
  } else {
    s.listening = coach_listening_summary();
  }

  err("Coach is getting ready...\n");
  spdlog::debug("Coach selected its fast model: {}", route->reason);
  err(s.listening + "\n");
  if (s.evidence_mode == cp::EvidenceMode::FinalOnly) err("Coaching on completed sentences (a bit slower).\n");
  if (s.attached_at_start && options.live)
    err("Coach attached to the active recording without opening another microphone.\n");
  if (!settings.enabled) err("Coach is on for this meeting only.\n");

  coach::BattleCard brief;
  brief.rendered = "No historical context was loaded.";
  s.battle_card = brief.rendered;
  std::shared_ptr<const coach::GroundingSource> grounding;
  if (settings.history_grounding) grounding = std::make_shared<coach::RepositoryGrounding>(config);
  coach::DepthIntervals intervals;
  intervals.depth = std::chrono::seconds(std::clamp<std::uint64_t>(settings.depth_refresh_secs, 30, 90));
  intervals.grounding = std::chrono::seconds(std::max<std::uint64_t>(settings.grounding_refresh_secs, 1));
  s.runner = coach::CopilotRunner::start_with_depth(route->model,
                                                    coach::NudgePolicy::for_mode(settings.nudge_ttl_ms, s.mode),
                                                    std::chrono::milliseconds(settings.partial_debounce_ms),
                                                    grounding, intervals);
  s.epoch = s.runner->session_epoch();

  auto finish = [&](CliResult<> result) -> CliResult<> {
    s.stop->store(true);
    if (s.own && s.own->worker.joinable()) {
      s.own->worker.join();
      const std::lock_guard lock(s.own->report->lock);
      if (s.own->report->panicked && result) result = std::unexpected(CliError("in-process live capture worker panicked"));
    }
    s.runner->stop();
    cp::CopilotSessionStatus last = s.status(false);
    last.relay_cursor.reset();
    last.health.state = cp::CopilotState::Off;
    if (auto written = coach::control::write_session_status(last); !written)
      return std::unexpected(CliError::from_io(written.error()));
    if (auto cleared = coach::control::clear_session_controls(); !cleared)
      return std::unexpected(CliError::from_io(cleared.error()));
    err(s.own ? "Coach stopped. Its live capture was finalized safely.\n" : "Coach stopped. Your recording was not changed.\n");
    return result;
  };

  if (auto handler = base::interrupt::install_stop_handler(s.stop, "Stopping Coach..."); !handler)
    return finish(std::unexpected(CliError::from_io(handler.error())));

  if (s.own) {
    std::optional<live::live_partials::LivePartialPublisher> publisher;
    if (own_partials) {
      auto [sender, receiver] = live::live_partials::channel(s.epoch, 8, "in-process-live");
      publisher.emplace(std::move(sender));
      s.own->subscriber.emplace(std::move(receiver));
    }
    if (auto started = start_own_capture(*s.own, s.stop, config, std::move(publisher)); !started) {
      s.own.reset();
      return finish(std::move(started));
    }
  }

  s.events_cursor = events::latest_event_seq();
  if (auto written = coach::control::write_session_status(s.status(true)); !written) {
    s.stop->store(true);
    if (s.own && s.own->worker.joinable()) s.own->worker.join();
    s.runner->stop();
    return std::unexpected(CliError::from_io(written.error()));
  }
  s.last_status = Clock::now();
  err(fmt::format("Coach is listening in {} mode. Press Ctrl-C or run `pellum coach stop` to stop.\n",
                  coach::mode_text(s.mode)));
  return finish(run_loop(s));
}

}  // namespace orvane::cli_app
