// The prompt page's commands: ready, dismiss, never ask for this app, and the call
// recording confirmation the main window takes over.
#include "orvane/base/text/utf8.hpp"
#include "orvane/config/call_apps.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_call_prompts/call_prompt.hpp"
#include "orvane/desktop_dispatch/command.hpp"

namespace orvane::desktop_call_prompts::call_prompt {

namespace {

void emit_cleared(const PromptHost& host) {
  if (desktop_state::Shell* shell = host.running_shell()) (void)shell->emit("call:cleared", "null");
}

UserError refused(std::string_view code, std::string_view detail) {
  UserError error = UserError::make(code, std::nullopt, detail);
  error.log("call_prompt");
  return error;
}

}  // namespace

std::expected<void, CallPromptError> dismiss_current_prompt(CallPromptState& state, std::string_view session_id) {
  if (!state.is_session(session_id) || !state.offered) return std::unexpected(CallPromptError::PromptGone{});
  state.start_requested = false;
  if (!state.dismissed) {
    state.dismissed = true;
    state.bump();
  }
  if (state.prompt->meeting_key) state.handled_keys.insert(*state.prompt->meeting_key);
  return {};
}

CallPromptView cmd_call_prompt_ready(const PromptHost& host) {
  if (host.recording_or_starting()) call_detect::retire_call_prompt(host);
  return prompt_state(host);
}

std::expected<CallPromptView, CallPromptError> cmd_call_prompt_dismiss(const PromptHost& host,
                                                                       std::string_view session_id) {
  auto dismissed = host.prompts->with([&](CallPromptState& s) { return dismiss_current_prompt(s, session_id); });
  if (!dismissed) return std::unexpected(std::move(dismissed.error()));
  emit_prompt_state(host);
  emit_cleared(host);
  return prompt_state(host);
}

std::expected<CallPromptView, UserError> cmd_call_prompt_ignore_app(const PromptHost& host,
                                                                    std::string_view session_id) {
  struct Claim {
    std::optional<std::string> refusal;
    std::string app_name;
  };
  Claim claim = host.prompts->with([&](CallPromptState& s) {
    if (!s.is_session(session_id)) return Claim{"session replaced", {}};
    std::string app = s.prompt->app_name;
    if (auto dismissed = dismiss_current_prompt(s, session_id); !dismissed) return Claim{dismissed.error().text(), {}};
    return Claim{std::nullopt, std::move(app)};
  });
  if (claim.refusal) return std::unexpected(refused("calls.notice_outdated", *claim.refusal));

  // Strictly: a file that does not load saved back would lose every other setting in it.
  const auto settings = host.settings_file();
  auto config = settings->load_strict();
  if (!config) return std::unexpected(refused("calls.save_failed", config.error().message()));
  auto& ignored = config->call_detection.ignored_apps;
  if (!config::call_apps::ignored_by_person(ignored, claim.app_name)) {
    ignored.emplace_back(base::text::trim_raw(claim.app_name));
    if (auto saved = config->save_to(settings->path()); !saved)
      return std::unexpected(refused("calls.save_failed", saved.error().text()));
  }
  emit_prompt_state(host);
  emit_cleared(host);
  return prompt_state(host);
}

void cmd_call_prompt_ack_consent(const PromptHost& host, std::string_view request_id) {
  const bool removed = host.prompts->with([request_id](CallPromptState& s) {
    if (!s.pending_confirmation || s.pending_confirmation->request_id != request_id) return false;
    s.pending_confirmation.reset();
    s.bump();
    return true;
  });
  if (removed) emit_prompt_state(host);
}

std::optional<call_detect::CallConsentRequest> cmd_call_prompt_pending_consent(const PromptHost& host) {
  // Never a confirmation while a recording runs or starts.
  if (host.recording_or_starting()) call_detect::retire_call_prompt(host);
  return host.prompts->with([](const CallPromptState& s) { return s.pending_confirmation; });
}

}  // namespace orvane::desktop_call_prompts::call_prompt

namespace orvane::desktop_call_prompts {

namespace dd = desktop_dispatch;

void bind_call_prompt_rows(dd::Rows& rows, std::function<desktop_state::Shell*()> shell) {
  namespace cp = call_prompt;
  using State = std::shared_ptr<desktop_state::AppState>;
  const auto host = [shell](const State& state) {
    call_detect::PromptHost h;
    h.shell = shell;
    h.state = state;
    return h;
  };
  rows.bind("cmd_call_prompt_ready", dd::command(dd::state<desktop_state::AppState>(), [host](const State& state) {
              return cp::cmd_call_prompt_ready(host(state));
            }));
  rows.bind("cmd_call_prompt_dismiss",
            dd::command(dd::key<std::string>("sessionId"), dd::state<desktop_state::AppState>(),
                        [host](const std::string& session, const State& state) {
                          return cp::cmd_call_prompt_dismiss(host(state), session);
                        }));
  rows.bind("cmd_call_prompt_ignore_app",
            dd::command(dd::key<std::string>("sessionId"), dd::state<desktop_state::AppState>(),
                        [host](const std::string& session, const State& state) {
                          return cp::cmd_call_prompt_ignore_app(host(state), session);
                        }));
  rows.bind("cmd_call_prompt_ack_consent",
            dd::command(dd::key<std::string>("requestId"), dd::state<desktop_state::AppState>(),
                        [host](const std::string& request, const State& state) {
                          cp::cmd_call_prompt_ack_consent(host(state), request);
                        }));
  rows.bind("cmd_call_prompt_pending_consent",
            dd::command(dd::state<desktop_state::AppState>(), [host](const State& state) {
              const auto pending = cp::cmd_call_prompt_pending_consent(host(state));
              return pending ? dd::answer_record(json::write(*pending)) : dd::answer_tree(nullptr);
            }));
}

}  // namespace orvane::desktop_call_prompts
