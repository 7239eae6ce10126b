// The desktop Coach session: start-up, the 200 ms loop over the event log and the
// engine, and the end that every path out of the worker takes.
#include "orvane/desktop/coach_worker.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <variant>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/copilot_coach/control.hpp"
#include "orvane/copilot_coach/meeting_mode.hpp"
#include "orvane/copilot_coach/nudge_policy.hpp"
#include "orvane/copilot_coach/ollama_provider.hpp"
#include "orvane/copilot_coach/session.hpp"
#include "orvane/events/log.hpp"

namespace orvane::desktop::commands {

namespace {

using copilot::CopilotState;
namespace control = copilot_coach::control;
namespace cc = copilot_coach;

constexpr auto loop_pause = std::chrono::milliseconds(200);
constexpr std::string_view no_history = "No historical context was loaded.";

bool file_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

std::string attachment(const CoachServices& s) {
  return s.attachment_message ? s.attachment_message() : cc::coach_listening_summary();
}

std::shared_ptr<const cc::CopilotModel> build_model(const CoachServices& s, const config::CopilotConfig& settings) {
  if (s.make_model) return s.make_model(settings);
  return std::make_shared<cc::OllamaCopilotModel>(cc::OllamaCopilotModel::from_config(settings));
}

std::expected<cc::BattleCard, cc::BattleCardError> assemble_card(const CoachServices& s, const config::Config& config,
                                                                 std::string_view goal) {
  if (s.battle_card) return s.battle_card(config, goal);
  return cc::BattleCard::assemble(cc::repository_sources(config), goal);
}

}  // namespace

CoachWorker::CoachWorker(CoachServices services, config::Config config, std::string goal,
                         std::shared_ptr<storage::PidGuard> guard)
    : services_(std::move(services)),
      config_(std::move(config)),
      goal_(std::move(goal)),
      guard_(std::move(guard)),
      clock_(services_.clock ? services_.clock : std::make_shared<cc::SystemCopilotClock>()),
      battle_card_(no_history) {}

CoachWorker::~CoachWorker() { end(); }

bool CoachWorker::start_up() {
  const config::CopilotConfig& settings = config_.copilot;
  if (settings.history_grounding) {
    auto card = assemble_card(services_, config_, goal_);
    if (card) {
      battle_card_ = card->rendered;
    } else {
      history_limitation_ = fmt::format("Meeting history is unavailable; coaching is using live transcript only ({}).",
                                        card.error().text());
    }
  }
  AppState& app = *services_.state;
  if (app.coach_stopping->load() || file_exists(control::stop_path())) return false;
  apply_coach_context_ready(services_, settings.fast_model, history_limitation_);

  model_ = build_model(services_, settings);
  // The configured mode shapes the requests, not the policy: the desktop admits nudges
  // as the generic mode does.
  runner_ = cc::CopilotRunner::start_with_clock(
      model_, cc::NudgePolicy::for_mode(settings.nudge_ttl_ms, copilot::MeetingMode::Generic),
      std::chrono::nanoseconds(0), clock_, nullptr, cc::DepthIntervals{});
  epoch_ = runner_->session_epoch();
  mode_ = cc::parse_meeting_mode(settings.mode).value_or(copilot::MeetingMode::Generic);
  cursor_ = events::latest_event_seq();
  window_ = {};
  health_ = runner_->health();

  status_.active = true;
  status_.pid = static_cast<std::uint32_t>(::getpid());
  status_.goal = goal_;
  status_.surface = "hud";
  status_.evidence_mode = copilot::EvidenceMode::FinalOnly;
  status_.provider_selection = fmt::format("desktop HUD selected {} / {}", "ollama", model_->model_name());
  status_.input_mode = copilot::CopilotInputMode::FinalOnly;
  status_.model_locality = std::string(cc::locality_name(model_->locality()));
  write_status(true);
  // So that the first pass writes the status again.
  last_status_ = clock_->monotonic_now() - std::chrono::seconds(2);
  return true;
}

void CoachWorker::write_status(bool first) {
  status_.cursor = cursor_;
  status_.capture_attachment = attachment(services_);
  status_.health = health_;
  status_.updated_ts = clock_->utc_now();
  if (auto written = control::write_session_status(status_); !written)
    spdlog::warn("{}: {}", first ? "failed to write desktop copilot status" : "failed to update desktop copilot status",
                 written.error().text());
}

std::optional<std::string> CoachWorker::limitation() const {
  return model_limitation_ ? model_limitation_ : history_limitation_;
}

bool CoachWorker::hud_visible() const {
  Shell* shell = services_.shell ? services_.shell() : nullptr;
  if (shell == nullptr || !shell->has_window("copilot-hud")) return false;
  // A visibility that cannot be read counts as hidden: the alert is posted.
  const auto visible = shell->is_visible("copilot-hud");
  return visible && *visible;
}

void CoachWorker::read_pause_file() {
  const bool paused = file_exists(control::pause_path());
  if (paused == paused_seen_) return;
  paused_seen_ = paused;
  services_.state->copilot_paused->store(paused);
  if (paused)
    runner_->pause();
  else
    runner_->resume();
}

void CoachWorker::follow_events() {
  for (const events::EventEnvelope& envelope : events::read_events_since_seq(cursor_)) {
    cursor_ = std::max(cursor_, envelope.seq);
    const auto* final = std::get_if<events::LiveUtteranceFinal>(&envelope.event);
    if (final == nullptr || base::text::trim_white_space(final->text).empty()) continue;
    copilot::CopilotUtterance u;
    u.utterance_sequence = envelope.seq;
    u.revision = envelope.seq;
    u.update_kind = copilot::UpdateKind::Final;
    u.source = final->source;
    u.text = final->text;
    u.speaker = final->speaker;
    u.offset_ms = final->offset_ms;
    u.duration_ms = final->duration_ms;
    window_.push(std::move(u));

    copilot::CopilotRequest request;
    request.goal = goal_;
    request.transcript.assign(window_.entries().begin(), window_.entries().end());
    request.battle_card = battle_card_;
    request.strategy_state = copilot::StrategyState::empty();
    request.meeting_mode = mode_;
    request.session_epoch = epoch_;
    request.evidence_revision = envelope.seq;
    request.evidence_utterance_sequence = envelope.seq;
    request.evidence_utterance_revision = envelope.seq;
    (void)runner_->submit(std::move(request));
  }
}

void CoachWorker::handle(const cc::CopilotEvent& event) {
  AppState& app = *services_.state;
  if (const auto* shown = std::get_if<cc::runner_event::NudgeShown>(&event)) {
    model_limitation_.reset();
    apply_coach_nudge(services_, shown->nudge, history_limitation_);
    if (Shell* shell = services_.shell ? services_.shell() : nullptr)
      if (auto sent = shell->emit("copilot:nudge", json::dump(json::write(shown->nudge))); !sent)
        spdlog::debug("copilot:nudge not delivered: {}", sent.error().text());
    if (app.coach_critical_notifications->load() && shown->nudge.kind == copilot::NudgeKind::Watch && !hud_visible() &&
        services_.notify)
      services_.notify("Pellum noticed something", shown->nudge.text);
  } else if (const auto* changed = std::get_if<cc::runner_event::State>(&event)) {
    last_engine_ = changed->state;
    apply_coach_state_change(services_, changed->state, paused_seen_, limitation(), config_.copilot.fast_model,
                             clock_->utc_now());
  } else if (const auto* failed = std::get_if<cc::runner_event::Error>(&event)) {
    model_limitation_ = fmt::format("Local model is unavailable; capture continues ({}).", failed->text);
    apply_coach_degraded(services_, *model_limitation_);
  } else if (const auto* slow = std::get_if<cc::runner_event::SlowLaneError>(&event)) {
    spdlog::warn("desktop Coach depth lane degraded: {}", slow->text);
  }
}

void CoachWorker::check_health() {
  health_ = runner_->health();
  if (health_.state == last_engine_) return;
  apply_coach_health(services_, health_.state, paused_seen_, limitation(), config_.copilot.fast_model);
  last_engine_ = health_.state;
}

bool CoachWorker::pass() {
  if (file_exists(control::stop_path())) return false;
  read_pause_file();
  follow_events();
  while (auto event = runner_->try_recv()) handle(*event);
  runner_->tick(clock_->utc_now());
  check_health();
  if (clock_->monotonic_now() - last_status_ >= std::chrono::seconds(1)) {
    write_status(false);
    last_status_ = clock_->monotonic_now();
  }
  return true;
}

void CoachWorker::end() {
  if (ended_) return;
  ended_ = true;
  if (runner_) {
    runner_->stop();
    copilot::CopilotSessionStatus last = status_;
    last.active = false;
    last.pid.reset();
    last.health = runner_->health();
    last.health.state = CopilotState::Off;
    last.updated_ts = clock_->utc_now();
    if (auto written = control::write_session_status(last); !written)
      spdlog::warn("failed to write stopped desktop copilot status: {}", written.error().text());
    if (auto cleared = control::clear_session_controls(); !cleared)
      spdlog::warn("failed to clear desktop copilot controls: {}", cleared.error().text());
  }
  guard_.reset();
  finish_coach_session(services_);
}

void run_coach_session(const CoachServices& services, config::Config config, std::string goal,
                       std::shared_ptr<storage::PidGuard> guard) {
  const auto sleep =
      services.sleep ? services.sleep : [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  const std::atomic<bool>& stop = *services.state->coach_stopping;
  try {
    CoachWorker worker(services, std::move(config), std::move(goal), std::move(guard));
    if (!worker.start_up()) return;
    while (!stop.load() && worker.pass()) {
      sleep(loop_pause);
      if (stop.load()) break;
    }
  } catch (const std::exception& e) {
    // The worker's destructor has ended the session; this only says why.
    spdlog::error("desktop Coach session failed: {}", e.what());
  }
}

}  // namespace orvane::desktop::commands
