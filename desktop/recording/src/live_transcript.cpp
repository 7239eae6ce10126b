// The live transcript commands: the gate, start, stop, status and the shortcut, and the
// small lookups beside them.
#include "orvane/desktop_recording/live_transcript.hpp"

#include <cmath>
#include <cstdio>
#include <fmt/core.h>
#include <thread>

#include "orvane/base/data_files.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/capture/resample.hpp"
#include "orvane/config/config.hpp"
#include "orvane/copilot_coach/meeting_mode.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_recording/capture_gates.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::desktop_recording::commands {

using desktop_state::Shell;

namespace {

namespace pid = storage::pid;
namespace lt = live::live_transcript;

std::filesystem::path live_pid_path() { return base::data_dir() / base::data_files::live_transcript_pid; }

bool recording_elsewhere() { return pid::holder(pid::recording_pid_path()).has_value(); }

Shell* running_shell(const LiveTranscriptServices& services) {
  return services.shell ? services.shell() : nullptr;
}

void emit_started(const LiveTranscriptServices& services) {
  Shell* shell = running_shell(services);
  if (shell == nullptr || !shell->has_window("main")) return;
  if (auto sent = shell->emit("live-transcript:started", "null"); !sent)
    std::fprintf(stderr, "[live-transcript] could not announce the start: %s\n", sent.error().text().c_str());
}

bool spawn_worker(const LiveTranscriptServices& services) {
  auto work = [services] { run_live_transcript_session(services); };
  if (services.spawn) return services.spawn(std::move(work));
  try {
    std::thread(std::move(work)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

std::optional<double> finite(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

json::Json optional_number(std::optional<double> value) { return value ? json::Json(*value) : json::Json(nullptr); }

}  // namespace

std::optional<std::string> gate_live_transcript_start(desktop_state::AppState& state,
                                                      const LiveTranscriptServices& services) {
  if (services.capture_action_refusal) {
    if (auto refusal = services.capture_action_refusal()) return refusal;
  }
  shortcut_manager::GateChecks checks;
  checks.recording_elsewhere = recording_elsewhere;
  return shortcut_manager::gate_live_transcript_start(shortcut_manager::shortcut_capture_until(), state, checks);
}

std::expected<void, commands::RecordingError> start_live_transcript(const LiveTranscriptServices& services) {
  desktop_state::AppState& state = *services.state;
  if (services.stop_dictation_mic_test) services.stop_dictation_mic_test();
  if (auto refusal = gate_live_transcript_start(state, services))
    return std::unexpected(commands::RecordingError::Refused{std::move(*refusal)});
  const auto preflight =
      services.preflight_microphone ? services.preflight_microphone() : capture::preflight_microphone_only();
  if (preflight.refusal) {
    state.live_transcript_active->store(false);
    return std::unexpected(commands::RecordingError::Refused{*preflight.refusal});
  }
  Shell* shell = running_shell(services);
  for (const auto& warning : preflight.warnings) {
    std::fprintf(stderr, "[live-transcript] %s\n", warning.c_str());
    if (shell != nullptr) (void)shell->emit("live-transcript:warning", json::dump(json::Json(warning)));
  }
  state.live_transcript_stopping->store(false);
  if (!spawn_worker(services)) {
    state.live_transcript_active->store(false);
    return std::unexpected(commands::RecordingError::LiveNotStarted{});
  }
  emit_started(services);
  return {};
}

std::expected<void, commands::RecordingError> stop_live_transcript(desktop_state::AppState& state) {
  if (state.live_transcript_active->load()) {
    state.live_transcript_stopping->store(true);
    return {};
  }
  const auto owner = pid::holder(live_pid_path());
  if (!owner) return std::unexpected(commands::RecordingError::NoLiveSession{});
  if (auto written = pid::request_stop_sentinel("stop"); !written)
    return std::unexpected(commands::RecordingError::StopSentinel{std::move(written.error())});
  // The signal goes only to the process that holds the session's file, wherever it
  // runs; the sentinel alone still ends a session that cannot be signalled.
  if (!owner->ours) {
    if (auto sent = pid::terminate_holder(live_pid_path(), *owner); !sent)
      std::fprintf(stderr, "[live-transcript] no SIGTERM sent (PID %u): %s — the stop sentinel will end it\n",
                   owner->pid, sent.error().text().c_str());
  }
  return {};
}

json::Json live_transcript_status(const LiveTranscriptServices& services) {
  const auto status = services.session_status ? services.session_status() : lt::session_status();
  const auto config = services.settings ? services.settings->load() : desktop_state::Settings::program()->load();
  const bool ours = services.state && services.state->live_transcript_active->load();
  const auto contract = copilot_coach::this_desktop_window_contract(config.privacy.hide_from_screen_share);
  const bool show = contract.decision == copilot_coach::WindowDecision::Show;

  json::Json window = json::Json::object();
  window["decision"] = json::enum_form(contract.decision);
  window["show"] = show;
  window["capabilities"] = json::write(contract.capabilities);
  window["warn_before_show"] = !show;
  window["warning"] = contract.warning ? json::Json(*contract.warning) : json::Json(nullptr);

  json::Json out = json::Json::object();
  out["active"] = ours || status.active;
  out["line_count"] = status.line_count;
  out["duration_secs"] = optional_number(finite(status.duration_secs));
  out["latestFinalAgeSecs"] =
      optional_number(status.latest_final_age_secs ? finite(*status.latest_final_age_secs) : std::nullopt);
  out["audioLevel"] = ours ? std::min<std::uint32_t>(capture::resample::current_input_level().load(), 100) : 0u;
  out["source"] = status.source ? json::Json(std::string(lt::live_source_name(*status.source))) : json::Json(nullptr);
  out["diagnostic"] = status.diagnostic ? json::Json(*status.diagnostic) : json::Json(nullptr);
  out["copilotWindowContract"] = std::move(window);
  return out;
}

void start_live_transcript_from_shortcut(const LiveTranscriptServices& services, bool released) {
  desktop_state::AppState& state = *services.state;
  if ((services.hotkeys_suppressed && services.hotkeys_suppressed()) || released ||
      !state.live_shortcut_enabled->load())
    return;
  if (state.live_transcript_active->load()) {
    state.live_transcript_stopping->store(true);
    return;
  }
  if (auto refused = gate_live_transcript_start(state, services)) {
    std::fprintf(stderr, "[shortcut] live transcript not started: %s\n", refused->c_str());
    if (services.notify) services.notify("Live Transcript", *refused);
    return;
  }
  state.live_transcript_stopping->store(false);
  if (!spawn_worker(services)) {
    state.live_transcript_active->store(false);
    std::fprintf(stderr, "[live-transcript] could not start the session: no thread could be created\n");
    return;
  }
  emit_started(services);
}

std::string live_cursor_attachment_message() {
  if (const auto owner = pid::holder(pid::recording_pid_path())) {
    if (owner->ours) return fmt::format("Attached to the recording event cursor for PID {}.", owner->pid);
    return fmt::format("Attached to the shared event cursor; recording remains owned by PID {}.", owner->pid);
  }
  if (const auto owner = pid::holder(live_pid_path())) {
    if (owner->ours) return fmt::format("Attached to the live transcript event cursor for PID {}.", owner->pid);
    return fmt::format("Attached to the shared event cursor; live transcript remains owned by PID {}.", owner->pid);
  }
  return "Waiting for a recording or live transcript to publish speech.";
}

std::optional<std::string> model_size_label(std::string_view id) {
  if (id == "tiny" || id == "tiny.en") return "~75 MB";
  if (id == "base" || id == "base.en") return "~142 MB";
  if (id == "small" || id == "small.en") return "~466 MB";
  if (id == "medium" || id == "medium.en") return "~1.5 GB";
  if (id == "large" || id == "large-v1" || id == "large-v2" || id == "large-v3") return "~3.0 GB";
  if (id == "large-v3-turbo-q5_0") return "~574 MB";
  return std::nullopt;
}

std::string escape_applescript_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else if (c == '\n')
      out += ' ';
    else
      out += c;
  }
  return out;
}

}  // namespace orvane::desktop_recording::commands

namespace orvane::desktop_recording {

namespace dd = desktop_dispatch;

void bind_live_transcript_rows(dd::Rows& rows, const commands::LiveTranscriptServices& services) {
  rows.bind("cmd_start_live_transcript", dd::command([services] {
              // The preflight asks the sound server: off the task's worker when a pool exists.
              dd::TaskRuntime* pool = services.runtime ? services.runtime() : nullptr;
              if (pool == nullptr) return commands::start_live_transcript(services);
              return pool->blocking([services] { return commands::start_live_transcript(services); }).get();
            }));
  rows.bind("cmd_stop_live_transcript", dd::command([state = services.state] {
              return commands::stop_live_transcript(*state);
            }));
  rows.bind("cmd_live_transcript_status",
            dd::command([services] { return dd::answer_record(commands::live_transcript_status(services)); }));
}

}  // namespace orvane::desktop_recording
