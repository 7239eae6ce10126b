// The call gates: automatic recording of a detected call, the call prompt's start and
// the one-time "stop when the call ends" default.
#include "orvane/desktop_call_prompts/call_gates.hpp"

#include <fmt/format.h>

#include <cstdio>

#include <spdlog/spdlog.h>

#include "orvane/base/paths.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/config/account_sections.hpp"
#include "orvane/config/call_apps.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_call_prompts/meeting_prompt.hpp"
#include "orvane/desktop_dispatch/command.hpp"

namespace orvane::desktop_call_prompts::commands {

namespace cd = call_detect;

namespace {

constexpr std::string_view already_pending = "A call start or confirmation is already pending.";
constexpr std::string_view not_current =
    "This detected call is no longer current. Wait for a new prompt or start from Pellum.";

bool auto_record_applies(const config::Config& config, std::string_view app_name) {
  const auto& calls = config.call_detection;
  if (!calls.enabled || !calls.auto_record) return false;
  const auto id = config::auto_record_app_id(app_name);
  if (!id) return false;
  for (const auto& entry : calls.auto_record_apps)
    if (config::auto_record_app_id(entry) == id) return true;
  return false;
}

void emit(const CallPromptServices& s, desktop_state::Guarded<cd::CallPromptState>& prompts, bool cleared) {
  desktop_state::Shell* shell = s.shell ? s.shell() : nullptr;
  if (shell == nullptr) return;
  cd::PromptHost host;
  host.prompts = &prompts;
  host.shell = s.shell;
  call_prompt::emit_prompt_state(host);
  if (!cleared) return;
  if (auto sent = shell->emit("call:cleared", "null"); !sent)
    spdlog::warn("call:cleared could not be sent: {}", sent.error().text());
}

}  // namespace

std::expected<void, call_prompt::CallPromptError> auto_record_detected_call(desktop_state::AppState& state,
                                                                            const AutoRecordServices& s,
                                                                            std::string_view app_name) {
  using Error = call_prompt::CallPromptError;
  auto config = s.settings ? s.settings->load_strict() : desktop_state::Settings::program()->load_strict();
  if (!config) return std::unexpected(Error::Settings{config.error()});
  if (!auto_record_applies(*config, app_name)) return std::unexpected(Error::AutomaticOff{});
  if (s.consent_disclosure && s.consent_disclosure(*config)) return std::unexpected(Error::ConsentFirst{});
  if (!s.live_capture_plan) return std::unexpected(Error::NoNativeCapture{});
  const CallCapturePlan plan = s.live_capture_plan(*config);
  if (!plan.both_sides) {
    if (!plan.reason) return std::unexpected(Error::NoNativeCapture{});
    return std::unexpected(Error::CaptureUnavailable{*plan.reason});
  }
  if (s.gate_capture_action)
    if (auto refused = s.gate_capture_action()) return std::unexpected(Error::Refused{std::move(*refused)});
  if (!s.spawn_recording_worker) return std::unexpected(Error::NoCallStart{});

  state.started_from_call->store(true);
  state.call_end_watch->store(true);
  state.call_end_dismissed->store(false);
  state.call_end_countdown_running->store(false);
  if (s.clear_call_end_notice) s.clear_call_end_notice();
  state.auto_record_app->set(std::string(app_name));
  desktop_recording::commands::RecordingRequest request;
  request.mode = storage::RecordingMode::Meeting;
  request.style = desktop_recording::commands::CaptureStyle::Call;
  request.discard = state.discard_capture;
  request.started_from_call_origin = true;
  if (auto spawned = s.spawn_recording_worker(std::move(request), *config); !spawned)
    return std::unexpected(std::move(spawned.error()));
  return {};
}

std::expected<json::Json, PromptStartFailure> call_prompt_start(desktop_state::AppState& state,
                                                                desktop_state::Guarded<cd::CallPromptState>& prompts,
                                                                const CallPromptServices& s,
                                                                std::string_view session_id) {
  struct Claim {
    std::optional<std::string> refusal;
    std::string token;
    cd::CallPromptState offer;
  };
  Claim claim = prompts.with([&](cd::CallPromptState& p) {
    Claim c;
    if (p.start_request || p.pending_confirmation) {
      c.refusal = std::string(already_pending);
      return c;
    }
    if (!p.is_session(session_id) || !p.offered || p.dismissed) {
      c.refusal = std::string(not_current);
      return c;
    }
    cd::saturating_increment(p.start_counter);
    c.token = fmt::format("{}-{}", p.session_id, p.start_counter);
    p.start_requested = true;
    p.start_request = c.token;
    p.bump();
    c.offer = p;
    return c;
  });
  if (claim.refusal) return std::unexpected(std::move(*claim.refusal));

  // The start may take seconds: it runs with the state unlocked, and the token tells a
  // late result from one that still owns the prompt.
  emit(s, prompts, false);
  const cd::CallPrompt& offer = *claim.offer.prompt;
  cd::set_prompt_app(offer.process_name);
  PromptRecordingStart start;
  if (s.call_prompt_title)
    start.title = s.call_prompt_title(claim.offer);
  else if (offer.calendar_event)
    start.title = offer.calendar_event->title;
  // The calendar helper writes local minutes; the recording's start takes RFC 3339 only.
  if (offer.calendar_event)
    start.calendar_event = call_prompt::refreshed_event(*offer.calendar_event, base::timefmt::Clock::now());
  std::expected<json::Json, UserError> started = std::unexpected(
      UserError::make("recording.start_failed", std::nullopt, "the call prompt's recording start is not set"));
  if (s.start_recording) started = s.start_recording(start);
  const bool busy = state.recording_active->load() || state.recording_starting->load();
  // Nothing started: the call waits for the consent its settings require.
  std::optional<cd::CallConsentRequest> asked;
  if (started && started->is_object() && started->value("status", "") == "consentRequired") {
    asked.emplace();
    asked->request_id = claim.token;
    asked->disclosure = started->value("disclosure", "");
    asked->title = start.title;
    if (start.calendar_event) asked->calendar_event = json::write(*start.calendar_event);
  }
  prompts.with([&](cd::CallPromptState& p) {
    if (p.start_request == claim.token) p.start_request.reset();
    if (p.prompt && p.session_id == claim.offer.session_id) {
      p.start_requested = false;
      // Offered again only when nothing else records: a start refused because another
      // recording runs must not bring the same call back.
      if (started || busy) {
        p.dismissed = true;
        if (p.prompt->meeting_key) p.handled_keys.insert(*p.prompt->meeting_key);
      }
    }
    if (started) p.pending_confirmation = asked;
    p.bump();
  });
  if (!started) {
    cd::set_prompt_app(std::nullopt);
    emit(s, prompts, false);
    return std::unexpected(std::move(started.error()));
  }
  emit(s, prompts, !asked);
  if (asked) {
    if (s.show_main_window) s.show_main_window();
    if (desktop_state::Shell* shell = s.shell ? s.shell() : nullptr)
      if (auto sent = shell->emit("call:consent-pending", "null"); !sent)
        spdlog::warn("call:consent-pending could not be sent: {}", sent.error().text());
  }
  return std::move(*started);
}

std::expected<void, IoError> write_call_end_stop_decided(const std::filesystem::path& data_dir) {
  const auto marker = data_dir / call_end_stop_decided;
  if (auto made = base::ensure_data_dir_for(marker); !made) return std::unexpected(made.error());
  return base::util::write_atomic(marker, "1");
}

void migrate_call_end_stop_default(const std::filesystem::path& config_path, const std::filesystem::path& data_dir) {
  if (base::util::exists_no_follow(data_dir / call_end_stop_decided)) return;
  const auto failed = [](std::string_view why) {
    std::fputs(fmt::format("[call-detect] could not turn on stop when the call ends: {}\n", why).c_str(), stderr);
  };
  // Strictly: a malformed file saved back would lose every other setting in it.
  auto config = config::Config::load_strict_from(config_path);
  if (!config) return failed(config.error().message());
  if (!config->call_detection.stop_when_call_ends) {
    config->call_detection.stop_when_call_ends = true;
    if (auto saved = config->save_to(config_path); !saved) return failed(saved.error().text());
  }
  if (auto written = write_call_end_stop_decided(data_dir); !written)
    spdlog::warn("[call-detect] could not write {}: {}", call_end_stop_decided, written.error().text());
}

std::optional<std::string> call_prompt_title(const call_detect::CallPromptState& prompts,
                                             std::string_view requested_id) {
  if (!prompts.is_session(requested_id)) return std::nullopt;
  const call_detect::CallPrompt& prompt = *prompts.prompt;
  if (prompt.calendar_event) return prompt.calendar_event->title;
  // Every entry of the catalogue is a call app; an app it does not know gets no title.
  const std::string& app = prompt.process_name.empty() ? prompt.app_name : prompt.process_name;
  if (const auto* known = config::call_apps::known_call_app(app)) return fmt::format("{} call", known->display_name);
  return std::nullopt;
}

}  // namespace orvane::desktop_call_prompts::commands

namespace orvane::desktop_call_prompts {

namespace dd = desktop_dispatch;

void bind_call_gate_rows(dd::Rows& rows, const commands::CallPromptServices& services) {
  rows.bind(
      "cmd_call_prompt_start",
      dd::command(dd::key<std::string>("sessionId"), dd::state<desktop_state::AppState>(),
                  [services](const std::string& session_id, const std::shared_ptr<desktop_state::AppState>& state) {
                    auto started =
                        commands::call_prompt_start(*state, call_detect::process_call_prompt(), services, session_id);
                    if (started) return dd::answer_record(*started);
                    return std::visit([](const auto& failure) { return dd::answer_error(failure); }, started.error());
                  }));
}

}  // namespace orvane::desktop_call_prompts
