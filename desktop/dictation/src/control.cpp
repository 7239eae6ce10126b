// The dictation's start, cancel and phase, the guard that clears a session, and the rows.
#include "orvane/desktop_dictation/dictation_control.hpp"

#include <unistd.h>

#include <cstdio>
#include <limits>
#include <fmt/core.h>
#include <thread>

#include "orvane/base/data_files.hpp"
#include "orvane/base/diag.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/desktop_dictation/dictation_overlay.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_main/main_window.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::desktop_dictation::commands {

using desktop_state::DictationOverlayState;
using desktop_state::Shell;

namespace {

namespace dd = desktop_dispatch;

Shell* running_shell(const DictationServices& services) {
  return services.shell ? services.shell() : nullptr;
}

void log_focus(const DictationServices& services, std::string_view step,
               const std::optional<desktop_state::text_insertion::TargetContext>& target, std::optional<bool> hidden,
               std::optional<std::string> note = std::nullopt) {
  if (services.log_focus) services.log_focus(step, target, hidden, std::move(note));
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (const auto word : words)
    if (text.find(word) != std::string_view::npos) return true;
  return false;
}

std::optional<std::string> refusal_after_claim(const DictationServices& services, const config::Config& config) {
  if (services.permission_refusal) {
    if (auto refused = services.permission_refusal(config)) return refused;
  }
  auto ask = [&] {
    return services.preflight_microphone ? services.preflight_microphone() : capture::preflight_microphone_only();
  };
  // The preflight asks the sound server: on the blocking pool when there is one. The rest
  // of the start stays on the caller's thread, which may be the main one the shell's
  // window calls need.
  dd::TaskRuntime* pool = services.runtime ? services.runtime() : nullptr;
  const auto preflight = pool != nullptr ? pool->blocking(ask).get() : ask();
  if (preflight.refusal) return preflight.refusal;
  Shell* shell = running_shell(services);
  for (const auto& warning : preflight.warnings) {
    std::fprintf(stderr, "[dictation] %s\n", warning.c_str());
    if (shell != nullptr) (void)shell->emit("dictation:warning", json::dump(json::Json(warning)));
  }
  return std::nullopt;
}

// The main window steps aside while the text goes to another application, so the
// target keeps the keyboard; a failed query counts as a window not in the way. The
// session keeps where it stood, to give it back there.
void hide_main_window(const DictationServices& services, DictationSession& session) {
  const auto& target = session.target;
  Shell* shell = running_shell(services);
  if (shell == nullptr || !shell->has_window("main")) return;
  if (target && is_own_target(*target, services.own_app_id)) return;
  if (!shell->is_visible("main").value_or(false) || shell->is_minimized("main").value_or(false)) return;
  const auto position = shell->outer_position("main");
  if (auto hidden = shell->hide_window("main"); !hidden) {
    base::diag::logger("orvane_desktop::dictation")
        ->warn("could not hide main window during dictation: {}", hidden.error().text());
    log_focus(services, "main_window_hide_failed", target, false, hidden.error().text());
    return;
  }
  session.main_window_hidden = true;
  if (position) session.main_window_position = *position;
  log_focus(services, "main_window_hidden", target, true);
}

bool spawn_session(const DictationServices& services, std::shared_ptr<DictationStart> start) {
  auto work = [start] { run_dictation_session(*start); };
  if (services.spawn) return services.spawn(std::move(work));
  try {
    std::thread(std::move(work)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

bool dictation_pid_status() {
  // A missing, stale or unreadable claim is no dictation at all.
  return storage::pid::holder(base::data_dir() / base::data_files::dictation_pid).has_value();
}

bool dictation_running(const desktop_state::AppState& state) {
  if (state.recording_active->load() || state.recording_starting->load() || state.dictation_active->load() ||
      state.live_transcript_active->load())
    return true;
  return desktop_main::commands::live_recording_owner();
}

std::optional<std::string> capture_style_name(std::uint8_t stored) {
  if (stored == static_cast<std::uint8_t>(DictationCaptureStyle::hold)) return "hold";
  if (stored == static_cast<std::uint8_t>(DictationCaptureStyle::locked)) return "locked";
  return std::nullopt;
}

bool is_own_target(const TargetContext& target, std::optional<std::string_view> own_app_id) {
  if (target.process_id && *target.process_id == ::getpid()) return true;
  return own_app_id && target.bundle_id && *target.bundle_id == *own_app_id;
}

std::string target_class(const std::optional<desktop_state::text_insertion::TargetContext>& target,
                         std::optional<std::string_view> own_app_id, bool remote_desktop) {
  if (!target || !target->bundle_id) return "unknown";
  const std::string_view id = *target->bundle_id;
  if (own_app_id && id == *own_app_id) return "orvane";
  if (remote_desktop) return "remote_desktop";
  if (contains_any(id, {"ghostty", "Terminal", "terminal", "iterm"})) return "terminal";
  if (contains_any(id, {"TextEdit", "Pages", "word", "notion"})) return "document";
  if (contains_any(id, {"Chrome", "Safari", "firefox", "arc"})) return "browser";
  return "other_app";
}

json::Json dictation_overlay_json(const DictationOverlayState& overlay) {
  json::Json out = json::Json::object();
  out["state"] = overlay.state;
  out["revision"] = overlay.revision;
  out["captureStyle"] = overlay.capture_style ? json::Json(*overlay.capture_style) : json::Json(nullptr);
  out["partial"] = overlay.partial ? json::Json(*overlay.partial) : json::Json(nullptr);
  if (overlay.command_failure) out["commandFailure"] = dictation_error_json(*overlay.command_failure);
  return out;
}

std::uint64_t set_dictation_phase(Shell* shell, desktop_state::AppState& state, std::string_view phase) {
  const auto style = capture_style_name(state.dictation_phase->get());
  const DictationOverlayState copy =
      state.dictation_overlay_state->with([&](DictationOverlayState& overlay) {
        overlay.state = std::string(phase);
        overlay.capture_style = style;
        if (overlay.revision != std::numeric_limits<std::uint64_t>::max()) ++overlay.revision;
        if (phase != "error") overlay.command_failure.reset();
        if (phase != "inserting" && phase != "processing" && phase != "accumulating") overlay.partial.reset();
        return overlay;
      });
  if (shell != nullptr) {
    (void)shell->emit("dictation:state", json::dump(json::Json(std::string(phase))));
    (void)shell->emit("dictation:overlay", json::dump(dictation_overlay_json(copy)));
  }
  return copy.revision;
}

void emit_dictation_failure(Shell* shell, desktop_state::AppState& state, const DictationErrorPayload& failure) {
  state.dictation_overlay_state->with(
      [&](DictationOverlayState& overlay) { overlay.command_failure = failure; });
  if (shell != nullptr) (void)shell->emit("dictation:error", json::dump(dictation_error_json(failure)));
  set_dictation_phase(shell, state, "error");
}

void emit_dictation_error(Shell* shell, desktop_state::AppState& state, std::string_view label,
                          std::string_view detail, bool calm) {
  emit_dictation_failure(shell, state, {"command_rewrite", std::string(label), std::string(detail), calm});
}

void emit_dictation_level(Shell* shell, desktop_state::AppState& state,
                          const dictation_session::DictationEvent& event) {
  namespace ev = dictation_session::event;
  if (state.dictation_cancelled->load(std::memory_order_acquire)) return;
  if (std::holds_alternative<ev::Listening>(event) || std::holds_alternative<ev::Accumulating>(event))
    set_dictation_phase(shell, state, "listening");
  else if (std::holds_alternative<ev::Processing>(event))
    set_dictation_phase(shell, state, "processing");
  else if (const auto* level = std::get_if<ev::Level>(&event); level != nullptr && shell != nullptr)
    (void)shell->emit("dictation:level", json::dump(json::Json(level->level)));
}

void take_dictation_text(desktop_state::Guarded<std::optional<std::string>>& slot,
                         const dictation_session::DictationResult& result) {
  slot.set(result.text);
}

std::size_t dictation_interrupted_notice(const std::vector<std::filesystem::path>& audio, std::size_t count,
                                         const config::Config& config) {
  for (const auto& path : audio)
    if (persist_recoverable_dictation(
            path, config, std::nullopt,
            "Pellum closed before this dictation finished. Its private audio is ready to reprocess."))
      ++count;
  return count;
}

DictationSessionGuard::~DictationSessionGuard() {
  if (!services_) return;
  const DictationServices& s = *services_;
  s.state->dictation_active->store(false);
  if (s.disarm_escape) s.disarm_escape();
  s.state->dictation_cancelled->store(false);
  s.state->dictation_phase->set(no_capture_style);
  if (s.refresh_capture_indicators) s.refresh_capture_indicators();
}

std::expected<std::string, DictationCommandError> start_dictation(const DictationServices& services,
                                                           std::optional<DictationCaptureStyle> style) {
  desktop_state::AppState& state = *services.state;
  if (services.stop_dictation_mic_test) services.stop_dictation_mic_test();
  if (services.reset_field_memory) services.reset_field_memory();
  const auto press = LatencyClock::now();
  if (auto refused = desktop_recording::shortcut_manager::gate_dictation_start(
          desktop_recording::shortcut_manager::shortcut_capture_until(), state, services.gate_checks))
    return std::unexpected(DictationCommandError::StartRefused{std::move(*refused)});

  auto start = std::make_shared<DictationStart>();
  start->services = std::make_shared<const DictationServices>(services);
  start->guard.emplace(start->services);
  start->style = style;
  const auto config =
      (services.settings ? services.settings : desktop_state::Settings::program())->load();
  if (auto refused = refusal_after_claim(services, config))
    return std::unexpected(DictationCommandError::StartRefused{std::move(*refused)});

  if (services.capture_target) start->captured = services.capture_target(config);
  const auto& target = start->captured.target;
  const bool remote = target && services.is_remote_desktop && services.is_remote_desktop(*target);
  start->latency = std::make_shared<desktop_state::Guarded<DictationLatency>>(
      DictationLatency{.press = press, .target_class = target_class(target, services.own_app_id, remote)});
  log_focus(services, "session_start_target_captured", target, std::nullopt);

  DictationSession session{target};
  hide_main_window(services, session);
  const bool hidden = session.main_window_hidden;
  // The overlay shows the start before the session takes the slot: a dismissal of the
  // dictation before that arrives meanwhile still finishes that one, and one that arrives
  // later is known for what it is by the revision it saw.
  Shell* shell = running_shell(services);
  state.dictation_phase->set(style ? static_cast<std::uint8_t>(*style) : no_capture_style);
  session.start_revision = set_dictation_phase(shell, state, "starting");
  services.session->set(std::move(session));
  if (target && is_own_target(*target, services.own_app_id) && services.remember_own_focus)
    services.remember_own_focus();

  state.dictation_stopping->store(false);
  state.dictation_cancelled->store(false);
  state.dictation_release->set(std::nullopt);
  if (services.arm_escape) services.arm_escape();
  if (services.refresh_capture_indicators) services.refresh_capture_indicators();

  if (!spawn_session(services, start)) {
    start->guard.reset();
    return std::unexpected(DictationCommandError::NoThread{});
  }
  if (shell != nullptr) show_dictation_overlay(*shell, config);
  start->latency->with([](DictationLatency& l) { l.hud = LatencyClock::now(); });
  log_focus(services, "overlay_shown", target, hidden);
  if (services.restore_target_focus) services.restore_target_focus(target);
  return "Dictation started";
}

std::expected<std::string, DictationCommandError> cancel_dictation(const desktop_state::AppState& state) {
  if (state.dictation_active->load()) {
    // The engine drops the utterance it hears; the stop ends its loop.
    state.dictation_cancelled->store(true);
    state.dictation_stopping->store(true);
    return "Dictation cancellation requested";
  }
  if (dictation_pid_status()) return std::unexpected(DictationCommandError::OwnedElsewhere{});
  return std::unexpected(DictationCommandError::NotActive{});
}

void bind_dictation_session_rows(desktop_dispatch::Rows& rows, const DictationServices& services) {
  rows.bind("cmd_start_dictation", dd::command([services] { return start_dictation(services); }));
  rows.bind("cmd_cancel_dictation", dd::command([state = services.state] { return cancel_dictation(*state); }));
  rows.bind("cmd_dismiss_dictation_overlay",
            dd::command(dd::optional_key<std::uint64_t>("revision"), [services](std::optional<std::uint64_t> seen) {
              dismiss_dictation_overlay(services, seen);
            }));
  rows.bind("cmd_remember_dictation_hud_position",
            dd::command([services] { return remember_dictation_hud_position(services); }));
}

}  // namespace orvane::desktop_dictation::commands
