// The desktop Coach session: the meeting's history, the session the meeting copilot
// runs, and the surface its hooks drive; the end that every path out of the worker
// takes.
#include "orvane/desktop_coach/coach_worker.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <optional>
#include <variant>

#include "orvane/base/data_files.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/copilot_coach/control.hpp"
#include "orvane/copilot_coach/meeting_mode.hpp"
#include "orvane/copilot_coach/ollama_provider.hpp"
#include "orvane/copilot_coach/runner.hpp"
#include "orvane/copilot_coach/session.hpp"
#include "orvane/desktop_main/coach_model.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::desktop_coach::commands {

namespace {

using copilot::CopilotState;
namespace control = copilot_coach::control;
namespace cc = copilot_coach;

constexpr std::string_view no_history = "No historical context was loaded.";

bool file_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

std::string attachment(const CoachServices& s) {
  return s.attachment_message ? s.attachment_message() : cc::coach_listening_summary();
}

std::shared_ptr<const cc::CopilotModel> build_model(const CoachServices& s, const config::Config& config) {
  if (s.make_model) return s.make_model(config.copilot);
  return std::make_shared<cc::OllamaCopilotModel>(
      cc::OllamaCopilotModel::from_config(config.copilot, desktop_main::commands::coach_server_url(config)));
}

bool capture_running(const CoachServices& s) {
  if (s.capture_running) return s.capture_running();
  const auto live = [](std::string_view file) {
    return storage::pid::holder(base::data_dir() / file).has_value();
  };
  return live(base::data_files::recording_pid) || live(base::data_files::live_transcript_pid);
}

std::expected<cc::BattleCard, cc::BattleCardError> assemble_card(const CoachServices& s, const config::Config& config,
                                                                 std::string_view goal) {
  if (s.battle_card) return s.battle_card(config, goal);
  return cc::BattleCard::assemble(cc::repository_sources(config), goal);
}

// What the surface shows of one running session: the session's hooks land here and
// become surface changes, the HUD's events and the alerts for important nudges.
class HudSide {
 public:
  HudSide(const CoachServices& services, std::string model, std::shared_ptr<const cc::CopilotClock> clock,
          std::optional<std::string> history_limitation)
      : services_(services),
        model_(std::move(model)),
        clock_(std::move(clock)),
        history_limitation_(std::move(history_limitation)) {}

  cc::SessionHooks hooks() {
    cc::SessionHooks h;
    // The session's lines are the terminal's; the HUD shows the state instead.
    h.say = [](std::string_view line) { spdlog::debug("desktop Coach: {}", line); };
    h.show_nudge = [this](const copilot::Nudge& nudge) {
      show(nudge);
      return true;
    };
    h.stop_asked = [this] { return services_.state->coach_stopping->load() || coached_capture_ended(); };
    h.pause_changed = [this](bool paused) {
      paused_seen_ = paused;
      services_.state->copilot_paused->store(paused);
    };
    h.engine_output = [this](const cc::CopilotEvent& event) { handle(event); };
    h.passed = [this](const cc::CopilotRunner& engine) {
      check_health(engine);
      if (services_.after_pass) services_.after_pass(engine);
    };
    h.listening_text = [this] { return attachment(services_); };
    h.clock = clock_;
    h.pause = services_.sleep;
    return h;
  }

 private:
  std::optional<std::string> limitation() const {
    return model_limitation_ ? model_limitation_ : history_limitation_;
  }

  // The session goes with the recording (or live transcript) it coached: once one was
  // seen running, its end is the session's. A session started before any waits for one.
  bool coached_capture_ended() {
    const bool running = capture_running(services_);
    if (running) capture_seen_ = true;
    return capture_seen_ && !running;
  }

  bool hud_visible() const {
    desktop_state::Shell* shell = services_.shell ? services_.shell() : nullptr;
    if (shell == nullptr || !shell->has_window("copilot-hud")) return false;
    // A visibility that cannot be read counts as hidden: the alert is posted.
    const auto visible = shell->is_visible("copilot-hud");
    return visible && *visible;
  }

  void show(const copilot::Nudge& nudge) {
    model_limitation_.reset();
    apply_coach_nudge(services_, nudge, history_limitation_);
    if (desktop_state::Shell* shell = services_.shell ? services_.shell() : nullptr)
      if (auto sent = shell->emit("copilot:nudge", json::dump(json::write(nudge))); !sent)
        spdlog::debug("copilot:nudge not delivered: {}", sent.error().text());
    if (services_.state->coach_critical_notifications->load() && nudge.kind == copilot::NudgeKind::Watch &&
        !hud_visible() && services_.notify)
      services_.notify("Pellum noticed something", nudge.text);
  }

  void handle(const cc::CopilotEvent& event) {
    if (const auto* changed = std::get_if<cc::runner_event::State>(&event)) {
      last_engine_ = changed->state;
      apply_coach_state_change(services_, changed->state, paused_seen_, limitation(), model_, clock_->utc_now());
    } else if (const auto* failed = std::get_if<cc::runner_event::Error>(&event)) {
      model_limitation_ = fmt::format("Local model is unavailable; capture continues ({}).", failed->text);
      apply_coach_degraded(services_, *model_limitation_);
    } else if (const auto* slow = std::get_if<cc::runner_event::SlowLaneError>(&event)) {
      spdlog::warn("desktop Coach depth lane degraded: {}", slow->text);
    }
  }

  void check_health(const cc::CopilotRunner& engine) {
    const CopilotState now = engine.health().state;
    if (now == last_engine_) return;
    apply_coach_health(services_, now, paused_seen_, limitation(), model_);
    last_engine_ = now;
  }

  const CoachServices& services_;
  const std::string model_;
  const std::shared_ptr<const cc::CopilotClock> clock_;
  const std::optional<std::string> history_limitation_;
  std::optional<std::string> model_limitation_;
  CopilotState last_engine_ = CopilotState::Arming;
  bool paused_seen_ = false;
  bool capture_seen_ = false;
};

// The session until it ends; the guard is released when this returns (or throws).
void coach(const CoachServices& services, const config::Config& config, const std::string& goal,
           std::shared_ptr<storage::PidGuard> guard) {
  const config::CopilotConfig& settings = config.copilot;
  cc::SessionRequest request{.goal = goal, .surface = "hud"};
  std::optional<std::string> history_limitation;
  // The brief is always the desktop's own (the empty one without history), so the
  // engine refreshes none behind it.
  request.brief = std::string(no_history);
  if (settings.history_grounding) {
    if (auto card = assemble_card(services, config, goal))
      request.brief = card->rendered;
    else
      history_limitation = fmt::format("Meeting history is unavailable; coaching is using live transcript only ({}).",
                                       card.error().text());
  }
  if (services.state->coach_stopping->load() || file_exists(control::stop_path())) return;
  apply_coach_context_ready(services, settings.fast_model, history_limitation);

  request.model = build_model(services, config);
  request.provider_selection = fmt::format("desktop HUD selected {} / {}", "ollama", request.model->model_name());
  // The configured mode shapes the requests, not the policy: the desktop admits nudges
  // as the generic mode does.
  request.mode = cc::parse_meeting_mode(settings.mode).value_or(copilot::MeetingMode::Generic);
  request.policy_mode = copilot::MeetingMode::Generic;
  request.event_log_only = true;
  request.status_optional = true;
  request.guard = std::move(guard);

  const auto clock = services.clock ? services.clock : std::make_shared<cc::SystemCopilotClock>();
  HudSide hud(services, settings.fast_model, clock, std::move(history_limitation));
  if (auto ended = cc::run_session(request, config, hud.hooks()); !ended)
    spdlog::warn("desktop Coach session ended with an error: {}", ended.error().text());
}

}  // namespace

void run_coach_session(const CoachServices& services, config::Config config, std::string goal,
                       std::shared_ptr<storage::PidGuard> guard) {
  try {
    coach(services, config, goal, std::move(guard));
  } catch (const std::exception& e) {
    spdlog::error("desktop Coach session failed: {}", e.what());
  } catch (...) {
    spdlog::error("desktop Coach session failed");
  }
  finish_coach_session(services);
}

}  // namespace orvane::desktop_coach::commands
